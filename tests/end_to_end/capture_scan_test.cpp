// The capture loop and the captured-order scanner together over real frames in pcap files: an
// order whose SQL batch spans two TDS packets is queued exactly as when it is sent whole, wherever
// the packet boundary falls in it; and hostile traffic stays within the byte budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_loop.h"
#include "capture/pcap_handle.h"
#include "diagnostics/error_log.h"
#include "pos_capture/capture_state_scanner.h"
#include "pos_capture/scan_captured_payload.h"
#include "support/clock/fake_clock.h"
#include "support/pcap/frame_builder.h"
#include "support/pcap/memory_packet_source.h"
#include "support/pcap/pcap_writer.h"
#include "support/tds/tds_packets.h"

namespace monitor {
namespace {

namespace tds = testing::tds;
using testing::TcpConversation;
using testing::TimedFrame;

const Ipv4Address kServer{{10, 233, 0, 1}};
const Ipv4Address kClient{{10, 233, 0, 2}};

// A two-item delivery order. `unusual` puts a character outside the Basic Multilingual Plane
// (a surrogate pair) and U+663E, whose second byte in UTF-16LE is '>', before the order number.
std::string order_document(bool unusual) {
  const std::string note = unusual ? " note=\"\xF0\x9F\x8D\x9C \xE6\x98\xBE\"" : "";
  return "<order><summary" + note +
         " ordernumber=\"4711\" displayordernumber=\"12\" ordertypecode=\"2\" firstname=\"Zoë\" address1=\"Straße 5\" "
         "subtotal=\"8.50\" tax=\"0.68\" total=\"9.18\" itemcount=\"2\"/>"
         "<item orderdetailid=\"9001\" menudefinitionid=\"501\" menuname=\"Crème brûlée\" quantity=\"1\" price=\"4.00\" "
         "total=\"4.00\"><modifier modifierid=\"31\" modifiercontent=\"A\" modifiercontents=\"Extra piñon\"/></item>"
         "<item orderdetailid=\"9002\" menudefinitionid=\"502\" menuname=\"Pad Thai\" quantity=\"1\" price=\"4.50\" "
         "total=\"4.50\"></item></order>";
}

struct Capture {
  testing::FakeClock clock;
  OrderReceiver receiver;
  std::unique_ptr<CaptureState> state;
  Capture() {
    auto [sender, rec] = make_order_queue();
    receiver = std::move(rec);
    state = std::make_unique<CaptureState>(std::move(sender), std::make_shared<PendingCounter>(0), clock);
  }
  std::vector<CapturedOrder> queued() {
    std::vector<CapturedOrder> out;
    while (auto order = receiver.try_receive()) out.push_back(std::move(*order));
    return out;
  }
};

// The orders queued when a client sends the batch's packets, in TCP segments of 1460 bytes,
// and the loop reads them from a pcap file.
std::vector<CapturedOrder> capture_batch(const std::string& packets) {
  TcpConversation c(kClient, 50000, kServer, 1433);
  std::vector<TimedFrame> frames;
  std::int64_t at = 1'700'000'000'000'000;
  for (const testing::Bytes& segment : c.client_segments(packets, 1460)) frames.push_back({segment, at++, {}});
  const std::string path = testing::temp_pcap_path("tds-sweep");
  testing::write_pcap_file(path, frames);
  Result<PcapHandle> handle = open_pcap_file(path);
  std::remove(path.c_str());
  if (!handle.ok()) return {};
  PcapPacketSource file(handle->get());
  Capture capture;
  testing::PacketTimedSource source(file, capture.clock);
  CaptureStateScanner scanner(*capture.state);
  std::atomic<bool> exit{false}, restart{false};
  const CaptureTarget target{"sweep0", {DeviceAddress::ipv4(kServer)}, {kServer}, "test filter"};
  const Status ended = run_capture_loop(source, target, scanner, {capture.clock, {exit, restart}});
  EXPECT_EQ(ended.error().display(), "Packet capture stopped: no more packets to read from the file");
  return capture.queued();
}

TEST(TdsSweep, AnOrderSplitAcrossTwoPacketsAnywhereIsQueuedAsWhenSentWhole) {
  for (bool unusual : {false, true}) {
    const std::string document = order_document(unusual);
    const std::string units = tds::utf16le(document);
    // The order as the scanner reads the batch whole.
    Capture whole;
    std::string text = units + tds::utf16le("; SELECT 1");
    ASSERT_EQ(scan_captured_payload(*whole.state, text, PayloadEncoding::utf16le, true).queued, 1u);
    const std::vector<CapturedOrder> expected = whole.queued();
    ASSERT_EQ(expected.size(), 1u);
    if (unusual) {
      ASSERT_EQ(expected[0].attrs.at("note"), "\xF0\x9F\x8D\x9C \xE6\x98\xBE");
    }

    for (std::size_t packet_size : {4096u, 8000u}) {
      // The first packet's data end this many characters into the document: from before its
      // first character to after its last, across the surrogate pair too.
      const std::size_t data = packet_size - 8, headers = 22;
      for (std::size_t k = 0; k <= units.size() / 2; ++k) {
        SCOPED_TRACE("packet size " + std::to_string(packet_size) + ", boundary after " + std::to_string(k) +
                     " characters" + (unusual ? ", unusual characters" : ""));
        const std::size_t padding = (data - headers) / 2 - k;
        const std::string sql = "INSERT INTO dbo.Log VALUES (N'" + std::string(padding - 32, 'x') + "')" + document + "; SELECT 1";
        ASSERT_EQ(sql.find("<order>"), padding);
        const std::string packets = tds::sql_batch(sql, packet_size);
        ASSERT_GT(packets.size(), packet_size);
        ASSERT_LE(packets.size(), 2 * packet_size);
        const std::vector<CapturedOrder> queued = capture_batch(packets);
        ASSERT_EQ(queued.size(), 1u);
        ASSERT_TRUE(queued[0] == expected[0]);
      }
    }
  }
}

// ---- The byte budget under hostile traffic ----

// Reads from a file and notes the most the budget held at the start of any turn.
class BudgetWatch final : public PacketSource {
 public:
  BudgetWatch(PacketSource& inner, const ByteBudget& budget) : inner_(inner), budget_(budget) {}
  ReadResult next(RawPacket& packet) override {
    most = std::max(most, budget_.used());
    return inner_.next(packet);
  }
  std::string error_text() const override { return inner_.error_text(); }
  int link_type() const override { return inner_.link_type(); }
  Result<CaptureStats> stats() override { return inner_.stats(); }
  std::size_t most = 0;

