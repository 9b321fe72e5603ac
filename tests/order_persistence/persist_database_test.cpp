// Whole saves on a real MariaDB through the program's database steps: refusals that repeat the
// same way use attempts, long texts keep their order, identity numbers are exact or refused, and
// a re-captured order whose lines come in another order keeps one row per line.
#include <gtest/gtest.h>

#include <ostream>

#include "order_persistence/database_save_steps.h"
#include "order_persistence/persist_order.h"
#include "persist_test_support.h"
#include "pos_capture/capture_validation.h"
#include "pos_capture/order_document_parser.h"
#include "pos_capture/order_merge.h"
#include "support/clock/fake_clock.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::RecordedErrors;
using testing::TestPoolSlot;

class PersistDatabaseTest : public testing::MysqlDatabaseTest {
 protected:
  testing::TestSchema schema() const override { return testing::TestSchema::zarn_orders; }
  void SetUp() override {
    MysqlDatabaseTest::SetUp();
    if (IsSkipped()) return;
    delivery_ = std::make_unique<TestPoolSlot>(db().url());
    orders_ = std::make_unique<TestPoolSlot>(db().url());
    names_ = std::make_unique<ModifierNameCache>(clock_);
    CaptureJudgement judgement{[](const CapturedOrder& o) { return build_capture_validation(o); },
                               [](const CapturedOrder& o) { return is_capture_complete(o); }};
    steps_ = std::make_unique<DatabaseSaveSteps>(delivery_->slot(), orders_->slot(), *names_, clock_, judgement);
    persister_ = std::make_unique<OrderPersister>(*steps_, clock_);
  }
  void persist(const CapturedOrder& order) { persister_->persist(order); }
  std::string scalar(const std::string& sql) {
    auto rows = conn().query(sql);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().chain();
    if (!rows || rows->empty()) return "(none)";
    return testing::cell_text(rows->rows[0][0]);
  }
  std::string legacy_table() { return "`" + scalar("SELECT table_name FROM information_schema.tables WHERE "
                                                   "table_schema = DATABASE() AND table_name REGEXP '^[0-9]{6}$'") + "`"; }
  void exec(const std::string& sql) { ASSERT_TRUE(conn().execute(sql).ok()) << sql; }

  testing::FakeClock clock_;
  std::unique_ptr<TestPoolSlot> delivery_, orders_;
  std::unique_ptr<ModifierNameCache> names_;
  std::unique_ptr<DatabaseSaveSteps> steps_;
  std::unique_ptr<OrderPersister> persister_;
};

CapturedOrder order_of(int number, bool delivery = false) {
  CapturedOrder o;
  o.attrs = {{"ordernumber", std::to_string(number)}, {"displayordernumber", std::to_string(number % 1000)},
             {"firstname", "Ann"}};
  if (delivery) o.attrs["ordertypecode"] = "2";
  o.items.push_back(testing::item("Egg Roll", "1", "1.50"));
  return o;
}

struct RefusalCase {
  const char* name;
  const char* column_change;  // makes the server refuse the order's first name
  const char* first_name;
  const char* server_text;
};

inline void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DeterministicRefusal : public PersistDatabaseTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DeterministicRefusal, UsesThreeAttemptsAndTheNextOrderIsSaved) {
  const RefusalCase& c = GetParam();
  exec(std::string("ALTER TABLE order_customers MODIFY first_name ") + c.column_change);
  RecordedErrors errors;
  CapturedOrder refused = order_of(5001);
  refused.attrs["firstname"] = c.first_name;
  persist(refused);
  persist(order_of(5002));
  EXPECT_EQ(clock_.sleeps(), (std::vector<Clock::Duration>{1s, 1s}));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::string failed =
        "[PCAP] zarn_orders save failed for display order 1 (attempt " + std::to_string(attempt) + "/3): ";
    EXPECT_EQ(errors.count_containing(failed), 1u) << failed;
  }
  EXPECT_EQ(errors.count_containing(c.server_text), 3u);
  EXPECT_EQ(errors.count_containing("Display order 1 was not fully saved after 3 attempts"), 1u);
  EXPECT_EQ(errors.count_containing("waits for MySQL"), 0u);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(order_number) FROM orders"), "5002");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeterministicRefusal,
    ::testing::Values(RefusalCase{"DataTooLong", "VARCHAR(5) NULL", "Annabelle", "Data too long for column 'first_name'"},
                      RefusalCase{"IncorrectStringValue", "VARCHAR(20) CHARACTER SET latin1 NULL",
                                  "Ann \xF0\x9F\x8D\x9C", "Incorrect string value"}),
    [](const auto& info) { return std::string(info.param.name); });

