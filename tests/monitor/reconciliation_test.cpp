// The reconciliation of a business day and the previous-day repair, on the test MariaDB with the
// POS double.
#include <gtest/gtest.h>

#include "mirror_fixture.h"
#include "monitor/day_window.h"
#include "monitor/order_upsert.h"
#include "monitor/previous_day.h"
#include "monitor/web_deliveries.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::PosCall;
using testing::PosData;
using testing::PosFault;
using testing::PosStatement;
using Table = std::vector<std::vector<std::string>>;

class ReconciliationTest : public testing::MirrorTest {
 protected:
  Result<DayWindowState> reconcile(BusinessDay day = testing::kJuly4) {
    return reconcile_day_window(mirror(), {"orderStatusCode", "displayOrderNumber"}, day);
  }
  // A mirror row as the monitor wrote it, with the given start columns.
  void mirrored(std::int32_t number, const char* start_utc, const char* start_et, const char* type = "1",
                const char* promised_utc = nullptr, const char* source = "mssql_monitor") {
    auto done = conn().execute(
        "INSERT INTO orders (order_number, order_type_code, start_time_utc, start_time_et, promised_time_utc, source, "
        "mssql_last_seen_at) VALUES (?, ?, ?, ?, ?, ?, IF(? = 'mssql_monitor', UTC_TIMESTAMP(3), NULL))",
        {number, type, start_utc ? SqlValue(start_utc) : SqlValue(), start_et ? SqlValue(start_et) : SqlValue(),
         promised_utc ? SqlValue(promised_utc) : SqlValue(), source, source});
    ASSERT_TRUE(done.ok()) << done.error().chain();
  }
  bool ensure_legacy_delivery_table_for_test() { return list_day_web_deliveries(mirror(), testing::kJuly4).ok(); }
  std::string checks(std::int32_t number) {
    return value("SELECT mssql_missing_checks FROM orders WHERE order_number = ?", {number});
  }
};

