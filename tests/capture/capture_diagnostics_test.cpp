#include "capture/capture_diagnostics.h"

#include <gtest/gtest.h>

#include "capture/capture_loop.h"
#include "capture_test_support.h"
#include "loop_harness.h"
#include "support/pcap/frame_builder.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::DebugSession;
using testing::kClient;
using testing::kServer;
using testing::RecordingScanner;
using testing::TcpConversation;
using testing::Timeline;
using testing::unfinished;

std::vector<std::string> with_prefix(const std::vector<std::string>& messages, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& m : messages)
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  return out;
}

// Replays frames from memory with packet timing; the run ends at the end of the frames.
Status replay_memory(testing::MemoryPacketSource& memory, PayloadScanner& scanner) {
  testing::FakeClock clock;
  testing::PacketTimedSource source(memory, clock);
  std::atomic<bool> exit{false}, restart{false};
  return run_capture_loop(source, testing::sql_target(), scanner, {clock, {exit, restart}});
}

// Runs an idle capture (no packets) for `seconds`, calling tick at every wait.
void run_idle(testing::MemoryPacketSource& source, double seconds,
              const std::function<void(std::chrono::milliseconds elapsed)>& tick) {
  testing::FakeClock clock;
  std::atomic<bool> exit{false}, restart{false};
  std::chrono::milliseconds elapsed{0};
  RecordingScanner scanner;
  CaptureLoopControl control{clock, {exit, restart}, [&](std::chrono::milliseconds d) {
                               clock.advance(d);
                               elapsed += d;
                               tick(elapsed);
                               if (elapsed.count() >= seconds * 1000) exit = true;
                             }};
  ASSERT_TRUE(run_capture_loop(source, testing::sql_target(), scanner, control).ok());
}

TEST(CaptureDiagnostics, WithoutADebugSessionOnlyDropsAreReadAndRecordedAtMostOnceAMinute) {
  set_debug_session(false);
  TcpConversation c(kClient, 50000, kServer, 1433);
  testing::MemoryPacketSource source(
      {{c.client_data(testing::batch("<order>x</order>")), 0, {}}, {c.client_rst(), 0, {}}}, ReadResult::none);
  source.set_stats(CaptureStats{10, 3, 2});
  auto count = [](std::string_view text) { return testing::count_containing(testing::error_log_entries(), text); };
  const std::string five = "ERROR: Packet capture reports 5 dropped packets in driver/interface lifetime counters";
  const std::string seven = "ERROR: Packet capture reports 7 dropped packets";
  const std::size_t five0 = count(five), seven0 = count(seven);
  const std::size_t errors = testing::error_log_entries().size();
  run_idle(source, 69, [&](std::chrono::milliseconds elapsed) {
    if (elapsed == 7s) source.set_stats(CaptureStats{20, 5, 2});
  });
  EXPECT_EQ(source.stats_calls(), 13u);  // every 5 s
  EXPECT_EQ(count(five), five0 + 1);     // at 5 s
  EXPECT_EQ(count(seven), seven0 + 1);   // at 65 s: a minute after the first
  EXPECT_EQ(testing::error_log_entries().size(), errors + 2);
  set_debug_session(true);
  EXPECT_TRUE(DebugSession::messages().empty());
  set_debug_session(false);
}

