// The printer flow table: segments placed by sequence number, with the duplicate, conflicting and
// missing byte counts, the ways a flow ends, the 16 MiB cap and our own reprint connections.
#include <gtest/gtest.h>

#include "printer_capture/print_archive.h"
#include "printer_capture/printer_flows.h"
#include "printer_test_support.h"
#include "support/clock/fake_clock.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::PrinterConnection;

class Reassembly : public ::testing::Test {
 protected:
  testing::TempFolder root{"printer-flows"};
  testing::FakeClock clock;
  OwnPrintConnections own;
  PrinterCaptureState state{root.path(), clock, own};

  // The jobs of the results (every result must be a job).
  static std::vector<CapturedPrintJob> jobs(const std::vector<PrintArchiveResult>& results) {
    std::vector<CapturedPrintJob> out;
    for (const auto& r : results) {
      EXPECT_TRUE(r.ok()) << r.error().display();
      if (r) out.push_back(r->job);
    }
    return out;
  }
  std::string raw_bytes(const CapturedPrintJob& job) { return testing::read_file(root.path() / job.raw_file); }
  std::vector<CapturedPrintJob> flush_all() { return jobs(flush_printer_flows(state, all_printer_flows(state))); }
};

TEST_F(Reassembly, PlacesSegmentsBySequenceAndCountsWhatDidNotFit) {
  struct Segment {
    std::uint32_t offset;  // from the first segment's sequence
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::uint32_t base;
    std::vector<Segment> segments;  // in arrival order
    std::string job;
    std::uint64_t packets, duplicate, conflicting, missing;
  };
  const std::string hundred(100, 'm');
  const Case cases[] = {
      {"in order", 1000, {{0, "abc"}, {3, "def"}, {6, "gh"}}, "abcdefgh", 3, 0, 0, 0},
      {"retransmission", 1000, {{0, "abc"}, {3, "def"}, {3, "def"}, {6, "gh"}}, "abcdefgh", 4, 3, 0, 0},
      {"conflict keeps the lower sequence", 1000, {{0, "abcd"}, {2, "XdY"}}, "abcdY", 2, 1, 1, 0},
      {"conflict at one sequence keeps the first arrival", 1000, {{0, "ab"}, {2, "cd"}, {2, "Cd"}}, "abcd", 3, 1, 1, 0},
      {"hole is zero-filled and counted", 1000, {{0, "head"}, {104, "tail"}}, "head" + std::string(100, '\0') + "tail",
       2, 0, 0, 100},
      {"reordered after the first", 1000, {{0, "ab"}, {4, "ef"}, {2, "cd"}}, "abcdef", 3, 0, 0, 0},
      {"earlier than the first arrival is missing", 1000, {{3, "def"}, {0, "abc"}}, "def", 2, 0, 0, 3},
      {"sequence wraps", 0xFFFFFFFEu, {{0, "ab"}, {2, "cd"}, {4, "ef"}}, "abcdef", 3, 0, 0, 0},
      {"lost last segment is not seen", 1000, {{0, "abc"}, {3, "def"}}, "abcdef", 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterConnection conn(40000, c.base);
    (void)on_printer_packet(state, conn.syn());
    for (const Segment& s : c.segments) ASSERT_TRUE(on_printer_packet(state, conn.data(s.bytes, c.base + s.offset)).empty());
    const auto archived = flush_all();
    ASSERT_EQ(archived.size(), 1u);
    const CapturedPrintJob& job = archived[0];
    EXPECT_EQ(raw_bytes(job), c.job);
    EXPECT_EQ(job.byte_count, c.job.size());
    EXPECT_EQ(job.payload_packets, c.packets);
    EXPECT_EQ(job.duplicate_bytes_removed, c.duplicate);
    EXPECT_EQ(job.conflicting_overlap_bytes, c.conflicting);
    EXPECT_EQ(job.missing_sequence_bytes, c.missing);
    EXPECT_TRUE(state.flows.empty());
  }
}

TEST_F(Reassembly, FinOrRstEndsTheFlowAtOnceAndEmptyFlowsGiveNoJob) {
  PrinterConnection closed(40001), reset(40002), empty(40003);
  (void)on_printer_packet(state, closed.syn());
  EXPECT_TRUE(on_printer_packet(state, closed.data("one")).empty());
  auto by_fin = jobs(on_printer_packet(state, closed.fin()));
  ASSERT_EQ(by_fin.size(), 1u);
  EXPECT_EQ(raw_bytes(by_fin[0]), "one");

  // Payload and RST on the same packet: the payload belongs to the job.
  auto by_rst = jobs(on_printer_packet(state, reset.data("two", std::nullopt, kTcpRst | kTcpAck)));
  ASSERT_EQ(by_rst.size(), 1u);
  EXPECT_EQ(raw_bytes(by_rst[0]), "two");

  (void)on_printer_packet(state, empty.syn());
  EXPECT_EQ(state.flows.size(), 1u);
  EXPECT_TRUE(on_printer_packet(state, empty.fin()).empty());
  EXPECT_TRUE(state.flows.empty());

  PrinterPacket other_port = empty.data("x");
  other_port.destination_port = 9101;
  EXPECT_TRUE(on_printer_packet(state, other_port).empty());
  EXPECT_TRUE(state.flows.empty());
}

TEST_F(Reassembly, ANewSynArchivesTheFlowThatHoldsDataOnly) {
  PrinterConnection conn(40010);
  (void)on_printer_packet(state, conn.syn());
  EXPECT_TRUE(on_printer_packet(state, conn.syn()).empty());  // no data yet: nothing changes
  (void)on_printer_packet(state, conn.data("first job"));
  PrinterConnection again(40010, 777);  // the same client port, a new connection
  auto archived = jobs(on_printer_packet(state, again.syn()));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(raw_bytes(archived[0]), "first job");
  (void)on_printer_packet(state, again.data("second job"));
  archived = flush_all();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(raw_bytes(archived[0]), "second job");
}

TEST_F(Reassembly, IdleFlowsWithDataAreDueAfterTwoSecondsOfSilence) {
  PrinterConnection quiet(40020), silent_syn(40021);
  (void)on_printer_packet(state, silent_syn.syn());
  (void)on_printer_packet(state, quiet.data("first"));
  clock.advance(1999ms);
  EXPECT_TRUE(idle_printer_flows(state, clock.steady_now()).empty());
  clock.advance(1ms);
  const auto idle = idle_printer_flows(state, clock.steady_now());
  ASSERT_EQ(idle.size(), 1u);  // the flow without data is never idle
  EXPECT_EQ(idle[0].source_port, 40020);
  auto archived = jobs(flush_printer_flows(state, idle));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(raw_bytes(archived[0]), "first");

  // The kept-open connection's next job, 3 s after the first, is a job of its own.
  clock.advance(1s);
  quiet.time += 3s;
  (void)on_printer_packet(state, quiet.data("second"));
  archived = flush_all();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(raw_bytes(archived[0]), "second");
  EXPECT_EQ(archived[0].payload_packets, 1u);
  EXPECT_TRUE(state.flows.empty());
}

TEST_F(Reassembly, TheSixteenMebibyteCapStoresNoMoreAndCountsTheRest) {
  PrinterConnection conn(40030, 5);
  const std::string chunk(1024 * 1024, 'x');
  for (int i = 0; i < 16; ++i) (void)on_printer_packet(state, conn.data(chunk));
  (void)on_printer_packet(state, conn.data("0123456789"));  // refused: 10 bytes beyond the cap
  EXPECT_EQ(state.flows.begin()->second.bytes.size(), kPrinterFlowCap);
  EXPECT_EQ(state.flows.begin()->second.overflow_bytes, 10u);
  auto archived = flush_all();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].byte_count, kPrinterFlowCap);
  EXPECT_EQ(archived[0].missing_sequence_bytes, 10u);

  // A segment placed beyond 16 MiB of sequence space is counted, not placed.
  PrinterConnection far(40031, 5);
  (void)on_printer_packet(state, far.data("near"));
  (void)on_printer_packet(state, far.data("far!", 5 + kPrinterFlowCap - 2));
  archived = flush_all();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(raw_bytes(archived[0]), "near");
  EXPECT_EQ(archived[0].missing_sequence_bytes, 4u);
}

TEST_F(Reassembly, OurOwnReprintConnectionsAreNotArchived) {
  PrinterConnection reprint(40040), pos_job(40041);
  const PrintConnection ours{testing::kPos, 40040, testing::kPrinter, kPrinterPort};
  own.opened(ours);
  (void)on_printer_packet(state, reprint.data("reprinted bytes"));
  (void)on_printer_packet(state, pos_job.data("a new receipt"));
  EXPECT_TRUE(on_printer_packet(state, reprint.fin()).empty());
  own.closed(ours, clock.steady_now());

  // Its late retransmission within the grace time is still ours; afterwards the pair is free.
  (void)on_printer_packet(state, reprint.data("reprinted bytes", reprint.next_sequence() - 15));
  clock.advance(OwnPrintConnections::kGrace - 1ms);
  auto archived = flush_all();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(raw_bytes(archived[0]), "a new receipt");
  clock.advance(1ms);
  (void)on_printer_packet(state, reprint.data("later job"));
  archived = flush_all();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(raw_bytes(archived[0]), "later job");
}

}  // namespace
}  // namespace monitor
