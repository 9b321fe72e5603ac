// Re-reading orders from the POS double and mirroring them into the test MariaDB.
#include "monitor/order_reread.h"

#include <gtest/gtest.h>

#include "diagnostics/debug_history.h"
#include "mirror_fixture.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::Line;
using testing::PosCall;
using testing::PosData;
using testing::PosFault;
using testing::PosStatement;
using testing::RecordedErrors;

class OrderRereadTest : public testing::MirrorTest {
 protected:
  OrderSyncReport sync(std::vector<std::string> numbers, bool events = false) {
    return sync_detailed_orders(pos_, *orders_pool_, numbers, events);
  }
  static std::vector<std::string> messages(const OrderSyncReport& r) {
    std::vector<std::string> out;
    for (const auto& f : r.failures) out.push_back(f.message);
    return out;
  }
  std::int64_t orders_written() { return count("SELECT COUNT(*) FROM orders"); }
};

TEST_F(OrderRereadTest, ParseFailuresAreReportedAndTheOtherOrdersStillWritten) {
  add_order(5);
  RecordedErrors errors;
  OrderSyncReport report = sync({"abc", "5", ""});
  EXPECT_EQ(report.synced, (OrderNumberSet{"5"}));
  EXPECT_EQ(messages(report),
            (std::vector<std::string>{"Failed to parse orderNumber 'abc': invalid digit found in string",
                                      "Failed to parse orderNumber '': cannot parse integer from empty string"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_number = 5"), 1);

  // An order's own failures are recorded once and do not fail the step.
  Status settled = failures_.settle(report, nullptr);
  EXPECT_TRUE(settled.ok());
  EXPECT_EQ(errors.messages(), messages(report));
  EXPECT_TRUE(failures_.settle(report, nullptr).ok());
  EXPECT_EQ(errors.messages().size(), 2u);
}

TEST_F(OrderRereadTest, ASessionFailureFailsTheStepWithEveryMessage) {
  add_order(5);
  add_order(6);
  pos_.fail_statement(1);  // the status read of 5
  OrderSyncReport report = sync({"abc", "5", "6"});
  EXPECT_EQ(report.synced, (OrderNumberSet{"6"}));
  ASSERT_EQ(report.failures.size(), 2u);
  EXPECT_TRUE(report.failures[1].ends_run);
  Status settled = failures_.settle(report, nullptr);
  ASSERT_FALSE(settled.ok());
  EXPECT_EQ(settled.error().display(),
            "2 order(s) could not be synchronized: Failed to parse orderNumber 'abc': invalid digit found in string; "
            "Failed to fetch order 5 status from OrderSummary: MSSQL query failed");
}

TEST_F(OrderRereadTest, OnlyRealDisplayNumbersAreWritten) {
  struct Case {
    MssqlCell display;
    std::optional<std::string> stored;  // none: not written
  };
  const std::vector<Case> cases = {{std::int64_t{1}, {}},          {std::int64_t{0}, {}},      {std::monostate(), {}},
                                   {std::string("abc"), {}},       {std::int64_t{-4}, {}},     {std::int64_t{2}, "2"},
                                   {std::string("1,204"), "1204"}, {std::string(" 77 "), "77"}};
  std::vector<std::string> numbers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    add_order(10 + static_cast<int>(i)).displayOrderNumber = cases[i].display;
    numbers.push_back(std::to_string(10 + i));
  }
  OrderSyncReport report = sync(numbers);
  EXPECT_TRUE(report.failures.empty()) << messages(report)[0];
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(10 + i);
    EXPECT_EQ(report.synced.contains(n), cases[i].stored.has_value()) << n;
    EXPECT_EQ(value("SELECT display_order_number FROM orders WHERE order_number = ?", {10 + static_cast<int>(i)}),
              cases[i].stored.value_or(""))
        << n;
  }
}

TEST_F(OrderRereadTest, AStatusThatChangesBetweenTheTwoReadsLeavesTheOrderUnwritten) {
  add_order(5);
  pos_.set_hook([](const PosCall& call, PosData& data) -> std::optional<PosFault> {
    if (call.kind == PosStatement::summary) data.order(5)->orderStatusCode = "4";
    return std::nullopt;
  });
  OrderSyncReport report = sync({"5"});
  EXPECT_EQ(messages(report), std::vector<std::string>{"Order 5 changed while its status/details were being read"});
  EXPECT_FALSE(report.failures[0].ends_run);
  EXPECT_EQ(orders_written(), 0);
  EXPECT_EQ(pos_.count(PosStatement::details), 0u);
}

TEST_F(OrderRereadTest, IncompleteOrdersAreReportedAndNotWritten) {
  // 5: three detail rows counted, one without an id.
  add_order(5, {{"A"}, {"B"}, {"C"}});
  pos().details[2].orderDetailId.reset();
  // 6: item count 2, but one of the two lines is an option.
  add_order(6, {{"A"}, {"B", 1, 5, {}, 600}}).itemCount = std::int64_t{2};
  // 7: no lines at all and item count 2: the empty sum is a negative zero.
  add_order(7, {}).itemCount = std::int64_t{2};
  // 8: a deleted top-level line does not count; "N", "0" and "" do.
  add_order(8, {{"A", 1, 5, {}, {}, "Y"},
                {"B", 1, 5, {}, {}, "y"},
                {"C", 1, 5, {}, {}, "1"},
                {"D", 1, 5, {}, {}, "N"},
                {"E", 2, 5, {}, {}, "0"},
                {"F", 1, 5, {}, {}, ""}})
      .itemCount = std::int64_t{4};
  // 9: no item count: no quantity check.
  add_order(9, {{"A", 3}}).itemCount = std::monostate();

  OrderSyncReport report = sync({"5", "6", "7", "8", "9"});
  EXPECT_EQ(messages(report),
            (std::vector<std::string>{"Order 5 detail rows are not complete yet (captured 2, expected 3)",
                                      "Order 6 details are not complete yet (captured 1, expected 2)",
                                      "Order 7 details are not complete yet (captured -0, expected 2)"}));
  EXPECT_EQ(report.synced, (OrderNumberSet{"8", "9"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_number IN (5, 6, 7)"), 0);
}

TEST_F(OrderRereadTest, TheOrderIsWrittenAsTheSummaryAndDetailReadsGiveIt) {
  auto& o = add_order(5, {{"  Egg Roll  ", 2, 3.25, 55}, {"", 1, 0.5, 56, 500}});
  o.orderTypeCode = " 7 ";
  o.startTime = UtcTime(date::sys_days(testing::kJuly4) + 17h + 5min + 9s + 123ms);
  o.promisedDateTime = LocalTime(date::local_days(testing::kJuly4) + 14h + 30min);
  o.deliveryCharge.reset();
  o.itemCount = std::int64_t{2};
  pos().definitions = {{56, 901, 1, 0.5}};
  pos().menus = {{901, 1, "Hot Sauce", "Sauce"}};
  OrderSyncReport report = sync({"5"});
  ASSERT_TRUE(report.failures.empty()) << messages(report)[0];

  SqlRows order = rows(
      "SELECT start_time_utc, start_time_et, promised_time_utc, order_type_code, order_type_label, "
      "delivery_charge, item_count, source FROM orders WHERE order_number = 5");
  ASSERT_EQ(order.size(), 1u);
  std::vector<std::string> cells;
  for (const auto& c : order.rows[0]) cells.push_back(testing::cell_text(c));
  EXPECT_EQ(cells,
            (std::vector<std::string>{"2024-07-04 17:05:09.123000", "2024-07-04 13:05:09.123 -04:00",
                                      "2024-07-04 18:30:00.000000", "7", "Web delivery", "0", "2", "mssql_monitor"}));
  // The nameless option line takes the catalog's web name through its definition.
  SqlRows items = rows(
      "SELECT order_detail_id, menu_name, parent_menu_name, item_level, source_sequence, menu_id, "
      "quantity, unit_price, line_subtotal FROM order_items ORDER BY order_detail_id");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(testing::cell_text(items.rows[0][1]), "Egg Roll");
  EXPECT_EQ(testing::cell_text(items.rows[0][8]), "6.5");
  EXPECT_EQ(testing::cell_text(items.rows[1][1]), "Hot Sauce");
  EXPECT_EQ(testing::cell_text(items.rows[1][2]), "Egg Roll");
  EXPECT_EQ(testing::cell_text(items.rows[1][3]), "option");
  EXPECT_EQ(testing::cell_text(items.rows[1][4]), "2");
  EXPECT_EQ(testing::cell_text(items.rows[1][5]), "901");
}

TEST_F(OrderRereadTest, SyncEventsAndTheDebugEventOnlyWhenAsked) {
  add_order(5);
  set_debug_session(true);
  sync({"5"}, false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events"), 0);
  auto quiet = debug_history_snapshot(0);
  EXPECT_EQ(quiet->text.find("[WEB ORDER CAPTURED]"), std::string::npos);

  sync({"5", "5", "+5"}, true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events WHERE event_type = 'mssql_monitor_upsert'"), 3);
  EXPECT_EQ(value("SELECT message FROM order_sync_events LIMIT 1"), "Monitor printed order 5 with 1 item row(s)");
  EXPECT_EQ(value("SELECT payload_json FROM order_sync_events LIMIT 1").substr(0, 21), "{\"items\":1,\"order\":\"{");
  auto events = debug_history_snapshot(0);
  EXPECT_NE(events->text.find("[WEB ORDER CAPTURED] Order 5; display order 5; type Carry-out; 1 item rows; saved to "
                              "zarn_orders"),
            std::string::npos);
  set_debug_session(false);
}

TEST_F(OrderRereadTest, ValuesOfAnotherTypeFailTheOrderWithoutEndingTheRun) {
  add_order(5);
  add_order(6);
  pos_.set_rows_hook([](const PosCall& call, std::vector<MssqlRow>& rows) {
    if (call.kind == PosStatement::summary && std::get<std::int32_t>(call.params[0]) == 5) {
      rows[0].cells[12] = std::int64_t{5'000'000'000};  // itemCount past 32 bits
    }
    if (call.kind == PosStatement::details) rows[0].cells[8] = std::int64_t{0};  // isDeleted as a number
  });
  OrderSyncReport report = sync({"5", "6"});
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].message,
            "Failed to fetch order 5 details: column 12: the value 5000000000 is out of the 32-bit range");
  EXPECT_FALSE(report.failures[0].ends_run);
  EXPECT_EQ(report.synced, (OrderNumberSet{"6"}));
  EXPECT_EQ(value("SELECT is_deleted FROM order_items WHERE order_number = 6"), "0");
}

TEST_F(OrderRereadTest, ARowReadFailureEndsTheRun) {
  add_order(5, {{"A"}, {"B"}});
  pos_.set_hook([](const PosCall& call, PosData&) -> std::optional<PosFault> {
    if (call.kind == PosStatement::details) return PosFault{Error("connection reset"), 1};
    return std::nullopt;
  });
  OrderSyncReport report = sync({"5"});
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].message, "Failed to fetch order 5 details: connection reset");
  EXPECT_TRUE(report.failures[0].ends_run);
  EXPECT_EQ(orders_written(), 0);
}

TEST_F(OrderRereadTest, FetchOrderStatusReadsTheNewestRow) {
  add_order(5).orderStatusCode = " 3 ";
  auto later = *pos().order(5);
  later.startTime = *later.startTime + 1h;
  later.orderStatusCode = "4";
  pos().orders.push_back(later);
  auto status = fetch_order_status(pos_, 5);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, "4");
  auto none = fetch_order_status(pos_, 6);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace monitor
