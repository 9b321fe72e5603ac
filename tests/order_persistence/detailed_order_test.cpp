// The detailed order upsert on a real MariaDB: ids, round trips, stale rows, coverage, rollback and
// synthetic id clashes.
#include "order_persistence/detailed_order.h"

#include <gtest/gtest.h>

#include "order_persistence/synthetic_ids.h"
#include "persist_test_support.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using testing::item;
using testing::modifier;
using testing::RecordedErrors;
using testing::TestPoolSlot;

TEST(SyntheticIds, ItemIdsFollowTheLineNotItsPosition) {
  CapturedItem line = item("Egg Roll", "1", "2.00", "0||||Egg Roll|1|2.00");
  // Stored ids must not change from one version of the program to the next.
  EXPECT_EQ(synthetic_order_detail_id(1001, line, 0), -2049671049);
  CapturedItem moved = line;
  moved.line_key = "3||||Egg Roll|1|3.00";  // another position, another price
  moved.price = "3.00";
  EXPECT_EQ(synthetic_order_detail_id(1001, moved, 0), -2049671049);
  line.orderdetailid = 0;
  EXPECT_EQ(synthetic_order_detail_id(1001, line, 0), -2049671049);
  EXPECT_NE(synthetic_order_detail_id(1001, line, 1), -2049671049);  // the second such line
  EXPECT_NE(synthetic_order_detail_id(1002, line, 0), -2049671049);
  EXPECT_NE(synthetic_order_detail_id(1001, line, 0, 1), -2049671049);
  EXPECT_EQ(synthetic_order_detail_id(1001, line, 0, 1), synthetic_order_detail_id(1001, line, 0, 1));
  line.orderdetailid = 55;
  EXPECT_EQ(synthetic_order_detail_id(1001, line, 0), 55);
  line.orderdetailid = -5;  // a negative source id is not a POS row of its own
  EXPECT_LT(synthetic_order_detail_id(1001, line, 0), 0);
  EXPECT_NE(synthetic_order_detail_id(1001, line, 0), synthetic_order_detail_id(1001, line, 1));
  EXPECT_LT(synthetic_order_detail_id(-7, line, 0), 0);
  // The name as captured, not as the catalog pre-pass renamed it.
  CapturedItem renamed = item("Sm Wonton Soup", "1", "4.25");
  renamed.attrs["menuname"] = "Wonton Soup";
  EXPECT_EQ(synthetic_order_detail_id(1001, renamed, 0), synthetic_order_detail_id(1001, item("Wonton Soup", "1", "1"), 0));
}

TEST(SyntheticIds, OccurrencesCountLinesOfTheSameIdentity) {
  CapturedItem a = item("Egg Roll", "1", "2.00"), b = item("Tea", "1", "1.00");
  CapturedItem pos = a;
  pos.orderdetailid = 9;
  EXPECT_EQ(line_occurrences({a, b, a, pos, a}), (std::vector<size_t>{0, 0, 1, 0, 2}));
  CapturedModifier m = modifier(12, "N", "No Onion", "0.25");
  CapturedModifier priced = m;
  priced.price = "0.50";
  EXPECT_EQ(entry_occurrences({m, priced, modifier(13, "N", "x")}), (std::vector<size_t>{0, 1, 0}));
}

TEST(SyntheticIds, EntryNameIsIdAndCodeFromSixOn) {
  auto with = [](std::optional<int32_t> id, const char* description) {
    return synthetic_entry_id(-5, modifier(id, "NOON", description, "0.50"), 0);
  };
  EXPECT_EQ(with(12, "No Onion"), with(12, "Onions, none"));  // hashed as 12:NOON
  EXPECT_NE(with(5, "No Onion"), with(5, "Onions, none"));    // hashed by description
  EXPECT_NE(with(std::nullopt, "No Onion"), with(std::nullopt, "Onions, none"));
  EXPECT_NE(with(12, "x"), with(13, "x"));
  EXPECT_EQ(synthetic_entry_id(-5, modifier(12, "NOON", "x", "0.50"), 0),
            synthetic_entry_id(-5, modifier(12, "NOON", "x", "0.75"), 0));  // a new price updates the row
  EXPECT_NE(synthetic_entry_id(-5, modifier(12, "NOON", "x"), 0), synthetic_entry_id(-5, modifier(12, "NOON", "x"), 1));
}