TEST(CaptureDiagnostics, CountPacketsAndSampleTheFirstOnes) {
  DebugSession session;
  TcpConversation a(kClient, 50000, kServer, 1433);
  TcpConversation foreign(kClient, 50001, testing::ipv4("10.231.9.9"), 1433);
  Timeline t;
  t.at(0, a.client_syn());                                      // empty packet of no flow
  for (int i = 0; i < 13; ++i) t.at(0, a.client_data("abc"));    // 13 small payloads
  t.at(0, a.client_data(std::string(2000, 'q')));               // one large
  const testing::Bytes cut = a.client_data("abcd");
  t.at(0, testing::Bytes(cut.begin(), cut.end() - 2), static_cast<std::uint32_t>(cut.size()));  // truncated
  for (int i = 0; i < 4; ++i) t.at(0, testing::vlan_tagged(a.client_data("v")));  // unsupported
  for (int i = 0; i < 4; ++i) t.at(0, foreign.client_data("w"));                   // wrong endpoint
  t.at(5.0, a.server_data(""));                                 // a bare ACK of the flow, at the next status
  testing::MemoryPacketSource memory(t.frames);
  memory.set_stats(CaptureStats{100, 3, 2});
  RecordingScanner scanner;
  scanner.pending = 4;
  const std::string drops = "ERROR: Packet capture reports 5 dropped packets in driver/interface lifetime counters";
  const std::size_t drops_before = testing::count_containing(testing::error_log_entries(), drops);

  EXPECT_EQ(replay_memory(memory, scanner).error().display(), testing::kEndOfFile);

  const std::vector<std::string> m = DebugSession::messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(),
            "[TCP SESSION] Interface veth-test; local SQL addresses [10.231.0.1]; filter test filter; nonblocking "
            "capture. Original Pi parser scans accumulated UTF-8/UTF-16 XML, joins order/VIMO details across "
            "connections, and skips web/dine-in orders. A FIFO worker saves delivery addresses plus zarn_orders "
            "details separately from packet reading. Counters below start when this debug window opens.");
  EXPECT_EQ(with_prefix(m, "[TCP FRAME]").size(), 12u);
  EXPECT_EQ(with_prefix(m, "[TCP FRAME]").front(), "[TCP FRAME] Received 54 captured bytes / 54 wire bytes");
  const auto samples = with_prefix(m, "[TCP PAYLOAD SAMPLE]");
  ASSERT_EQ(samples.size(), 12u);
  EXPECT_EQ(samples.front(),
            "[TCP PAYLOAD SAMPLE] 10.231.0.2:50000 -> 10.231.0.1:1433; bytes=3; flags=0x18; NUL bytes=0; TLS-like "
            "record prefix=false (heuristic, not proof); all payload sizes participate in stream parsing. Payload "
            "contents are not logged.");
  EXPECT_EQ(with_prefix(m, "[TCP PACKET REJECT]").size(), 3u);
  const auto rejects = with_prefix(m, "[TCP FILTER REJECT]");
  ASSERT_EQ(rejects.size(), 3u);
  EXPECT_EQ(rejects.front(), "[TCP FILTER REJECT] 10.231.0.2:50001 -> 10.231.9.9:1433 is not this host's local SQL endpoint");

  // Status steps at the first turn and 5 s later.
  const auto status = with_prefix(m, "[CAPTURE STATUS]");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status.back(),
            "[CAPTURE STATUS] Interface veth-test; addresses 10.231.0.1; filter test filter; 1 active flows; 0 flows "
            "with recognized deliveries; link type Linktype(1)");
  const auto counters = with_prefix(m, "[TCP SESSION COUNTERS]");
  ASSERT_EQ(counters.size(), 2u);
  EXPECT_EQ(counters.back(),
            "[TCP SESSION COUNTERS] Frames=25; parsed TCP=21; unsupported=4; wrong endpoint=4; truncated=1; payload "
            "packets=19; payload bytes=2045; payloads <=1000 bytes (processed)=18; queued delivery updates=0; "
            "ordinary/no-order flows=0; empty packets ignored=1");
  EXPECT_EQ(with_prefix(m, "[SQL WRITER STATUS]").back(),
            "[SQL WRITER STATUS] 4 POS updates queued/in progress in FIFO writer; 0 flows awaiting document parsing");
  // None of the flow's payload was TDS: dropped and counted.
  EXPECT_EQ(with_prefix(m, "[TCP STREAM COUNTERS]").back(),
            "[TCP STREAM COUNTERS] TDS messages=0; lost messages=0; non-TDS bytes dropped=2041; TLS bytes skipped=0; "
            "retransmitted bytes dropped=0; out-of-order segments=0; holes=0; fully encrypted connections=0 (since "
            "capture started)");
  EXPECT_EQ(with_prefix(m, "[CAPTURE STATS]").back(),
            "[CAPTURE STATS] Driver received 100; dropped 3; interface dropped 2 (lifetime counters)");
  EXPECT_TRUE(with_prefix(m, "[TCP NO MATCHING TRAFFIC]").empty());
  EXPECT_EQ(testing::count_containing(testing::error_log_entries(), drops), drops_before + 1);
}

TEST(CaptureDiagnostics, DropsAreLoggedWhenTheyChangeAndOncePerSession) {
  DebugSession session;
  testing::MemoryPacketSource source({}, ReadResult::none);
  source.set_stats(CaptureStats{50, 3, 2});
  auto count = [](std::string_view text) { return testing::count_containing(testing::error_log_entries(), text); };
  const std::string five = "ERROR: Packet capture reports 5 dropped packets";
  const std::string seven = "ERROR: Packet capture reports 7 dropped packets";
  const std::string unreadable = "ERROR: Could not read packet-capture statistics: libpcap error: statistics unavailable";
  const std::size_t five0 = count(five), seven0 = count(seven), unreadable0 = count(unreadable);
  run_idle(source, 27, [&](std::chrono::milliseconds elapsed) {
    if (elapsed == 6s) source.set_stats(CaptureStats{60, 5, 2});
    if (elapsed == 11s) {
      set_debug_session(false);
      set_debug_session(true);
    }
    if (elapsed == 12s) source.set_stats(std::nullopt);
  });
  EXPECT_EQ(count(five), five0 + 1);       // at 0 s; not again at 5 s
  EXPECT_EQ(count(seven), seven0 + 2);     // at 10 s, and at the new session's first step (11 s)
  EXPECT_EQ(count(unreadable), unreadable0 + 1);  // at 16 s; not again at 21 s and 26 s
}

