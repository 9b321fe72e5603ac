// Two-read confirmation of orders that vanished from SQL Server, on the test MariaDB.
#include "monitor/source_deletion.h"

#include <gtest/gtest.h>

#include "mirror_fixture.h"
#include "monitor/order_upsert.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::RecordedErrors;

UtcTime at(std::chrono::milliseconds since_noon) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(testing::kNoonJuly4 + since_noon);
}

TEST(MissingCheckStep, CountsASecondMissOnlyTenWholeSecondsAfterTheFirst) {
  struct Case {
    std::uint16_t checks;
    std::optional<std::chrono::milliseconds> since;  // before now
    std::uint16_t next;
  };
  for (const Case& c : std::vector<Case>{{0, {}, 1},
                                         {7, {}, 1},
                                         {1, 9'999ms, 1},
                                         {1, 10'000ms, 2},
                                         {0, 10'000ms, 1},
                                         {1, -5'000ms, 1},  // the clock went back
                                         {2, 1'000ms, 2},
                                         {65535, 20'000ms, 2}}) {
    const UtcTime now = at(60s);
    const std::optional<UtcTime> since = c.since ? std::optional<UtcTime>(now - *c.since) : std::nullopt;
    const MissingCheck next = missing_check_step(c.checks, since, now);
    EXPECT_EQ(next.checks, c.next) << c.checks << " " << (c.since ? c.since->count() : -1);
    EXPECT_EQ(next.since, since ? since : std::optional<UtcTime>(now));
  }
}

class SourceDeletionTest : public testing::MirrorTest {
 protected:
  void mirror_order(std::int32_t number) {
    DetailedOrder o;
    o.order_number = number;
    o.display_order_number = std::to_string(number);
    o.order_type_label = "Carry-out";
    o.subtotal = o.tax = o.discount_amount = o.total = o.delivery_charge = o.misc_charge = "0.00";
    ASSERT_TRUE(upsert_order_to_mysql(*orders_pool_, o, false).ok());
  }
  std::vector<std::string> presence(std::int32_t number) {
    return row(
        "SELECT mssql_missing_checks, mssql_missing_since, is_source_deleted, source_deleted_at "
        "FROM orders WHERE order_number = ?",
        {number});
  }
};

TEST_F(SourceDeletionTest, TheSecondMissTenSecondsAfterTheFirstWritesTheTombstone) {
  mirror_order(5);
  clock_.set_utc(at(250ms));
  ASSERT_EQ(*record_source_absence(mirror(), 5), false);
  EXPECT_EQ(presence(5), (std::vector<std::string>{"1", "2024-07-04 16:00:00.250000", "0", "NULL"}));
  clock_.set_utc(at(250ms + 9'999ms));
  ASSERT_EQ(*record_source_absence(mirror(), 5), false);
  EXPECT_EQ(presence(5), (std::vector<std::string>{"1", "2024-07-04 16:00:00.250000", "0", "NULL"}));
  clock_.set_utc(at(250ms + 10'000ms));
  ASSERT_EQ(*record_source_absence(mirror(), 5), true);
  EXPECT_EQ(presence(5),
            (std::vector<std::string>{"2", "2024-07-04 16:00:00.250000", "1", "2024-07-04 16:00:10.250000"}));
  EXPECT_EQ(testing::cell_text(rows("SELECT event_type FROM order_sync_events").rows.at(0).at(0)),
            "mssql_monitor_tombstone");
  EXPECT_EQ(value("SELECT message FROM order_sync_events"), "Order was absent from two committed MSSQL reads");
  EXPECT_EQ(value("SELECT payload_json FROM order_sync_events"),
            "{\"confirmedAtUtc\":\"2024-07-04 16:00:10.250\",\"missingSinceUtc\":\"2024-07-04 16:00:00.250\"}");
  // Deleted: nothing moves any more.
  clock_.set_utc(at(60s));
  ASSERT_EQ(*record_source_absence(mirror(), 5), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events"), 1);
}

TEST_F(SourceDeletionTest, UnknownOrdersAndStoredCounts) {
  ASSERT_EQ(*record_source_absence(mirror(), 99), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
  mirror_order(6);
  ASSERT_TRUE(conn().execute("UPDATE orders SET mssql_missing_checks = 2, mssql_missing_since = ?", {at(0ms)}).ok());
  clock_.set_utc(at(1s));
  EXPECT_EQ(*record_source_absence(mirror(), 6), true);
}

TEST_F(SourceDeletionTest, MissingOrdersAreReReadOrCountedInListOrder) {
  mirror_order(12);
  mirror_order(13);
  add_order(12);
  auto result = process_missing_orders(mirror(), std::vector<std::string>{"12", "x", "13"}, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().chain(), "failed to parse missing-window order x: invalid digit found in string");
  EXPECT_EQ(value("SELECT source FROM orders WHERE order_number = 12"), "mssql_monitor");
  EXPECT_EQ(presence(13)[0], "0");  // not reached

  auto absent = process_missing_orders(mirror(), std::vector<std::string>{"13"}, false);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(presence(13)[0], "1");
  // It comes back: the upsert clears the series.
  add_order(13);
  ASSERT_TRUE(process_missing_orders(mirror(), std::vector<std::string>{"13"}, false).ok());
  EXPECT_EQ(presence(13), (std::vector<std::string>{"0", "NULL", "0", "NULL"}));
}

TEST_F(SourceDeletionTest, AnOrderThatStillExistsButCannotBeMirroredIsToldOnceAndTriedAgain) {
  mirror_order(12);
  add_order(12, {{"A"}, {"B"}});
  pos().details[1].orderDetailId.reset();
  RecordedErrors errors;
  for (int i = 0; i < 2; ++i) {
    auto unsettled = process_missing_orders(mirror(), std::vector<std::string>{"12"}, false);
    ASSERT_TRUE(unsettled.ok()) << unsettled.error().chain();
    EXPECT_EQ(*unsettled, (OrderNumberSet{"12"}));
  }
  EXPECT_EQ(errors.messages(),
            (std::vector<std::string>{"Order 12 detail rows are not complete yet (captured 1, expected 2)",
                                      "Order 12 still exists in MSSQL but was not ready to refresh"}));
}

TEST_F(SourceDeletionTest, PendingChecksAreTakenUpTenSecondsAfterTheFirstMiss) {
  mirror_order(20);
  mirror_order(21);
  mirror_order(22);
  // Missed 11 and 5 seconds ago by the server's clock; 22 is already deleted.
  ASSERT_TRUE(conn()
                  .execute("UPDATE orders SET mssql_missing_checks = 1, mssql_missing_since = "
                           "UTC_TIMESTAMP(3) - INTERVAL 11 SECOND WHERE order_number IN (20, 22)")
                  .ok());
  ASSERT_TRUE(conn()
                  .execute("UPDATE orders SET mssql_missing_checks = 1, mssql_missing_since = "
                           "UTC_TIMESTAMP(3) - INTERVAL 5 SECOND WHERE order_number = 21")
                  .ok());
  ASSERT_TRUE(conn().execute("UPDATE orders SET is_source_deleted = 1 WHERE order_number = 22").ok());
  clock_.set_utc(std::chrono::system_clock::now());
  pos_.clear_log();
  ASSERT_TRUE(poll_pending_source_deletions(mirror()).ok());
  EXPECT_EQ(pos_.log(), std::vector<testing::PosStatement>{testing::PosStatement::status});  // order 20 only
  EXPECT_EQ(presence(20)[2], "1");
  EXPECT_EQ(presence(21)[2], "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events WHERE order_number = 20"), 1);
}

}  // namespace
}  // namespace monitor