class DetailedOrderTest : public testing::MysqlDatabaseTest {
 protected:
  testing::TestSchema schema() const override { return testing::TestSchema::zarn_orders; }
  void SetUp() override {
    MysqlDatabaseTest::SetUp();
    if (IsSkipped()) return;
    slot_ = std::make_unique<TestPoolSlot>(db().url());
  }
  Status save(const CapturedOrder& order, bool complete = false) {
    return upsert_detailed_order(slot_->slot(), order, DetailedSaveFacts{R"({"check":1})", complete});
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto result = conn().query(sql);
    EXPECT_TRUE(result.ok()) << result.error().chain();
    std::vector<std::vector<std::string>> out;
    if (!result) return out;
    for (const auto& r : result->rows) {
      std::vector<std::string> cells;
      for (const auto& v : r) cells.push_back(testing::cell_text(v));
      out.push_back(cells);
    }
    return out;
  }
  std::string scalar(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "" : r[0][0];
  }
  void exec(const std::string& sql) { ASSERT_TRUE(conn().execute(sql).ok()) << sql; }
  std::unique_ptr<TestPoolSlot> slot_;
};

CapturedOrder two_item_order(int number) {
  CapturedOrder o;
  o.attrs = {{"ordernumber", std::to_string(number)}, {"displayordernumber", " 17 "}, {"starttime", "7/4/2024 5:01:02 PM"},
             {"ordertypecode", "4"},  {"ordertypename", "Pick Up"},           {"subtotal", "$1,012.50"},
             {"tax", "abc"},          {"firstname", "Zoë"},                   {"phone", "555-0100"},
             {"customernotes", ""},   {"note2", "ring twice"}};
  CapturedItem a = item("Egg Roll", "2", "1.50", "row:1");
  a.menuid = 40;
  a.menudefinitionid = 900;
  a.attrs = {{"tax", "0.12"}, {"isdeleted", " N"}};
  a.modifications.push_back(modifier(12, "N", "No Onion", "0.25", 2));
  CapturedItem b = item("Fried Rice", "1", "9.00", "row:2");
  b.optionlevel = 2;
  b.attrs = {{"is_add_on_order", "Y"}};
  b.modifications.push_back(modifier(std::nullopt, "", "Extra Spicy", "", 1, "option", "named:P:1"));
  o.items = {a, b};
  return o;
}

