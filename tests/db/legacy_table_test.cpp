#include "db/legacy_table.h"

#include <gtest/gtest.h>

#include "db/mysql_error.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using testing::MysqlDatabaseTest;
using testing::TestSchema;

TEST(LegacyTableName, IsTheDayAsSixDigitsAlwaysBackquoted) {
  struct Case {
    BusinessDay day;
    const char* stamp;
  };
  const Case cases[] = {
      {date::year{2024} / date::June / 5, "060524"},
      {date::year{2025} / date::December / 31, "123125"},
      {date::year{2026} / date::January / 1, "010126"},
      {date::year{2000} / date::February / 29, "022900"},
  };
  for (const auto& c : cases) {
    auto name = LegacyTableName::for_day(c.day);
    EXPECT_EQ(name.stamp(), c.stamp);
    EXPECT_EQ(name.quoted(), std::string("`") + c.stamp + "`");
    EXPECT_EQ(name.sql("SELECT 1 FROM {table} JOIN {table}"),
              std::string("SELECT 1 FROM `") + c.stamp + "` JOIN `" + c.stamp + "`");
  }
}

TEST(LegacyTableName, RefusesAnyStampButSixAsciiDigits) {
  EXPECT_TRUE(LegacyTableName::from_stamp("060524").ok());
  for (const char* bad : {"", "06052", "0605245", "06o524", "06 524", "`06052", "0605\xd9\xa3", "123456\n"}) {
    EXPECT_FALSE(LegacyTableName::from_stamp(bad).ok()) << bad;
  }
}

class LegacyTableTest : public MysqlDatabaseTest {
 protected:
  TestSchema schema() const override { return TestSchema::none; }

  const LegacyTableName table = LegacyTableName::for_day(date::year{2024} / date::June / 5);

  // The monitor's four statements, as it runs them on every use of a day's table.
  void ensure_monitor() {
    for (auto statement : {kLegacyMonitorCreate, kLegacyMonitorMigration}) {
      auto r = conn().execute(table.sql(statement));
      ASSERT_TRUE(r.ok()) << r.error().chain();
    }
    for (auto statement : {kLegacyOwnerBackfill, kLegacyOrderNumberBackfill}) {
      auto r = conn().execute(table.sql(statement), {kLegacyMonitorOwner});
      ASSERT_TRUE(r.ok()) << r.error().chain();
    }
  }
  // The capture path's CREATE and its eleven statements, 1060 and 1061 meaning "already there".
  // Returns how many statements changed the table.
  int ensure_capture() {
    auto created = conn().execute(table.sql(kLegacyCaptureCreate));
    EXPECT_TRUE(created.ok()) << created.error().chain();
    int applied = 0;
    for (auto statement : kLegacyCaptureMigrations) {
      auto r = conn().execute(table.sql(statement));
      if (r.ok()) {
        ++applied;
        continue;
      }
      EXPECT_TRUE(is_mysql_server_error(r.error(), kMysqlErrDupFieldName) ||
                  is_mysql_server_error(r.error(), kMysqlErrDupKeyName))
          << statement << ": " << r.error().chain();
    }
    return applied;
  }
  std::string create_text() {
    auto r = conn().query("SHOW CREATE TABLE " + table.quoted());
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r->rows[0][1].as_text() : "";
  }
};

TEST_F(LegacyTableTest, MonitorDefinitionRunsTwiceAndTakesTheCaptureKeysOnce) {
  ensure_monitor();
  ensure_monitor();
  std::string before = create_text();
  EXPECT_NE(before.find("`created_at`"), std::string::npos);
  EXPECT_EQ(before.find("uniq_displayOrderNumber"), std::string::npos);

  EXPECT_EQ(ensure_capture(), 2);  // the unique key and the secondary key; every column exists
  std::string after = create_text();
  EXPECT_NE(after.find("UNIQUE KEY `uniq_displayOrderNumber`"), std::string::npos);
  EXPECT_NE(after.find("KEY `idx_source_order_number`"), std::string::npos);
  EXPECT_EQ(ensure_capture(), 0);
  ensure_monitor();
}

TEST_F(LegacyTableTest, CaptureDefinitionKeepsItsShapeUnderTheMonitorStatements) {
  EXPECT_EQ(ensure_capture(), 0);
  std::string before = create_text();
  ensure_monitor();
  EXPECT_EQ(create_text(), before);
  EXPECT_EQ(before.find("created_at"), std::string::npos);
  EXPECT_NE(before.find("`city` varchar(255)"), std::string::npos);
  EXPECT_NE(before.find("bigint(20) unsigned"), std::string::npos);
}

TEST_F(LegacyTableTest, BackfillsClaimOnlyMonitorPayloadsWithIntegerOrderNumbers) {
  ensure_monitor();
  struct Row {
    std::optional<std::string> owner;
    const char* payload;
    std::optional<std::string> want_owner;
    std::optional<int32_t> want_number;
  };
  const std::string mon(kLegacyMonitorOwner), cap(kLegacyCaptureOwner);
  const Row cases[] = {
      {"", "{\"source\":\"mssql_poll\",\"orderNumber\":12345}", mon, 12345},
      {std::nullopt, "{\"source\":\"mssql_poll\",\"orderNumber\":\"777\"}", mon, 777},
      {"", "{\"source\":\"mssql_poll\",\"orderNumber\":\"12a45\"}", mon, std::nullopt},
      {"", "{\"source\":\"mssql_poll\",\"orderNumber\":\"99999999999999999999999\"}", mon, std::nullopt},
      {"", "{\"source\":\"mssql_poll\",\"orderNumber\":\"2147483648\"}", mon, std::nullopt},
      {"", "{\"source\":\"mssql_poll\",\"orderNumber\":\"2147483647\"}", mon, 2147483647},
      {cap, "{\"source\":\"mssql_poll\",\"orderNumber\":\"55\"}", cap, std::nullopt},
      {std::nullopt, "not json", std::nullopt, std::nullopt},
      {"", "{\"source\":\"pcap\"}", "", std::nullopt},
  };
  // The monitor's definition declares payload as JSON (checked on MariaDB); a plain text column,
  // as older tables have, lets an invalid document in.
  auto altered = conn().execute("ALTER TABLE " + table.quoted() + " MODIFY payload LONGTEXT NULL");
  ASSERT_TRUE(altered.ok()) << altered.error().chain();
  for (const auto& c : cases) {
    auto r = conn().execute("INSERT INTO " + table.quoted() + " (capture_owner, payload) VALUES (?, ?)",
                       {SqlValue(c.owner), c.payload});
    ASSERT_TRUE(r.ok()) << r.error().chain();
  }
  ensure_monitor();
  auto rows = conn().query("SELECT capture_owner, source_order_number FROM " + table.quoted() + " ORDER BY id");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), std::size(cases));
  for (size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ(*rows->rows[i][0].optional_text(), cases[i].want_owner) << cases[i].payload;
    EXPECT_EQ(*rows->rows[i][1].optional_int32(), cases[i].want_number) << cases[i].payload;
  }
}

}  // namespace
}  // namespace monitor
