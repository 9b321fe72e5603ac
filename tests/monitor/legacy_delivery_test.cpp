// The monitor's creation, migration and backfills of a day's legacy delivery table.
#include "monitor/legacy_delivery.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/legacy_table.h"
#include "mirror_fixture.h"

namespace monitor {
namespace {

class LegacyDeliveryTest : public testing::MirrorTest {
 protected:
  std::string create_statement() {
    SqlRows r = legacy_rows("SHOW CREATE TABLE `070424`");
    return r.empty() ? "" : *r.rows[0][1].as_text();
  }
  void insert_row(const SqlValue& owner, const SqlValue& number, const std::string& display,
                  const std::string& payload) {
    auto done = legacy().connection().execute(
        "INSERT INTO `070424` (capture_owner, source_order_number, displayOrderNumber, payload) VALUES (?, ?, ?, ?)",
        {owner, number, display, payload});
    ASSERT_TRUE(done.ok()) << done.error().chain();
  }
};

TEST_F(LegacyDeliveryTest, TheFirstCallCreatesTheMonitorsTableAndLaterCallsChangeNothing) {
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  const std::string created = create_statement();
  EXPECT_NE(created.find("`created_at` timestamp"), std::string::npos) << created;
  EXPECT_EQ(created.find("uniq_displayOrderNumber"), std::string::npos);
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  EXPECT_EQ(create_statement(), created);
  EXPECT_EQ(LegacyTableName::for_day(date::year{2025} / 12 / 31).stamp(), "123125");
}

TEST_F(LegacyDeliveryTest, ACaptureTableKeepsItsDefinition) {
  ASSERT_TRUE(legacy().connection().execute(LegacyTableName::for_day(testing::kJuly4).sql(kLegacyCaptureCreate)).ok());
  const std::string created = create_statement();
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  EXPECT_EQ(create_statement(), created);
  EXPECT_EQ(created.find("created_at"), std::string::npos);
}

TEST_F(LegacyDeliveryTest, BackfillsClaimOnlyTheMonitorsOwnRows) {
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  insert_row(SqlValue(""), SqlValue(), "1", "{\"source\":\"mssql_poll\",\"orderNumber\":12345}");
  insert_row(SqlValue(), SqlValue(), "2", "{\"source\":\"mssql_poll\",\"orderNumber\":\"12a45\"}");
  insert_row(SqlValue(), SqlValue(), "3", "{\"source\":\"mssql_poll\",\"orderNumber\":\"99999999999\"}");
  insert_row(SqlValue(), SqlValue(), "4", "{\"source\":\"pcap\",\"orderNumber\":4}");
  insert_row(SqlValue("pcap_delivery"), SqlValue(), "5", "{\"source\":\"mssql_poll\",\"orderNumber\":777}");
  // A number too large for the INT column is left alone instead of failing the statement.
  ASSERT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, testing::kJuly4).ok());
  EXPECT_EQ(legacy_table("SELECT displayOrderNumber, capture_owner, source_order_number FROM `070424` ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "mssql_web_monitor", "12345"},
                                                   {"2", "mssql_web_monitor", "NULL"},
                                                   {"3", "mssql_web_monitor", "NULL"},
                                                   {"4", "NULL", "NULL"},
                                                   {"5", "pcap_delivery", "NULL"}}));
}

TEST_F(LegacyDeliveryTest, TwoWritersCreatingTheSameDaysTableAtOnceBothSucceed) {
  for (int day = 1; day <= 10; ++day) {
    const BusinessDay d = date::year{2024} / 8 / day;
    const LegacyTableName table = LegacyTableName::for_day(d);
    Status monitor_side, capture_side;
    std::thread capture([&] {
      auto conn = MysqlConnection::open(legacy().url());
      if (!conn) {
        capture_side = std::move(conn).error();
        return;
      }
      auto done = (*conn)->execute(table.sql(kLegacyCaptureCreate));
      if (!done) capture_side = std::move(done).error();
    });
    std::thread monitor([&] { monitor_side = ensure_legacy_delivery_table(*monitoring_pool_, d); });
    capture.join();
    monitor.join();
    EXPECT_TRUE(monitor_side.ok()) << monitor_side.error().chain();
    EXPECT_TRUE(capture_side.ok()) << capture_side.error().chain();
    EXPECT_TRUE(ensure_legacy_delivery_table(*monitoring_pool_, d).ok());
  }
}

}  // namespace
}  // namespace monitor
