#include "capture/capture_loop.h"
#include "capture/flow_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "capture_test_support.h"
#include "loop_harness.h"
#include "support/pcap/frame_builder.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::batch;
using testing::kClient;
using testing::kServer;
using testing::RecordingScanner;
using testing::reply;
using testing::TcpConversation;
using testing::Timeline;
using testing::unfinished;

using Texts = std::vector<std::string>;

TEST(CaptureLoop, EndsWithTheEndOfAFileAndDropsWhatItStillHolds) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  Timeline t;
  t.at(0, c.client_data(unfinished(batch("<order>pending</order>"))));
  RecordingScanner scanner;
  Status s = testing::replay_pcap(t.frames, scanner);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), testing::kEndOfFile);
  EXPECT_TRUE(scanner.scans.empty());  // no final scan
}

TEST(CaptureLoop, ReportsAReadFailure) {
  testing::MemoryPacketSource source({}, ReadResult::failed, "socket closed");
  testing::FakeClock clock;
  std::atomic<bool> exit{false}, restart{false};
  RecordingScanner scanner;
  Status s = run_capture_loop(source, testing::sql_target(), scanner, {clock, {exit, restart}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "Packet capture stopped: libpcap error: socket closed");
}

TEST(CaptureLoop, AFailureInsideTheLoopEndsOnlyTheCapturePart) {
  class ThrowingScanner final : public PayloadScanner {
   public:
    PayloadScan scan(std::string&, PayloadEncoding, bool) override { throw std::runtime_error("scanner fault"); }
    std::size_t pending_orders() const override { return 0; }
    AttributeCensus attribute_census(std::string_view) const override { return {}; }
    ByteBudget& budget() override { return budget_; }

   private:
    ByteBudget budget_;
  };
  TcpConversation c(kClient, 50000, kServer, 1433);
  Timeline t;
  t.at(0.00, c.client_data(batch("<order>x</order>")));
  ThrowingScanner scanner;
  Status s = testing::replay_pcap(t.frames, scanner);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "Packet capture stopped: unexpected failure: scanner fault");
}

TEST(CaptureLoop, MessagesAreScannedWhenTheyEnd) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  TcpConversation other(kClient, 50001, kServer, 1433);
  TcpConversation again(kClient, 50000, kServer, 1433, 900000);  // the same key, reused later
  // Three packets of at most 512 bytes: the message ends with the third.
  const std::string three_packets = batch(std::string(600, 'p') + "<order>big</order>", 512);
  Timeline t;
  t.at(0.00, c.client_syn())
      .at(0.01, c.server_syn_ack())
      .at(0.02, c.client_segments(three_packets, 700))    // in segments that split them elsewhere
      .at(0.03, c.server_data(reply("ack")))
      .at(0.04, c.client_fin())                            // one FIN keeps the flow
      .at(0.05, c.server_data(reply("late")))              // still the same flow
      .at(0.06, c.server_fin())                            // both FINs: nothing left to scan, removed
      .at(0.07, other.client_data(unfinished(batch("no end here"))))
      .at(0.08, other.client_rst())                        // reset: what was not scanned is scanned, removed
      .at(0.09, again.client_syn())                        // SYN on a removed key creates nothing
      .at(0.10, again.client_data(batch("fresh")))
      .at(0.11, again.server_rst())
      .at(0.12, other.client_fin());                       // empty packet of a removed flow: ignored
  RecordingScanner scanner;
  Status s = testing::replay_pcap(t.frames, scanner);
  EXPECT_EQ(s.error().display(), testing::kEndOfFile);
  EXPECT_EQ(scanner.texts(), (Texts{std::string(600, 'p') + "<order>big</order>", "ack", "late", "no end here", "fresh"}));
  ASSERT_EQ(scanner.scans.size(), 5u);
  EXPECT_EQ(scanner.scans[0].encoding, PayloadEncoding::utf16le);  // an SQL batch's text
  EXPECT_TRUE(scanner.scans[0].message_ended);
  EXPECT_EQ(scanner.scans[1].encoding, PayloadEncoding::unknown);  // a reply's data
  EXPECT_FALSE(scanner.scans[3].message_ended);                    // scanned at the reset
}

