// Queueing of ready orders: the number checks, the debug event, the pending counter, a receiver
// that has gone, and the backlog limit.
#include <gtest/gtest.h>

#include "support/env/scoped_override.h"
#include "diagnostics/debug_history.h"
#include "pos_capture/capture_state_scanner.h"
#include "pos_capture/scan_captured_payload.h"
#include "scan_fixtures.h"

namespace monitor {
namespace {

using testing::error_count;
using testing::item;
using testing::order_doc;
using testing::ScanHarness;

constexpr std::string_view kNoNumbers =
    "[PCAP] Parsed order has neither a source order number nor a display order number; not saved";
constexpr std::string_view kStopped = "[PCAP] Order persistence worker stopped; parsed order could not be queued";

TEST(ScanQueueing, OrderNumbersDecideWhetherAnOrderIsQueued) {
  struct Case {
    const char* name;
    const char* summary;
    bool queued;
  } cases[] = {
      {"letters only, no display number", R"(ordernumber="abc" starttime="t1")", false},
      {"no numbers at all", R"(starttime="t2")", false},
      {"empty display number", R"(displayordernumber="" starttime="t3")", true},
      {"source number with blanks", R"(ordernumber=" 1234 ")", true},
      {"source number as money", R"(ordernumber="$1,234")", true},
      {"source number out of range, no display number", R"(ordernumber="99999999999")", false},
      {"fractional source number, no display number", R"(ordernumber="12.5")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h;
    const std::size_t errors = error_count(kNoNumbers);
    auto counts = h.scan(order_doc(c.summary, item(R"(menuname="x")")));
    EXPECT_EQ(counts.queued, c.queued ? 1u : 0u);
    EXPECT_EQ(h.drain().size(), c.queued ? 1u : 0u);
    EXPECT_EQ(error_count(kNoNumbers), errors + (c.queued ? 0 : 1));
    EXPECT_EQ(h.pending->load(), c.queued ? 1u : 0u);
  }
}

TEST(ScanQueueing, CountsDeliveryOrdersByTheCapturePathTest) {
  ScanHarness h;
  const std::string lines = item(R"(menuname="x")");
  auto counts = h.scan(order_doc(R"(ordernumber="1" ordertypecode="2")", lines) +
                       order_doc(R"(ordernumber="2" ordertypecode="11" ordertypename="x")", lines) +
                       order_doc(R"(ordernumber="3" ordertypecode="21")", lines) +
                       order_doc(R"(ordernumber="4" ordertypecode="1")", lines));
  EXPECT_EQ(counts.queued, 4u);
  EXPECT_EQ(counts.delivery_orders, 2u);  // code 11 is labelled Prepaid Carryout
  EXPECT_EQ(h.pending->load(), 4u);
}

TEST(ScanQueueing, ReceiverGoneLogsEachOrderAndRestoresThePendingCounter) {
  ScanHarness h;
  h.receiver.close();
  const std::size_t errors = error_count(kStopped);
  const std::string lines = item(R"(menuname="x")");
  auto counts = h.scan(order_doc(R"(ordernumber="1")", lines) + order_doc(R"(ordernumber="2")", lines));
  EXPECT_EQ(counts.queued, 0u);
  EXPECT_EQ(counts.delivery_orders, 0u);
  EXPECT_EQ(error_count(kStopped), errors + 2);
  EXPECT_EQ(h.pending->load(), 0u);
  // The scanner goes on: the next scan still merges.
  h.scan(order_doc(R"(ordernumber="3")", lines));
  EXPECT_EQ(h.state->accumulation.size(), 3u);
}

TEST(ScanQueueing, RecordsTheQueuedEventWhileADebugSessionIsOpen) {
  env::ScopedOverride pcap("PCAP_MYSQL_URL", "mysql://u:Pcap-Secret@db.local:3307/delivery_monitor");
  env::ScopedOverride orders("ZARN_ORDERS_DATABASE_URL", std::nullopt);
  set_debug_session(true);
  ScanHarness h;
  h.scan(order_doc(R"(displayordernumber="" ordertypecode="2")", item(R"(menuname="x")") + item(R"(menuname="y")")));
  h.scan(order_doc(R"(ordernumber="55" displayordernumber="8" ordertypename="Pick Up")"));
  auto snapshot = debug_history_snapshot(0);
  set_debug_session(false);
  ASSERT_TRUE(snapshot);
  EXPECT_NE(snapshot->text.find("[SQL SAVE QUEUED] Display order ; source order (missing); type Delivery; "
                                "items=2; destination db.local:3307/delivery_monitor; details=invalid MySQL "
                                "connection configuration"),
            std::string::npos)
      << snapshot->text;
  EXPECT_NE(snapshot->text.find("[SQL SAVE QUEUED] Display order 8; source order 55; type Pick Up; items=0;"),
            std::string::npos)
      << snapshot->text;
}

TEST(ScanQueueing, OrdersWaitingToBeSavedHoldAtMostTheBudgetWithOneNoticePerMinute) {
  ScanHarness h;
  h.state->use_budget(std::make_shared<ByteBudget>(6000));
  const std::string_view notice = "capture memory budget; new parsed orders are dropped";
  const std::size_t errors = error_count(notice);
  const std::string lines = item(R"(menuname="x")");
  int number = 0;
  auto scan_next = [&] { return h.scan(order_doc("ordernumber=\"" + std::to_string(++number) + "\"", lines)).queued; };
  while (number < 100 && scan_next() == 1) {
  }
  ASSERT_LT(number, 100) << "the waiting orders never filled the budget";
  // The order that would have taken the waiting ones past the budget was dropped.
  EXPECT_LE(h.state->order_sender.waiting_bytes(), h.state->budget->limit());
  EXPECT_GT(h.state->order_sender.waiting_bytes(), h.state->budget->limit() / 2);
  EXPECT_EQ(error_count(notice), errors + 1);
  const std::size_t pending = h.pending->load();
  EXPECT_EQ(pending, static_cast<std::size_t>(number - 1));
  EXPECT_EQ(scan_next(), 0u);
  EXPECT_EQ(error_count(notice), errors + 1);
  h.clock.advance(std::chrono::seconds(61));
  EXPECT_EQ(scan_next(), 0u);
  EXPECT_EQ(error_count(notice), errors + 2);
  // The worker takes one order and finishes it: its charge goes back, and room opens.
  ASSERT_TRUE(h.receiver.try_receive());
  h.receiver.finished();
  EXPECT_EQ(scan_next(), 1u);
}

TEST(CaptureStateScanner, AdaptsTheScannerForTheCaptureLoop) {
  ScanHarness h;
  CaptureStateScanner scanner(*h.state);
  std::string buffer = order_doc(R"(ordernumber="1" ordertypecode="21")", item(R"(menuname="x")")) + "<ord";
  PayloadScan scan = scanner.scan(buffer, PayloadEncoding::unknown, false);
  EXPECT_EQ(scan.queued, 1u);
  EXPECT_EQ(scan.delivery_orders, 1u);
  EXPECT_EQ(buffer, "<ord");
  EXPECT_EQ(scanner.pending_orders(), 1u);

  AttributeCensus census = scanner.attribute_census(R"(Order_Type-Code="7" MenuName='a' menuname="b")");
  std::sort(census.names.begin(), census.names.end());
  EXPECT_EQ(census.names, (std::vector<std::string>{"menuname", "ordertypecode"}));
  EXPECT_TRUE(census.delivery_marker);
}

}  // namespace
}  // namespace monitor