TEST_F(DetailedOrderTest, RoundTripWritesTheSameRowsAgain) {
  CapturedOrder order = two_item_order(2001);
  ASSERT_TRUE(save(order).ok());
  const std::string items_sql =
      "SELECT order_detail_id, COALESCE(parent_order_detail_id, 'NULL'), item_level, source_sequence, menu_name, "
      "COALESCE(parent_menu_name, 'NULL'), quantity, COALESCE(unit_price, 'NULL'), COALESCE(line_subtotal, 'NULL'), "
      "COALESCE(line_tax, 'NULL'), COALESCE(is_deleted, 'NULL'), COALESCE(option_level, 'NULL') "
      "FROM order_items WHERE order_number = 2001 ORDER BY source_sequence";
  auto first = rows(items_sql);
  ASSERT_EQ(first.size(), 4u);
  const std::string egg = first[0][0], rice = first[2][0];
  for (const auto& r : first) EXPECT_EQ(r[0][0], '-') << "synthetic ids are negative";
  EXPECT_EQ(first[0], (std::vector<std::string>{egg, "NULL", "item", "1", "Egg Roll", "NULL", "2", "1.5", "3.5", "0.12", " N", "NULL"}));
  EXPECT_EQ(first[1], (std::vector<std::string>{first[1][0], egg, "modifier", "2", "No Onion", "Egg Roll", "2", "0.25", "0.5", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(first[2], (std::vector<std::string>{rice, "NULL", "add_on_item", "3", "Fried Rice", "NULL", "1", "9", "9", "NULL", "NULL", "2"}));
  EXPECT_EQ(first[3], (std::vector<std::string>{first[3][0], rice, "option", "4", "Extra Spicy", "Fried Rice", "1", "NULL", "NULL", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(scalar("SELECT raw_item_json FROM order_items WHERE order_detail_id = " + first[1][0]),
            R"({"description":"No Onion","kind":"modifier","modifier_code":"N","modifier_id":12,"price":"0.25","quantity":2})");

  EXPECT_EQ(rows("SELECT display_order_number, start_time_et, order_type_code, order_type_label, subtotal, "
                 "COALESCE(tax, 'NULL'), item_count IS NULL, source FROM orders WHERE order_number = 2001"),
            (std::vector<std::vector<std::string>>{{"17", "7/4/2024 5:01:02 PM", "4", "Pick Up", "1012.5", "NULL", "1", "pcap_main"}}));
  EXPECT_EQ(rows("SELECT first_name, phone_number, notes, JSON_VALUE(raw_customer_json, '$.firstname') "
                 "FROM order_customers WHERE order_number = 2001"),
            (std::vector<std::vector<std::string>>{{"Zoë", "555-0100", "ring twice", "Zoë"}}));
  EXPECT_EQ(rows("SELECT menu_id, menu_name FROM menus"), (std::vector<std::vector<std::string>>{{"40", "Egg Roll"}}));

  ASSERT_TRUE(save(order).ok());
  EXPECT_EQ(rows(items_sql), first);
  EXPECT_EQ(rows("SELECT event_type, message, payload_json FROM order_sync_events WHERE order_number = 2001"),
            (std::vector<std::vector<std::string>>(2, {"pcap_upsert", "PCAP printed order 17 with 2 item row(s)", R"({"check":1})"})));
}

TEST_F(DetailedOrderTest, StaleRowsGoOnlyWithACompleteCapture) {
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete);
    exec("DELETE FROM order_items");
    exec("INSERT INTO order_items (order_detail_id, order_number, menu_name, quantity) VALUES (77, 2002, 'Old', 1), "
         "(78, 2002, 'Old option', 1), (79, 3000, 'Other order', 1)");
    CapturedOrder order = two_item_order(2002);
    ASSERT_TRUE(save(order, complete).ok());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_detail_id IN (77, 78)"), complete ? "0" : "2");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_number = 2002"), complete ? "4" : "6");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_detail_id = 79"), "1");
  }
}

TEST_F(DetailedOrderTest, CompleteCaptureWithoutItemsRemovesEveryItemRow) {
  exec("INSERT INTO order_items (order_detail_id, order_number, menu_name) VALUES (81, 2010, 'A'), (-82, 2010, 'B')");
  CapturedOrder order;
  order.attrs = {{"ordernumber", "2010"}, {"itemcount", "0"}};
  ASSERT_TRUE(save(order, true).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_number = 2010"), "0");
  EXPECT_EQ(scalar("SELECT message FROM order_sync_events"), "PCAP printed order unknown with 0 item row(s)");
}

TEST_F(DetailedOrderTest, IncompleteCaptureAddsNoLinesTheTableAlreadyCovers) {
  struct Case {
    const char* itemcount;
    bool lines_written;
  };
  for (const Case& c : {Case{"3", false}, Case{"3.0005", false}, Case{"4", true}, Case{"many", true}}) {
    SCOPED_TRACE(c.itemcount);
    exec("DELETE FROM order_items");
    exec("DELETE FROM menus");
    // Live top-level units: 2 + 1 (NULL is live); the deleted row and the child row do not count.
    exec("INSERT INTO order_items (order_detail_id, order_number, parent_order_detail_id, quantity, is_deleted) VALUES "
         "(1, 2003, NULL, 2, 'N'), (2, 2003, NULL, 1, NULL), (3, 2003, NULL, 5, 'Y'), (4, 2003, NULL, 5, '1'), "
         "(5, 2003, 1, 9, NULL)");
    CapturedOrder order = two_item_order(2003);
    order.items.resize(1);
    order.attrs["itemcount"] = c.itemcount;
    order.attrs["firstname"] = c.itemcount;
    ASSERT_TRUE(save(order, false).ok());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_number = 2003"), c.lines_written ? "7" : "5");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM menus"), c.lines_written ? "1" : "0");
    EXPECT_EQ(scalar("SELECT first_name FROM order_customers WHERE order_number = 2003"), c.itemcount);
    EXPECT_EQ(scalar("SELECT message FROM order_sync_events ORDER BY id DESC LIMIT 1"),
              "PCAP printed order 17 with 1 item row(s)");
  }
}

// A later capture that is not complete (no subtotal) still updates the rows of the lines it holds.
TEST_F(DetailedOrderTest, IncompleteCaptureUpdatesTheLinesItHolds) {
  CapturedOrder order = two_item_order(2011);
  order.attrs["itemcount"] = "3";
  ASSERT_TRUE(save(order, true).ok());
  order.items[0].price = "3.00";  // 2 x 3.00
  order.items[0].line_key = "0|||Egg Roll|2|3.00";
  order.items[0].modifications[0].price = "0.50";
  order.items.resize(1);
  ASSERT_TRUE(save(order, false).ok());
  EXPECT_EQ(rows("SELECT item_level, unit_price, line_subtotal FROM order_items WHERE order_number = 2011 "
                 "ORDER BY source_sequence"),
            (std::vector<std::vector<std::string>>{
                {"item", "3", "7"}, {"modifier", "0.5", "1"}, {"add_on_item", "9", "9"}, {"option", "NULL", "NULL"}}));
}

// The reordered re-capture of an order without itemcount: one row per line, not two.
TEST_F(DetailedOrderTest, LinesInAnotherOrderKeepTheirRows) {
  CapturedOrder order = two_item_order(2012);
  order.items[0].modifications.clear();
  order.items[1].modifications.clear();
  ASSERT_TRUE(save(order).ok());
  const std::string before = scalar("SELECT GROUP_CONCAT(order_detail_id ORDER BY order_detail_id) FROM order_items");
  std::swap(order.items[0], order.items[1]);
  order.items[0].line_key = "0|||Fried Rice|1|9.00";
  order.items[1].line_key = "1|||Egg Roll|2|1.50";
  ASSERT_TRUE(save(order).ok());
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(order_detail_id ORDER BY order_detail_id) FROM order_items"), before);
  EXPECT_EQ(rows("SELECT menu_name, source_sequence FROM order_items ORDER BY source_sequence"),
            (std::vector<std::vector<std::string>>{{"Fried Rice", "1"}, {"Egg Roll", "2"}}));
}

// Two lines sharing a negative source id are two rows.
TEST_F(DetailedOrderTest, NegativeSourceIdsGetDistinctIds) {
  CapturedOrder order = two_item_order(2013);
  order.items[0].orderdetailid = -5;
  order.items[1] = order.items[0];
  ASSERT_TRUE(save(order).ok());
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT order_detail_id) FROM order_items WHERE parent_order_detail_id IS NULL"),
            "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_detail_id = -5"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items"), "4");
}

