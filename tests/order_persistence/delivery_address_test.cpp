// The legacy delivery row on a real MariaDB: table creation and migration, the duplicate test,
// the row's values and the store day that names the table.
#include "order_persistence/delivery_address.h"

#include <gtest/gtest.h>

#include <ostream>

#include "db/legacy_table.h"
#include "db/mysql_error.h"
#include "persist_test_support.h"
#include "support/clock/fake_clock.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::RecordedErrors;
using testing::TestPoolSlot;

// 2026-03-15 03:30:00 UTC is 2026-03-14 23:30:00 in New York (EDT since 8 March).
const Clock::Utc kLateEvening = Clock::Utc{std::chrono::seconds{1'773'545'400}};
const char* kTable = "031426";

class DeliveryAddressTest : public testing::MysqlDatabaseTest {
 protected:
  testing::TestSchema schema() const override { return testing::TestSchema::none; }
  void SetUp() override {
    MysqlDatabaseTest::SetUp();
    if (IsSkipped()) return;
    clock_.set_utc(kLateEvening);
    slot_ = std::make_unique<TestPoolSlot>(db().url());
    writer_ = std::make_unique<DeliveryAddressWriter>(slot_->slot(), clock_);
  }
  Result<DeliverySaveOutcome> save(const CapturedOrder& order) { return writer_->save(order, R"({"summary":{}})"); }
  std::string scalar(const std::string& sql) {
    auto rows = conn().query(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().chain();
    if (!rows || rows->empty()) return "NULL";
    return testing::cell_text(rows->rows[0][0]);
  }
  std::string create_text() { return *conn().query(std::string("SHOW CREATE TABLE `") + kTable + "`")->rows[0][1].as_text(); }

  testing::FakeClock clock_;
  std::unique_ptr<TestPoolSlot> slot_;
  std::unique_ptr<DeliveryAddressWriter> writer_;
};

CapturedOrder delivery(std::optional<std::string> number, std::optional<std::string> display) {
  CapturedOrder o;
  o.attrs["ordertypecode"] = "2";
  if (number) o.attrs["ordernumber"] = *number;
  if (display) o.attrs["displayordernumber"] = *display;
  o.attrs["address1"] = "12 Élm Street ";
  o.attrs["city"] = "Zürich";
  o.attrs["zip"] = "02139";
  return o;
}

TEST_F(DeliveryAddressTest, FirstSaveCreatesTheCaptureTableAndWritesTheRow) {
  auto saved = save(delivery(" 5001 ", "17"));
  ASSERT_TRUE(saved.ok()) << saved.error().chain();
  EXPECT_EQ(*saved, DeliverySaveOutcome::inserted);
  std::string ddl = create_text();
  EXPECT_NE(ddl.find("UNIQUE KEY `uniq_displayOrderNumber`"), std::string::npos) << ddl;
  EXPECT_NE(ddl.find("KEY `idx_source_order_number`"), std::string::npos) << ddl;
  EXPECT_EQ(ddl.find("created_at"), std::string::npos) << ddl;

  auto rows = conn().query(std::string("SELECT capture_owner, source_order_number, displayOrderNumber, "
                                       "CAST(`time` AS CHAR), address1, address2, city, state, zip, payload, is_active, "
                                       "source_missing_checks FROM `") + kTable + "`");
  ASSERT_TRUE(rows.ok()) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = rows->rows[0];
  EXPECT_EQ(*r[0].as_text(), "pcap_delivery");
  EXPECT_EQ(*r[1].as_int64(), 5001);
  EXPECT_EQ(*r[2].as_text(), "17");
  EXPECT_EQ(*r[3].as_text(), "2026-03-14 23:30:00");  // store time, not UTC
  EXPECT_EQ(*r[4].as_text(), "12 Élm Street ");      // as captured, untrimmed
  EXPECT_TRUE(r[5].is_null());
  EXPECT_EQ(*r[6].as_text(), "Zürich");
  EXPECT_TRUE(r[7].is_null());
  EXPECT_EQ(*r[8].as_text(), "02139");
  EXPECT_EQ(*r[9].as_text(), R"({"summary":{}})");
  EXPECT_EQ(*r[10].as_int64(), 1);
  EXPECT_EQ(*r[11].as_int64(), 0);

  // The same order again is found by its source number; the eleven migrations raise nothing.
  auto again = save(delivery("5001", "17"));
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ(*again, DeliverySaveOutcome::already_present);
  EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM `") + kTable + "`"), "1");

  // Past midnight in New York the next day's table is used.
  clock_.advance(31min);
  ASSERT_TRUE(save(delivery("5002", "18")).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `031526`"), "1");
}

TEST_F(DeliveryAddressTest, MigratesATableTheMonitorCreated) {
  auto table = LegacyTableName::from_stamp(kTable);
  ASSERT_TRUE(conn().execute(table->sql(kLegacyMonitorCreate)).ok());
  ASSERT_TRUE(conn().execute(table->sql("INSERT INTO {table} (displayOrderNumber, payload) VALUES ('9', '{}')")).ok());
  RecordedErrors errors;
  for (const char* n : {"6001", "6002"}) {  // a writer of its own each time: all statements run twice
    DeliveryAddressWriter writer(slot_->slot(), clock_);
    auto saved = writer.save(delivery(n, std::string("D") + n), "{}");
    ASSERT_TRUE(saved.ok()) << saved.error().chain();
    EXPECT_EQ(*saved, DeliverySaveOutcome::inserted);
  }
  std::string ddl = create_text();
  EXPECT_NE(ddl.find("UNIQUE KEY `uniq_displayOrderNumber`"), std::string::npos) << ddl;
  EXPECT_NE(ddl.find("KEY `idx_source_order_number`"), std::string::npos) << ddl;
  EXPECT_NE(ddl.find("`created_at`"), std::string::npos) << ddl;  // the monitor's definition stays
  EXPECT_TRUE(errors.messages().empty());
}

TEST_F(DeliveryAddressTest, DuplicateDisplayNumbersInTheMonitorsTableDoNotStopTheDay) {
  auto table = LegacyTableName::from_stamp(kTable);
  ASSERT_TRUE(conn().execute(table->sql(kLegacyMonitorCreate)).ok());
  ASSERT_TRUE(conn().execute(table->sql("INSERT INTO {table} (capture_owner, displayOrderNumber, payload) VALUES "
                                        "('mssql_web_monitor', '40', '{}'), ('mssql_web_monitor', '40', '{}')"))
                  .ok());
  RecordedErrors errors;
  auto first = save(delivery("7001", "41"));
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(*first, DeliverySaveOutcome::inserted);
  auto duplicate = save(delivery("7002", " 40"));  // still caught by the duplicate test
  ASSERT_TRUE(duplicate.ok()) << duplicate.error().chain();
  EXPECT_EQ(*duplicate, DeliverySaveOutcome::already_present);
  EXPECT_EQ(errors.count_containing("Legacy delivery table 031426 already holds rows with the same displayOrderNumber"), 1u);
  EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM `") + kTable + "`"), "3");
}

struct DuplicateCase {
  const char* name;
  std::optional<std::string> existing_number;   // a monitor row
  std::optional<std::string> existing_display;
  std::optional<std::string> number;  // the captured order
  std::optional<std::string> display;
  DeliverySaveOutcome outcome;
};

inline void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }

class DuplicateTest : public DeliveryAddressTest, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateTest, Outcome) {
  const DuplicateCase& c = GetParam();
  ASSERT_TRUE(save(delivery("1", "first")).ok());  // creates the table
  auto table = LegacyTableName::from_stamp(kTable);
  ASSERT_TRUE(conn()
                  .execute(table->sql("INSERT INTO {table} (capture_owner, source_order_number, displayOrderNumber) "
                                      "VALUES ('mssql_web_monitor', ?, ?)"),
                           SqlParams{c.existing_number ? SqlValue(std::stoi(*c.existing_number)) : SqlValue::null(),
                                     c.existing_display ? SqlValue(*c.existing_display) : SqlValue::null()})
                  .ok());
  auto saved = save(delivery(c.number, c.display));
  ASSERT_TRUE(saved.ok()) << saved.error().chain();
  EXPECT_EQ(*saved, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateTest,
    ::testing::Values(
        DuplicateCase{"SameSourceNumber", "800", "A1", "800", "B2", DeliverySaveOutcome::already_present},
        DuplicateCase{"SameDisplayAfterTrimming", "801", " 55 ", "900", "55", DeliverySaveOutcome::already_present},
        DuplicateCase{"OtherOrder", "802", "56", "901", "57", DeliverySaveOutcome::inserted},
        // Found equal only by the table's collation: the unique key refuses it, reported as present.
        DuplicateCase{"EqualUnderCollation", "803", "abc", "902", "ABC", DeliverySaveOutcome::already_present},
        DuplicateCase{"NeitherNumberMatchesAnything", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      DeliverySaveOutcome::inserted},
        // A blank display number is stored as NULL, so it never meets another blank one.
        DuplicateCase{"BlankDisplayNumbers", std::nullopt, "", "903", "  ", DeliverySaveOutcome::inserted},
        DuplicateCase{"EmptyDisplayNumbers", std::nullopt, " ", "904", "", DeliverySaveOutcome::inserted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeliveryAddressTest, BlankDisplayNumberIsStoredAsNull) {
  ASSERT_TRUE(save(delivery("1", " ")).ok());
  ASSERT_TRUE(save(delivery("2", "")).ok());
  EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM `") + kTable + "` WHERE displayOrderNumber IS NULL"), "2");
}

// The legacy table keeps its widths (other programs read it): longer texts are cut at a character
// boundary to the widths of whichever definition made the table, and each cut is recorded once.
TEST_F(DeliveryAddressTest, LongTextsAreCutToTheTablesWidths) {
  for (bool monitor_table : {false, true}) {
    SCOPED_TRACE(monitor_table);
    auto table = LegacyTableName::from_stamp(kTable);
    ASSERT_TRUE(conn().execute(table->sql("DROP TABLE IF EXISTS {table}")).ok());
    if (monitor_table) {
      ASSERT_TRUE(conn().execute(table->sql(kLegacyMonitorCreate)).ok());
    }
    DeliveryAddressWriter writer(slot_->slot(), clock_);
    RecordedErrors errors;
    CapturedOrder order = delivery(std::nullopt, std::string(150, '7'));
    std::string street;
    for (int i = 0; i < 300; ++i) street += "\u00e9";  // two bytes each
    order.attrs["address1"] = street;
    order.attrs["city"] = std::string(200, 'c');
    auto saved = writer.save(order, "{}");
    ASSERT_TRUE(saved.ok()) << saved.error().chain();
    EXPECT_EQ(*saved, DeliverySaveOutcome::inserted);
    const size_t display_width = monitor_table ? 100 : 255, city_width = monitor_table ? 120 : 255;
    EXPECT_EQ(scalar(table->sql("SELECT CHAR_LENGTH(address1) FROM {table}")), "255");
    EXPECT_EQ(scalar(table->sql("SELECT address1 FROM {table}")), street.substr(0, 510));
    EXPECT_EQ(scalar(table->sql("SELECT CHAR_LENGTH(city) FROM {table}")), std::to_string(std::min<size_t>(200, city_width)));
    EXPECT_EQ(scalar(table->sql("SELECT CHAR_LENGTH(displayOrderNumber) FROM {table}")),
              std::to_string(std::min<size_t>(150, display_width)));
    std::vector<std::string> expected = {"address1 has 300 characters and the legacy delivery table 031426 keeps 255"};
    if (monitor_table) {
      expected.push_back("displayOrderNumber has 150 characters and the legacy delivery table 031426 keeps 100");
      expected.push_back("city has 200 characters and the legacy delivery table 031426 keeps 120");
    }
    for (const auto& text : expected) EXPECT_EQ(errors.count_containing(text), 1u) << text;
    EXPECT_EQ(errors.messages().size(), expected.size());

    // The same order again meets its row by the cut display number; nothing is recorded again.
    auto again = writer.save(order, "{}");
    ASSERT_TRUE(again.ok()) << again.error().chain();
    EXPECT_EQ(*again, DeliverySaveOutcome::already_present);
    EXPECT_EQ(errors.messages().size(), expected.size());
  }
}

TEST_F(DeliveryAddressTest, UnreachableServerIsAConnectionFailure) {
  TestPoolSlot nowhere("mysql://u:p@127.0.0.1:1/db?connect_timeout=2");
  DeliveryAddressWriter writer(nowhere.slot(), clock_);
  auto saved = writer.save(delivery("1", "2"), "{}");
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(is_mysql_connection_failure(saved.error())) << saved.error().chain();
}

TEST_F(DeliveryAddressTest, CaptureSessionsWaitAtMost30SecondsForALock) {
  auto c = slot_->slot().connection();
  ASSERT_TRUE(c.ok()) << c.error().chain();
  EXPECT_EQ(*(*c)->query("SELECT @@SESSION.lock_wait_timeout")->rows[0][0].as_int64(), 30);
}

}  // namespace
}  // namespace monitor