TEST(CaptureLoop, WhatAScanKeptOfAMessageWaitsForTheNextOfTheSameKind) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  Timeline t;
  t.at(0.0, c.client_data(batch("<order>a</order><order>open")))
      .at(0.1, c.client_data(batch("ed</order>")))          // completes the kept start
      .at(0.2, c.client_data(batch("no document")))         // nothing kept of it
      .at(0.3, c.client_data(batch("<order>x")))            // kept ...
      .at(0.4, c.client_data(testing::tds::encode_packets(0x03, "<order>rpc</order>")))  // ... but not for an RPC
      .at(0.5, c.client_data(batch("</order>")));
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  EXPECT_EQ(scanner.texts(), (Texts{"<order>a</order><order>open", "<order>opened</order>", "no document",
                                    "<order>x", "<order>rpc</order>", "</order>"}));
}

TEST(CaptureLoop, ClosedFlowWithoutNewDataIsRemovedWithoutAScan) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  TcpConversation other(kClient, 50001, kServer, 1433);
  Timeline t;
  t.at(0.0, c.client_data(unfinished(batch("<order>a</order>partial"))))
      .at(0.6, other.client_syn())  // a turn: the sweep scans the unfinished message
      .at(0.7, c.client_fin())
      .at(0.8, c.server_fin());     // nothing new since that scan: no scan at close
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  EXPECT_EQ(scanner.texts(), Texts{"<order>a</order>partial"});
  EXPECT_FALSE(scanner.scans[0].message_ended);
}

TEST(CaptureLoop, WrongEndpointsAreNotFlows) {
  const Ipv4Address elsewhere = testing::ipv4("10.231.9.9");
  TcpConversation to_other_host(kClient, 50000, elsewhere, 1433);
  TcpConversation other_port(kClient, 50001, kServer, 8080);
  // Written from the server's side: its "client_data" leaves port 1433 of the local address, so it
  // is server-to-client traffic of the flow of 10.231.0.2:50002.
  TcpConversation server_side(kServer, 1433, kClient, 50002);
  Timeline t;
  t.at(0.0, to_other_host.client_data(batch("<order>x</order>")))
      .at(0.0, other_port.client_data(batch("<order>y</order>")))
      .at(0.0, server_side.client_data(reply("reply")))
      .at(0.0, server_side.server_rst());
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  EXPECT_EQ(scanner.texts(), Texts{"reply"});
}

TEST(CaptureLoop, ScansAGrowingMessageAboutEveryHalfSecond) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  std::string text;
  for (int i = 0; i <= 30; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const std::string packets = unfinished(batch(text));
  // The first segment carries the packet header, the batch's headers and one character; each
  // later one another character.
  const std::size_t first = 8 + 22 + 2;
  Timeline t;
  t.at(0.0, c.client_data(packets.substr(0, first)));
  for (int i = 1; i <= 30; ++i) t.at(i * 0.1, c.client_data(packets.substr(first + 2 * (i - 1), 2)));
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  // 31 packets over 3 s: scanned at the sweeps of 0.5, 1.0, ... 3.0 s.
  ASSERT_EQ(scanner.scans.size(), 6u);
  EXPECT_EQ(scanner.scans[0].text.size(), 6u);
  EXPECT_EQ(scanner.scans[5].text.size(), 31u);
}

TEST(CaptureLoop, SilenceOfMoreThanThirtySecondsEndsAFlow) {
  struct Case {
    const char* name;
    double keepalive_until;  // another flow's packets every 0.5 s up to here
    double resume_at;        // the silent flow's next payload
    Texts scanned;           // the texts of the silent flow's scans
  };
  const Case cases[] = {
      {"silent exactly 30 s stays", 30.0, 30.2, {"<order>part", "<order>partrest</order>"}},
      // The rest of the message comes to a new flow that cannot tell where its packet begins.
      {"silent past 30 s is removed", 30.5, 30.6, {"<order>part"}},
      // No packet (so no sweep) for 31 s: the sweep that removes the flow scans it first.
      {"unscanned data is scanned before removal", -1, 31.1, {"<order>part"}},
  };
  const std::string packets = batch("<order>partrest</order>");
  const std::size_t cut = 8 + 22 + 2 * std::string("<order>part").size();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcpConversation silent(kClient, 50000, kServer, 1433);
    TcpConversation busy(kClient, 50001, kServer, 1433);
    Timeline t;
    t.at(0.0, silent.client_data(packets.substr(0, cut)));
    if (k.keepalive_until < 0) {
      t.at(31.0, busy.client_data("z"));
    } else {
      for (double at = 0.5; at <= k.keepalive_until + 1e-9; at += 0.5) t.at(at, busy.client_data("z"));
    }
    t.at(k.resume_at, silent.client_data(packets.substr(cut))).at(k.resume_at + 0.01, silent.client_rst());
    RecordingScanner scanner;
    EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
    EXPECT_EQ(scanner.texts(), k.scanned);
  }
}