 private:
  PacketSource& inner_;
  const ByteBudget& budget_;
};

struct BudgetRun {
  std::size_t most_held = 0;
  std::size_t queued = 0;
};

// Replays the frames with the real scanner on a budget of `limit` bytes; the worker takes nothing.
BudgetRun replay_on_budget(const std::vector<TimedFrame>& frames, std::size_t limit) {
  const std::string path = testing::temp_pcap_path("tds-budget");
  testing::write_pcap_file(path, frames);
  Result<PcapHandle> handle = open_pcap_file(path);
  std::remove(path.c_str());
  EXPECT_TRUE(handle.ok());
  if (!handle.ok()) return {};
  PcapPacketSource file(handle->get());
  Capture capture;
  capture.state->use_budget(std::make_shared<ByteBudget>(limit));
  testing::PacketTimedSource timed(file, capture.clock);
  BudgetWatch source(timed, *capture.state->budget);
  CaptureStateScanner scanner(*capture.state);
  std::atomic<bool> exit{false}, restart{false};
  const CaptureTarget target{"budget0", {DeviceAddress::ipv4(kServer)}, {kServer}, "test filter"};
  const Status ended = run_capture_loop(source, target, scanner, {capture.clock, {exit, restart}});
  EXPECT_FALSE(ended.ok());
  return {source.most, capture.queued().size()};
}

// One order's lines `from` to `to`, each with 100 modifiers: the merge's bounds in a few batches.
std::string lines_at_the_caps(int order, int from, int to) {
  std::string doc = "<order><summary ordernumber=\"" + std::to_string(order) + "\" ordertypecode=\"2\"/>";
  for (int line = from; line < to; ++line) {
    doc += "<item orderdetailid=\"" + std::to_string(line) + "\" menuname=\"m\">";
    for (int m = 0; m < 100; ++m) doc += "<modifier modifiercontent=\"a\"/>";
    doc += "</item>";
  }
  return doc + "</order>";
}

std::size_t error_entries_containing(std::string_view text) {
  auto snapshot = error_log_snapshot(~std::uint64_t{0} - 1);
  std::size_t n = 0;
  for (std::size_t at = snapshot->text.find(text); at != std::string::npos; at = snapshot->text.find(text, at + 1)) ++n;
  return n;
}

TEST(CaptureBudget, HostileTrafficAtTheCapsStaysUnderTheBudget) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string notice = "MiB memory budget; the ";
  struct Case {
    const char* name;
    std::size_t limit;
    std::function<std::vector<TimedFrame>()> frames;
  };
  const Case cases[] = {
      {"connections that hold unfinished batches", 16 * kMiB,
       [] {
         std::vector<TimedFrame> frames;
         std::int64_t at = 1'700'000'000'000'000;
         const std::string data = tds::sql_batch_data(std::string(256 * 1024, 'x'));
         std::string packets = tds::encode_packets(0x01, data);
         packets[(data.size() - 1) / 4088 * 4096 + 1] = 0;  // the last packet does not end the batch
         for (int i = 0; i < 300; ++i) {
           TcpConversation c(kClient, static_cast<std::uint16_t>(20000 + i), kServer, 1433);
           for (const testing::Bytes& s : c.client_segments(packets, 65000)) frames.push_back({s, at++, {}});
         }
         return frames;
       }},
      {"orders at the merge's bounds while the worker takes nothing", 24 * kMiB,
       [] {
         std::vector<TimedFrame> frames;
         std::int64_t at = 1'700'000'000'000'000;
         TcpConversation c(kClient, 30000, kServer, 1433);
         for (int order = 1; order <= 2; ++order)
           for (int from = 0; from < 1000; from += 250)
             for (const testing::Bytes& s : c.client_segments(tds::sql_batch(lines_at_the_caps(order, from, from + 250)), 65000))
               frames.push_back({s, at++, {}});
         return frames;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t notices = error_entries_containing(notice);
    const BudgetRun run = replay_on_budget(c.frames(), c.limit);
    EXPECT_LE(run.most_held, c.limit);
    EXPECT_GT(run.most_held, c.limit / 2) << "the traffic did fill the budget";
    EXPECT_EQ(error_entries_containing(notice), notices + 1) << "recorded at most once a minute";
  }
}

}  // namespace
}  // namespace monitor