TEST(CaptureDiagnostics, SayWhenNoTrafficReachedTheFilter) {
  DebugSession session;
  testing::MemoryPacketSource source({}, ReadResult::none);
  run_idle(source, 31, [](auto) {});
  // Status steps at 0, 5, ... 30 s; the silence passes 15 s at the fourth.
  EXPECT_EQ(with_prefix(DebugSession::messages(), "[TCP NO MATCHING TRAFFIC]").size(), 4u);
}

TEST(CaptureDiagnostics, DescribeFlowsThatEndedWithoutADeliveryOrder) {
  DebugSession session;
  TcpConversation closed(kClient, 50000, kServer, 1433);
  TcpConversation delivered(kClient, 50001, kServer, 1433);
  TcpConversation idle(kClient, 50002, kServer, 1433);
  std::string many;
  for (const char* name : {"delivery", "k", "j", "i", "h", "g", "f", "e", "d", "c", "b", "a", "l", "m", "n", "o",
                           "p", "q", "r", "s"})
    many += std::string(name) + "=1 ";
  Timeline t;
  t.at(0.0, closed.client_data(unfinished(testing::batch("b=1 a=2 b=3"))))
      .at(0.0, closed.server_data(unfinished(testing::reply("c=\xff"))))
      .at(0.1, closed.client_rst())
      .at(0.2, delivered.client_data(testing::batch("<order>delivery</order>")))
      .at(0.3, delivered.server_rst())
      .at(0.4, idle.client_data(unfinished(testing::batch(many))))
      .at(31.0, delivered.client_fin());  // a sweep well after the idle flow's 30 s
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  const std::vector<std::string> m = DebugSession::messages();
  EXPECT_EQ(with_prefix(m, "[TCP ORDER DETECTED]"),
            std::vector<std::string>{
                "[TCP ORDER DETECTED] 10.231.0.2:50001 -> 10.231.0.1:1433; 1 POS update(s), 1 delivery update(s); "
                "original Pi parser joined complete XML/VIMO documents across connections and queued the FIFO writer"});
  const std::vector<std::string> expected = {
      "[TCP ORDER NOT DETECTED] 10.231.0.2:50000 -> 10.231.0.1:1433; connection closed without a complete delivery "
      "summary; buffered client/server bytes=22/3; assembled attributes=3; field names=[\"a\", \"b\", \"c\"]; "
      "assembled delivery marker=false. No complete delivery order was found. Ordinary SQL queries do not contain "
      "order XML; fully encrypted traffic cannot be decoded by passive capture.",
      "[TCP ORDER NOT DETECTED] 10.231.0.2:50002 -> 10.231.0.1:1433; idle/closed connection without a complete "
      "delivery summary; buffered client/server bytes=" + std::to_string(2 * many.size()) +
          "/0; assembled attributes=20; field names=[\"a\", \"b\", \"c\", \"d\", \"delivery\", \"e\", \"f\", \"g\", "
          "\"h\", \"i\", \"j\", \"k\"]; assembled delivery marker=true. Delivery-like fields exist, but no complete "
          "supported POS order document was queued."};
  EXPECT_EQ(with_prefix(m, "[TCP ORDER NOT DETECTED]"), expected);
}

TEST(CaptureDiagnostics, DescribeOnlyTheFirstThreeOrdinaryFlowsOfASession) {
  DebugSession session;
  Timeline t;
  std::vector<TcpConversation> flows;
  for (int i = 0; i < 4; ++i) flows.emplace_back(kClient, static_cast<std::uint16_t>(50000 + i), kServer, 1433);
  for (auto& f : flows) t.at(0.0, f.client_data("x=1")).at(0.0, f.client_rst());
  t.at(5.0, flows[0].client_fin());  // a turn at the next status step
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  const std::vector<std::string> m = DebugSession::messages();
  EXPECT_EQ(with_prefix(m, "[TCP ORDER NOT DETECTED]").size(), 3u);
  EXPECT_NE(with_prefix(m, "[TCP SESSION COUNTERS]").back().find("ordinary/no-order flows=4;"), std::string::npos);
}

TEST(CaptureDiagnostics, FileCapturesHaveNoStatisticsAndSayItOnce) {
  DebugSession session;
  TcpConversation c(kClient, 50000, kServer, 1433);
  Timeline t;
  for (int i = 0; i <= 12; ++i) t.at(i * 1.0, c.client_data("x"));
  const std::string message = "ERROR: Could not read packet-capture statistics: libpcap error: ";
  const std::size_t before = testing::count_containing(testing::error_log_entries(), message);
  RecordingScanner scanner;
  EXPECT_EQ(testing::replay_pcap(t.frames, scanner).error().display(), testing::kEndOfFile);
  EXPECT_EQ(testing::count_containing(testing::error_log_entries(), message), before + 1);
  EXPECT_EQ(with_prefix(DebugSession::messages(), "[CAPTURE STATUS]").size(), 3u);  // 0, 5 and 10 s
}

}  // namespace
}  // namespace monitor