TEST(CaptureLoop, StopFlagsAreSeenOnEveryTurnEvenUnderAFloodOfForeignPackets) {
  TcpConversation foreign(kClient, 50000, testing::ipv4("10.231.9.9"), 1433);
  TcpConversation unknown(kClient, 50001, kServer, 1433);
  struct Case {
    const char* name;
    testing::Bytes frame;
    bool exit, restart;
  };
  const Case cases[] = {
      {"wrong endpoint, exit", foreign.client_data("flood"), true, false},
      {"empty packet of no flow, restart", unknown.client_fin(), false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::MemoryPacketSource source({{k.frame, 0, {}}}, ReadResult::ended);
    source.set_looping(true);
    testing::FakeClock clock;
    std::atomic<bool> exit{k.exit}, restart{k.restart};
    RecordingScanner scanner;
    Status s = run_capture_loop(source, testing::sql_target(), scanner, {clock, {exit, restart}});
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(source.reads(), 1u);
  }
}

TEST(CaptureLoop, WaitsUntilTheNextSweepWhenIdleAndAQuarterSecondAtMost) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  testing::MemoryPacketSource source({{c.client_data(unfinished(batch("<order>q</order>"))), 0, {}}},
                                     ReadResult::none);
  testing::FakeClock clock;
  std::atomic<bool> exit{false}, restart{false};
  RecordingScanner scanner;
  std::vector<std::chrono::milliseconds> waits;
  CaptureLoopControl control{clock, {exit, restart}, [&](std::chrono::milliseconds d) {
                               waits.push_back(d);
                               clock.advance(d > 100ms ? 100ms : d);  // woken early by a packet
                               if (!scanner.scans.empty()) exit = true;
                             }};
  ASSERT_TRUE(run_capture_loop(source, testing::sql_target(), scanner, control).ok());
  EXPECT_EQ(scanner.texts(), Texts{"<order>q</order>"});
  // The sweep is due 500 ms after the start: waits of at most 250 ms that end at it.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms, 200ms, 100ms, 250ms}));
  EXPECT_TRUE(clock.sleeps().empty());  // the loop's own wait, not the clock's
}

