// The schema files load (again and again) and fit every statement that the system runs on them.
#include <gtest/gtest.h>

#include <set>

#include "db/legacy_table.h"
#include "db/mysql_error.h"
#include "db/mysql_transaction.h"
#include "db/named_sql.h"
#include "support/mysql/test_database.h"
#include "writer_statements.h"

namespace monitor {
namespace {

using testing::MysqlDatabaseTest;
using testing::project_sql_file;

class SchemaTest : public MysqlDatabaseTest {
 protected:
  void prepare_all(const std::vector<testing::WriterStatement>& statements, const LegacyTableName* table = nullptr) {
    for (const auto& s : statements) {
      std::string sql = table ? table->sql(s.sql) : s.sql;
      Status st = s.named ? conn().prepare_named(sql) : conn().prepare(sql);
      EXPECT_TRUE(st.ok()) << s.who << ": " << st.error().chain();
    }
  }
  SqlRows rows(std::string_view sql, const SqlParams& params = {}) {
    auto r = conn().query(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().chain();
    return r.ok() ? std::move(r).value() : SqlRows{};
  }
};

TEST_F(SchemaTest, SchemaFilesLoadAgainWithoutError) {
  for (int i = 0; i < 2; ++i) {
    for (const char* file : {"zarn_orders.sql", "printer_tables.sql"}) {
      Status s = db().load_file(project_sql_file(file));
      EXPECT_TRUE(s.ok()) << file << ": " << s.error().chain();
    }
  }
  SqlRows tables = rows("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()");
  EXPECT_EQ(*tables.rows[0][0].as_int64(), 9);
}

TEST_F(SchemaTest, EveryWriterAndReaderStatementPrepares) {
  prepare_all(testing::order_database_statements());
  prepare_all(testing::printer_statements());
}

TEST_F(SchemaTest, LegacyStatementsFitBothTableDefinitions) {
  const auto monitor_table = LegacyTableName::for_day(date::year{2024} / date::June / 5);
  const auto capture_table = LegacyTableName::for_day(date::year{2024} / date::June / 6);
  for (auto statement : {kLegacyMonitorCreate, kLegacyMonitorMigration}) {
    ASSERT_TRUE(conn().execute(monitor_table.sql(statement)).ok());
  }
  ASSERT_TRUE(conn().execute(capture_table.sql(kLegacyCaptureCreate)).ok());
  prepare_all(testing::legacy_table_statements(), &monitor_table);
  prepare_all(testing::legacy_table_statements(), &capture_table);

  // The capture insert binds its time as a date-time with microseconds; the monitor's as text.
  const std::string insert = testing::legacy_table_statements()[1].sql;
  for (const auto& table : {monitor_table, capture_table}) {
    auto r = conn().execute(table.sql(insert), {kLegacyCaptureOwner, 42, "1042", SqlDateTime{2024, 6, 5, 18, 30, 1, 250000},
                                                "1 Main St", SqlValue(), "Springfield", "NJ", "07081",
                                                "{\"source\":\"pcap\"}"});
    ASSERT_TRUE(r.ok()) << r.error().chain();
    r = conn().execute(table.sql(insert), {kLegacyMonitorOwner, 43, "1043", "2024-06-05 18:31:00", "", "", "", "", "",
                                           "{\"source\":\"mssql_poll\"}"});
    ASSERT_TRUE(r.ok()) << r.error().chain();
  }
}

TEST_F(SchemaTest, CaptureAndMonitorUpsertsShareTheOrderRow) {
  const auto statements = testing::order_database_statements();
  auto find = [&](std::string_view who) {
    for (const auto& s : statements) {
      if (s.who == who) return s.sql;
    }
    ADD_FAILURE() << who;
    return std::string();
  };
  NamedParams capture{{"order_number", 5001}, {"display_order_number", 17}, {"start_time_et", "7/4/2024 6:15:00 PM"},
                      {"order_type_code", "7"}, {"order_type_label", "Web Delivery"}, {"order_status_code", "4"},
                      {"subtotal", 12.5}, {"tax", 1.0}, {"discount_amount", SqlValue()}, {"total", 13.5},
                      {"delivery_charge", 0.0}, {"misc_charge", SqlValue()}, {"item_count", 2},
                      {"source", "pcap_main"}, {"raw_summary_json", "{\"ordernumber\":\"5001\"}"}};
  {
    auto tx = MysqlTransaction::begin(conn());
    ASSERT_TRUE(tx.ok());
    auto r = tx->execute(find("capture orders upsert"), capture);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    ASSERT_TRUE(tx->commit().ok());
  }
  SqlRows first = rows("SELECT source, last_seen_at, mssql_missing_checks, is_source_deleted FROM orders");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(*first.rows[0][0].as_text(), "pcap_main");
  EXPECT_FALSE(first.rows[0][1].is_null());  // kept by the server
  EXPECT_EQ(*first.rows[0][2].as_int64(), 0);

  auto monitor = conn().execute(find("monitor orders upsert"),
                                {5001, 17, "2024-07-04 22:15:00.000", "2024-07-04 18:15:00.000 -04:00", SqlValue(),
                                 "7", "Web Delivery", "4", 12.5, 1.0, 0.0, 13.5, 0.0, 0.0, 2, "mssql_monitor",
                                 "{\"orderNumber\":5001}"});
  ASSERT_TRUE(monitor.ok()) << monitor.error().chain();
  ASSERT_TRUE(conn().execute("UPDATE orders SET mssql_missing_checks = 1 WHERE order_number = 5001").ok());
  ASSERT_TRUE(conn().execute(find("capture orders upsert"), capture).ok());
  SqlRows after = rows(
      "SELECT source, start_time_utc, mssql_last_seen_at, mssql_missing_checks, start_time_et FROM orders "
      "WHERE order_number = 5001");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(*after.rows[0][0].as_text(), "pcap_main");
  EXPECT_EQ(after.rows[0][1].as_datetime()->text(), "2024-07-04 22:15:00.000000");  // kept
  EXPECT_FALSE(after.rows[0][2].is_null());                                        // kept
  EXPECT_EQ(*after.rows[0][3].as_int64(), 1);                                      // kept
  EXPECT_EQ(*after.rows[0][4].as_text(), "7/4/2024 6:15:00 PM");

  // JSON columns refuse a document that is not JSON.
  capture.set("raw_summary_json", "{not json");
  auto bad = conn().execute(find("capture orders upsert"), capture);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(mysql_server_error(bad.error()), 4025) << bad.error().chain();
}

// The capture path stores captured attribute texts as they come; a long one (hostile or not) must
// not make the server refuse the save.
TEST_F(SchemaTest, CaptureUpsertsTakeLongCapturedTexts) {
  const std::set<std::string> captured_texts = {
      "start_time_et", "order_type_code", "order_type_label", "order_status_code", "customer_type", "first_name",
      "last_name", "business_name", "phone_number", "email_address", "address1", "address2", "city", "state", "zip",
      "direction1", "direction2", "notes", "menu_name", "parent_menu_name", "is_deleted", "menu_web_name",
      "menu_name_foreign", "menu_type_code", "is_web_item", "is_disabled"};
  const std::set<std::string> ids = {"order_number", "order_detail_id", "menu_id", "menu_definition_id"};
  std::string long_text;
  for (int i = 0; i < 40000; ++i) long_text += "\xc3\xbc";  // 80,000 bytes: more than a TEXT column holds
  for (const auto& s : testing::order_database_statements()) {
    if (!s.who.starts_with("capture") || !s.who.ends_with("upsert")) continue;
    auto value = [&](const std::string& name) {
      if (captured_texts.count(name)) return SqlValue(long_text);
      if (ids.count(name)) return SqlValue(1);
      if (name.ends_with("_json")) return SqlValue("{}");
      if (name == "item_level") return SqlValue("item");
      if (name == "source") return SqlValue("pcap_main");
      return SqlValue();
    };
    Result<SqlExecResult> r = Error("not run");
    if (s.named) {
      auto translated = translate_named_sql(s.sql);
      ASSERT_TRUE(translated.ok()) << s.who;
      NamedParams params;
      for (const auto& name : translated->names) params.set(name, value(name));
      r = conn().execute(s.sql, params);
    } else {
      SqlParams params;
      for (const auto& name : s.columns) params.push_back(value(name));
      r = conn().execute(s.sql, params);
    }
    EXPECT_TRUE(r.ok()) << s.who << ": " << r.error().chain();
  }
}

TEST_F(SchemaTest, PublishedCaptureIsServedToAReprintRequest) {
  const auto statements = testing::printer_statements();
  std::string job("\x1b@receipt\x00\xff", 11);
  NamedParams publish{{"capture_id", "cap-1"}, {"captured_at", "2024-06-05 14:00:00.123456"},
                      {"archive_day", "2024-06-05"}, {"printer_ip", "10.0.0.9"}, {"printer_mac", "aa:bb"},
                      {"source_ip", "10.0.0.2"}, {"source_port", uint16_t{50123}}, {"raw_sha256", std::string(64, 'a')},
                      {"raw_job", SqlValue::bytes(job)}, {"preview_png", SqlValue()}, {"byte_count", uint64_t{11}},
                      {"payload_packets", 1u}, {"duplicate_bytes", 0u}, {"conflicting_bytes", 0u},
                      {"missing_bytes", 0u}, {"preview_width", 0u}, {"preview_height", 0u},
                      {"capture_source", "lumo-monitor"}};
  for (int i = 0; i < 2; ++i) {
    auto r = conn().execute(statements[0].sql, publish);
    ASSERT_TRUE(r.ok()) << r.error().chain();
  }
  SqlRows published = rows("SELECT COUNT(*), MAX(updated_at_utc IS NOT NULL) FROM printer_capture_jobs");
  EXPECT_EQ(*published.rows[0][0].as_int64(), 1);
  EXPECT_EQ(*published.rows[0][1].as_int64(), 1);

  ASSERT_TRUE(conn().execute("INSERT INTO printer_reprint_requests (capture_id) VALUES (?)", {"cap-1"}).ok());
  auto tx = MysqlTransaction::begin(conn());
  ASSERT_TRUE(tx.ok());
  auto pending = tx->query(statements[3].sql, NamedParams{{"current_day", "2024-06-05"},
                                                          {"capture_printer_ips", "10.0.0.8,10.0.0.9"}});
  ASSERT_TRUE(pending.ok()) << pending.error().chain();
  ASSERT_EQ(pending->size(), 1u);
  const auto& row = pending->rows[0];
  const uint64_t request_id = *row[0].as_uint64();
  EXPECT_EQ(row[1], SqlValue::bytes(job));
  EXPECT_EQ(*row[2].as_text(), std::string(64, 'a'));
  EXPECT_EQ(*row[3].optional_bytes(), std::nullopt);
  EXPECT_EQ(*row[4].optional_text(), std::nullopt);
  auto claim = tx->execute(statements[4].sql, NamedParams{{"monitor_id", "m1"}, {"request_id", request_id}});
  ASSERT_TRUE(claim.ok()) << claim.error().chain();
  EXPECT_EQ(claim->affected_rows, 1u);
  ASSERT_TRUE(tx->commit().ok());
  auto done = conn().execute(statements[5].sql, NamedParams{{"byte_count", uint64_t{11}}, {"request_id", request_id}});
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_EQ(done->affected_rows, 1u);
}

}  // namespace
}  // namespace monitor