// 1 MiB of notes and a 300-character address lose nothing of the order: zarn_orders holds them
// whole, the legacy table the first 255 characters of the address.
TEST_F(PersistDatabaseTest, LongTextsKeepTheOrder) {
  RecordedErrors errors;
  CapturedOrder order = order_of(5101, /*delivery=*/true);
  const std::string notes(1 << 20, 'n');
  order.attrs["customernotes"] = notes;
  order.attrs["address1"] = std::string(300, 'a');
  order.items[0].menuname = std::string(100000, 'm');
  persist(order);
  EXPECT_EQ(scalar("SELECT LENGTH(notes) FROM order_customers WHERE order_number = 5101"), std::to_string(notes.size()));
  EXPECT_EQ(scalar("SELECT CHAR_LENGTH(address1) FROM order_customers WHERE order_number = 5101"), "300");
  EXPECT_EQ(scalar("SELECT LENGTH(JSON_VALUE(raw_customer_json, '$.customernotes')) FROM order_customers"),
            std::to_string(notes.size()));
  EXPECT_EQ(scalar("SELECT CHAR_LENGTH(menu_name) FROM order_items WHERE order_number = 5101"), "100000");
  EXPECT_EQ(scalar("SELECT CHAR_LENGTH(address1) FROM " + legacy_table()), "255");
  EXPECT_EQ(errors.count_containing("address1 has 300 characters and the legacy delivery table"), 1u);
  EXPECT_EQ(errors.count_containing("failed"), 0u);
}

// Order numbers that are not exact 32-bit integers are refused, not clamped or rounded into
// another order (99999999999 and 88888888888 both became 2147483647, 12.5 became 13).
TEST_F(PersistDatabaseTest, InexactOrderNumbersAreRefused) {
  RecordedErrors errors;
  for (const char* number : {"99999999999", "88888888888", "12.5"}) {
    CapturedOrder order = order_of(1, /*delivery=*/true);
    order.attrs["ordernumber"] = number;
    order.attrs["displayordernumber"] = std::string("D") + number;
    persist(order);
    EXPECT_EQ(errors.count_containing(std::string("Display order D") + number + " has the source ordernumber " + number +
                                      ", which is not a whole number in the 32-bit range; zarn_orders save skipped"),
              1u)
        << number;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items"), "0");
  // The delivery rows are still written, without a source order number.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + legacy_table() + " WHERE source_order_number IS NULL"), "3");
}

// A line id that is a number but not an exact 32-bit one refuses that line only; display order
// numbers and customer ids that are not exact are stored as NULL.
TEST_F(PersistDatabaseTest, InexactIdsAreNotRoundedIntoOthers) {
  RecordedErrors errors;
  CapturedOrder order = order_of(5201);
  order.attrs["displayordernumber"] = "12.5";
  order.attrs["customerid"] = "99999999999";
  CapturedItem bad = testing::item("Tea", "1", "1.00");
  bad.attrs["orderdetailid"] = "12.5";
  order.items.push_back(bad);
  persist(order);
  EXPECT_EQ(scalar("SELECT COALESCE(display_order_number, 'NULL') FROM orders WHERE order_number = 5201"), "NULL");
  EXPECT_EQ(scalar("SELECT COALESCE(customer_id, 'NULL') FROM order_customers WHERE order_number = 5201"), "NULL");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(menu_name) FROM order_items WHERE order_number = 5201"), "Egg Roll");
  EXPECT_EQ(errors.count_containing("Display order 12.5: the line Tea has the orderdetailid 12.5, which is not a whole "
                                    "number in the 32-bit range; the line is not saved"),
            1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_detail_id IN (12, 13)"), "0");
}

// Captured twice, the second time with its lines in another order and without itemcount: each
// ready snapshot of the merge is saved, and the order keeps one row per line.
TEST_F(PersistDatabaseTest, ReorderedRecaptureKeepsOneRowPerLine) {
  auto document = [](const std::string& items) {
    return "<order><summary ordernumber='5301' displayordernumber='31' ordertypecode='1'/>" + items + "</order>";
  };
  const std::string egg = "<item menuname='Egg Roll' menudefinitionid='900' quantity='1' price='2.00'></item>";
  const std::string rice = "<item menuname='Fried Rice' menudefinitionid='901' quantity='1' price='9.00'></item>";
  OrderAccumulation accumulation;
  std::vector<CapturedOrder> ready;
  for (const std::string& text : {document(egg + rice), document(rice + egg)}) {
    for (CapturedOrder& order : parse_order_documents(text)) merge_captured_order(std::move(order), false, accumulation, ready);
  }
  ASSERT_EQ(ready.size(), 2u);  // the second capture changed the order of the lines
  for (const CapturedOrder& order : ready) persist(order);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_number = 5301"), "2");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(menu_name ORDER BY menu_name) FROM order_items"), "Egg Roll,Fried Rice");
}

}  // namespace
}  // namespace monitor