TEST_F(ReconciliationTest, AfterDowntimeTheDayIsMadeToAgree) {
  mirrored(30, "2024-07-04 15:00:00", nullptr);                              // deleted in the POS
  mirrored(31, "2024-07-04 15:00:00", nullptr);                              // moved to 3 July
  mirrored(32, nullptr, "7/4/2024 11:00 AM", "1", nullptr, "pcap_main");     // the capture path's only
  mirrored(33, nullptr, "2024-07-04 10:00:00.000 -04:00");                   // deleted, by its text start
  mirrored(34, nullptr, "7/4/2024 10:00 AM");                                // deleted, by the other form
  mirrored(35, "2024-07-03 23:00:00", nullptr, "2", "2024-07-04 17:00:00");  // a delivery of the day
  mirrored(36, "2024-07-03 15:00:00", nullptr);                              // another day's order
  add_order(31, {{"Moved"}}, UtcTime(date::sys_days(testing::kJuly4) - 10h));
  add_order(40);
  add_web_delivery(50);
  add_web_delivery(51).orderStatusCode = "3";
  ASSERT_TRUE(ensure_legacy_delivery_table_for_test());
  ASSERT_TRUE(legacy()
                  .connection()
                  .execute("INSERT INTO `070424` (capture_owner, source_order_number, "
                           "displayOrderNumber) VALUES ('mssql_web_monitor', 51, '51')")
                  .ok());

  auto state = reconcile();
  ASSERT_TRUE(state.ok()) << state.error().chain();
  for (int deleted : {30, 33, 34, 35}) EXPECT_EQ(checks(deleted), "1") << deleted;
  EXPECT_EQ(value("SELECT start_time_utc FROM orders WHERE order_number = 31"), "2024-07-03 14:00:00.000000");
  EXPECT_EQ(checks(31), "0");
  EXPECT_EQ(value("SELECT CONCAT(source, '/', mssql_missing_checks) FROM orders WHERE order_number = 32"),
            "pcap_main/0");
  EXPECT_EQ(checks(36), "0");
  EXPECT_EQ(value("SELECT source FROM orders WHERE order_number = 40"), "mssql_monitor");
  EXPECT_EQ(legacy_table("SELECT source_order_number, is_active, COALESCE(inactive_reason, '') FROM `070424` "
                         "ORDER BY source_order_number"),
            (Table{{"50", "1", ""}, {"51", "0", "source_no_longer_completed_web_delivery"}}));
  EXPECT_EQ(sorted_keys(state->row_hashes), (std::vector<std::string>{"40", "50", "51"}));
  EXPECT_EQ(sorted_keys(state->web_hashes), (std::vector<std::string>{"50"}));
  EXPECT_EQ(state->known_web_deliveries, (OrderHashSnapshot{{"50", state->web_hashes.at("50")}}));
  EXPECT_EQ(state->order_count, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events"), 0);
}

TEST_F(ReconciliationTest, ChangesBetweenTheTwoReadsAreHandledBeforeTheBaselineIsGiven) {
  add_order(40);
  add_order(41);
  add_web_delivery(50);
  int row_hash_reads = 0;
  pos_.set_hook([&](const PosCall& call, PosData& data) -> std::optional<PosFault> {
    if (call.kind == PosStatement::row_hashes && ++row_hash_reads == 2) {
      data.details.push_back({.orderNumber = 40,
                              .orderDetailId = 4099,
                              .displayName = "Late",
                              .quantity = 1,
                              .price = 1,
                              .isDeleted = "N"});
      data.order(40)->itemCount = std::int64_t{2};
      data.erase_order(41);
      data.order(50)->orderStatusCode = "5";
    }
    return std::nullopt;
  });
  auto state = reconcile();
  ASSERT_TRUE(state.ok()) << state.error().chain();
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE order_number = 40"), 2);
  EXPECT_EQ(checks(41), "1");
  EXPECT_EQ(sorted_keys(state->row_hashes), (std::vector<std::string>{"40", "50"}));
  EXPECT_TRUE(state->web_hashes.empty());
  EXPECT_EQ(legacy_table("SELECT is_active, inactive_reason FROM `070424`"),
            (Table{{"0", "source_no_longer_completed_web_delivery"}}));
  EXPECT_EQ(value("SELECT order_status_code FROM orders WHERE order_number = 50"), "5");
}

TEST_F(ReconciliationTest, AFailureMidwayLeavesWhatTheNextReconciliationFinishes) {
  for (int n = 40; n < 46; ++n) add_order(n);
  int summaries = 0;
  pos_.set_hook([&](const PosCall& call, PosData&) -> std::optional<PosFault> {
    if (call.kind == PosStatement::summary && ++summaries == 3) return PosFault{};
    return std::nullopt;
  });
  auto failed = reconcile();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(),
            "failed to reconcile detailed orders for 2024-07-04: 1 order(s) could not be "
            "synchronized: Failed to fetch order 42 details: MSSQL query failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 5);

  pos_.set_hook({});
  pos().erase_order(45);  // deleted while no monitor ran
  auto state = reconcile();
  ASSERT_TRUE(state.ok()) << state.error().chain();
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE mssql_missing_checks = 0"), 5);
  EXPECT_EQ(checks(45), "1");
}

TEST_F(ReconciliationTest, AnOrderThatCannotBeMirroredStaysOutOfTheBaseline) {
  add_order(40, {{"A"}, {"B"}});
  pos().details[1].orderDetailId.reset();
  add_order(41);
  auto state = reconcile();
  ASSERT_TRUE(state.ok()) << state.error().chain();
  EXPECT_EQ(sorted_keys(state->row_hashes), (std::vector<std::string>{"41"}));
}

TEST_F(ReconciliationTest, ThePreviousDayKeepsItsLateWebDeliveriesInStep) {
  // 4 July is the previous day of 5 July; an order promised for 23:30 completes after midnight.
  auto& late = add_web_delivery(60, LocalTime(date::local_days(testing::kJuly4) + 23h + 30min));
  late.orderStatusCode = "3";
  add_web_delivery(61, LocalTime(date::local_days(testing::kJuly4) + 20h));
  const BusinessDay july5 = date::year{2024} / 7 / 5;
  auto state = run_previous_day_repair(mirror(), july5);
  ASSERT_TRUE(state.ok()) << state.error().chain();
  EXPECT_EQ(state->day, testing::kJuly4);
  EXPECT_EQ(sorted_keys(state->web_hashes), (std::vector<std::string>{"61"}));

  pos().order(60)->orderStatusCode = "4";
  pos().order(61)->orderStatusCode = "5";
  ASSERT_TRUE(repair_previous_delivery_day(mirror(), *state).ok());
  EXPECT_EQ(legacy_table("SELECT source_order_number, is_active FROM `070424` ORDER BY source_order_number"),
            (Table{{"60", "1"}, {"61", "0"}}));
  EXPECT_EQ(value("SELECT order_status_code FROM orders WHERE order_number = 60"), "4");
  EXPECT_EQ(sorted_keys(state->web_hashes), (std::vector<std::string>{"60"}));

  auto new_year = run_previous_day_repair(mirror(), date::year{2024} / 1 / 1);
  ASSERT_TRUE(new_year.ok());
  EXPECT_EQ(new_year->day, BusinessDay(date::year{2023} / 12 / 31));
  EXPECT_EQ(new_year->delivery_window.end, LocalTime(date::local_days(date::year{2024} / 1 / 1)));
}

}  // namespace
}  // namespace monitor