TEST(CaptureLoop, TheInterfaceIsLookedAtAgainEveryMinute) {
  const Ipv4Address renewed = testing::ipv4("10.231.0.9");
  TcpConversation before(kClient, 50000, kServer, 1433);
  TcpConversation after(kClient, 50001, renewed, 1433);
  struct Case {
    const char* name;
    bool gone;
    Texts scanned;
    std::string ended;
  };
  const Case cases[] = {
      {"new addresses: the filter is renewed and they are this host", false, {"one", "two"}, ""},
      {"gone: capture stops", true, {"one"}, "Packet capture stopped: capture interface veth-test is gone"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::MemoryPacketSource source({}, ReadResult::none);
    testing::FakeClock clock;
    std::atomic<bool> exit{false}, restart{false};
    RecordingScanner scanner;
    int checks = 0;
    std::chrono::milliseconds waited{0};
    std::vector<std::chrono::milliseconds> checked_at;
    CaptureLoopControl control{clock, {exit, restart},
                               [&](std::chrono::milliseconds d) {
                                 clock.advance(d);
                                 waited += d;
                                 if (waited >= 130s) exit = true;
                               },
                               [&](CaptureTarget& target) -> Status {
                                 checked_at.push_back(waited);
                                 if (++checks == 1) return ok_status();  // unchanged
                                 if (k.gone) return Error("capture interface veth-test is gone");
                                 target.local_addresses = {renewed};
                                 return ok_status();
                               }};
    // Packets come at 30 s (to the first address) and at 125 s (to the renewed one).
    class Timed final : public PacketSource {
     public:
      Timed(std::chrono::milliseconds& waited, testing::Bytes one, testing::Bytes two)
          : waited_(waited), one_(std::move(one)), two_(std::move(two)) {}
      ReadResult next(RawPacket& packet) override {
        const testing::Bytes* frame = nullptr;
        if (!sent_one_ && waited_ >= 30s) frame = &one_, sent_one_ = true;
        else if (!sent_two_ && waited_ >= 125s) frame = &two_, sent_two_ = true;
        if (!frame) return ReadResult::none;
        packet.bytes = *frame;
        packet.wire_length = static_cast<std::uint32_t>(frame->size());
        return ReadResult::packet;
      }
      std::string error_text() const override { return {}; }
      int link_type() const override { return 1; }
      Result<CaptureStats> stats() override { return CaptureStats{}; }

     private:
      std::chrono::milliseconds& waited_;
      testing::Bytes one_, two_;
      bool sent_one_ = false, sent_two_ = false;
    } timed(waited, before.client_data(batch("one")), after.client_data(batch("two")));
    const std::size_t notices =
        testing::count_containing(testing::error_log_entries(), "changed to [10.231.0.9]; capture filter renewed");
    const Status s = run_capture_loop(timed, testing::sql_target(), scanner, control);
    EXPECT_EQ(s.ok() ? "" : s.error().display(), k.ended);
    EXPECT_EQ(scanner.texts(), k.scanned);
    EXPECT_EQ(checked_at, (std::vector<std::chrono::milliseconds>{60s, 120s}));
    EXPECT_EQ(testing::count_containing(testing::error_log_entries(), "changed to [10.231.0.9]; capture filter renewed"),
              notices + (k.gone ? 0 : 1));
  }
}

TEST(CaptureLoop, BoundedFlowTableEvictsTheLeastRecentlySeenFlow) {
  struct Case {
    const char* name;
    bool touch_first_again;
    std::string evicted;
  };
  for (const Case& k : {Case{"oldest flow", false, "flow0"}, Case{"least recently seen", true, "flow1"}}) {
    SCOPED_TRACE(k.name);
    Timeline t;
    std::vector<TcpConversation> flows;
    for (int i = 0; i <= 4096; ++i)
      flows.emplace_back(kClient, static_cast<std::uint16_t>(10000 + i), kServer, 1433);
    for (int i = 0; i <= 4096; ++i) {
      t.at(0.0, flows[i].client_data(unfinished(batch("flow" + std::to_string(i)))));
      if (i == 1 && k.touch_first_again) t.at(0.0, flows[0].server_data(""));
    }
    RecordingScanner scanner;
    EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
    EXPECT_EQ(scanner.texts(), Texts{k.evicted});
  }
}

TEST(RollingLimit, KeepsTheNewestMegabyteBeforeAnAppendWouldPassTwo) {
  struct Case {
    std::size_t before, payload;
    bool over;
    std::size_t after;
  };
  const Case cases[] = {
      {2'000'000, 100'000, true, 1'148'576},
      {2'097'152 - 1000, 1000, false, 2'097'152},  // exactly at the limit: nothing trimmed
      {1'000'000, 1'100'000, true, 2'100'000},     // at most 1 MiB held: nothing to trim
      {2'000'001, 100'000, true, 1'148'575},       // an even number of bytes goes (UTF-16LE stays aligned)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::string buffer;
    for (std::size_t i = 0; i < c.before; ++i) buffer.push_back(static_cast<char>('a' + i % 23));
    const std::string tail = buffer.substr(buffer.size() - std::min(buffer.size(), kFlowBufferKeep));
    std::vector<std::uint8_t> payload(c.payload, 'Z');
    EXPECT_EQ(append_with_limit(buffer, payload), c.over);
    EXPECT_EQ(buffer.size(), c.after);
    if (c.over && c.before > kFlowBufferKeep) {
      EXPECT_EQ(buffer.substr(0, c.after - c.payload), tail.substr(tail.size() - (c.after - c.payload)));
      EXPECT_EQ((c.before - (c.after - c.payload)) % 2, 0u);
    }
    EXPECT_EQ(buffer.substr(buffer.size() - c.payload), std::string(c.payload, 'Z'));
  }
}

TEST(RollingLimit, IsLoggedOncePerFlow) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  TcpConversation d(kClient, 50001, kServer, 1433);
  const std::string text(1'200'000, 'x');  // 2.4 MB as UTF-16LE
  const std::string data = testing::tds::encode_packets(0x04, std::string(2'400'000, 'y'));
  Timeline t;
  t.at(0.0, c.client_segments(batch(text), 60'000));  // one way
  t.at(0.0, c.server_segments(data, 60'000));         // and the other
  t.at(0.0, d.client_segments(batch(text), 60'000));  // a second flow
  const std::string message =
      "ERROR: TCP capture stream reached its 2 MiB rolling buffer limit; retaining the newest bytes. Very large "
      "incomplete XML documents may be lost.";
  const std::size_t before = testing::count_containing(testing::error_log_entries(), message);
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  EXPECT_EQ(testing::count_containing(testing::error_log_entries(), message), before + 2);
  ASSERT_EQ(scanner.scans.size(), 3u);
  // The batch's text kept: its newest UTF-16LE bytes, between one and two MiB.
  EXPECT_LE(scanner.scans[0].text.size() * 2, kFlowBufferLimit);
  EXPECT_GT(scanner.scans[0].text.size() * 2, kFlowBufferKeep);
}

}  // namespace
}  // namespace monitor