// Rows are written several per statement, but a look-up still sees what the save wrote before it:
// a numbered-row line takes the name of the document line of the same product just written.
TEST_F(DetailedOrderTest, NameLookUpsSeeTheRowsWrittenBeforeThem) {
  CapturedOrder order = two_item_order(2014);
  order.items[0].modifications.clear();
  CapturedItem numbered = item("MenuDefinition 900", "1", "1.50");
  numbered.menudefinitionid = 900;
  numbered.attrs["source"] = "putorderdetailxml";
  order.items[1] = numbered;
  ASSERT_TRUE(save(order).ok());
  EXPECT_EQ(rows("SELECT menu_name FROM order_items WHERE order_number = 2014 ORDER BY source_sequence"),
            (std::vector<std::vector<std::string>>{{"Egg Roll"}, {"Egg Roll"}}));
}

TEST_F(DetailedOrderTest, PosIdSharesTheMonitorsRow) {
  exec("INSERT INTO order_items (order_detail_id, order_number, menu_name, line_tax) VALUES (55, 2004, 'Monitor name', NULL)");
  CapturedOrder order = two_item_order(2004);
  order.items[0].orderdetailid = 55;
  order.items[1].orderdetailid = 55;  // the later line wins the shared row
  order.items[0].modifications.clear();
  order.items[1].modifications.clear();
  ASSERT_TRUE(save(order).ok());
  EXPECT_EQ(rows("SELECT order_detail_id, menu_name, source_sequence FROM order_items WHERE order_number = 2004"),
            (std::vector<std::vector<std::string>>{{"55", "Fried Rice", "2"}}));
}

TEST_F(DetailedOrderTest, FailedJournalInsertRollsTheWholeSaveBack) {
  exec("CREATE TRIGGER refuse_journal BEFORE INSERT ON order_sync_events FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'journal refused'");
  Status saved = save(two_item_order(2005), true);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().chain().find("journal refused"), std::string::npos) << saved.error().chain();
  for (const char* table : {"orders", "order_customers", "order_items", "menus", "menu_definitions"})
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
}

TEST_F(DetailedOrderTest, MissingOrderNumberWritesNothing) {
  RecordedErrors errors;
  CapturedOrder order = two_item_order(1);
  order.attrs["ordernumber"] = "n/a";
  ASSERT_TRUE(save(order).ok());
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"[PCAP] zarn_orders upsert skipped because ordernumber is missing"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), "0");
}

TEST_F(DetailedOrderTest, SyntheticIdOfAnotherOrderIsNotTakenOver) {
  CapturedOrder order = two_item_order(3001);
  order.items.resize(1);
  order.items[0].modifications.clear();
  const int32_t wanted = synthetic_order_detail_id(3001, order.items[0], 0);
  exec("INSERT INTO order_items (order_detail_id, order_number, menu_name) VALUES (" + std::to_string(wanted) +
       ", 3999, 'Line of another order')");
  RecordedErrors errors;
  ASSERT_TRUE(save(order).ok());
  ASSERT_TRUE(save(order).ok());
  EXPECT_EQ(scalar("SELECT CONCAT(order_number, ' ', menu_name) FROM order_items WHERE order_detail_id = " +
                   std::to_string(wanted)),
            "3999 Line of another order");
  auto mine = rows("SELECT order_detail_id FROM order_items WHERE order_number = 3001");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0][0], std::to_string(synthetic_order_detail_id(3001, order.items[0], 0, 1)));
  EXPECT_EQ(errors.count_containing("Synthetic order_detail_id " + std::to_string(wanted) + " of order 3001"), 2u);
}

}  // namespace
}  // namespace monitor
