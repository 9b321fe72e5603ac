// Catalog names (soup sizes, modifier names and their cache, menu names from history and catalog)
// and the catalog upsert from captured items.
#include <gtest/gtest.h>

#include "order_persistence/catalog_names.h"
#include "order_persistence/catalog_upsert.h"
#include "persist_test_support.h"
#include "support/clock/fake_clock.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::item;
using testing::modifier;
using testing::RecordedErrors;
using testing::TestPoolSlot;

TEST(SoupSizePrefix, Table) {
  struct Case {
    const char* name;
    const char* price;
    const char* want;
  };
  for (const Case& c : {
           Case{"Wonton Egg Drop Soup", "$5.25", "Sm Wonton Egg Drop Soup"},
           Case{"Wonton Egg Drop Soup", "$4.25", "Wonton Egg Drop Soup"},  // row 1 decides
           Case{"Hot & Sour Soup", "9.00", "Lg Hot & Sour Soup"},
           Case{"Chicken Rice Soup", "5.25", "Sm Chicken Rice Soup"},
           Case{"Chicken Corn Minced Soup", "6.25", "Sm Chicken Corn Minced Soup"},  // row 5, not row 7
           Case{"Chicken Corn Minced Soup", "5.25", "Chicken Corn Minced Soup"},
           Case{"Mixed Veg Tofu Soup", "10.50", "Lg Mixed Veg Tofu Soup"},
           Case{"LARGE wonton soup", "8.00", "Lg wonton soup"},
           Case{"Small Wonton Soup", "4.25", "Sm Wonton Soup"},
           Case{"Sm Wonton Soup", "4.25", "Sm Wonton Soup"},  // applying it again changes nothing
           Case{"Smallish Wonton Soup", "4.25", "Sm Smallish Wonton Soup"},
           Case{"Wonton Soup", "abc", "Wonton Soup"},
           Case{"  Egg Rolls ", "4.25", "Egg Rolls"},
           Case{"Seafood Soup", "9.25", "Seafood Soup"},
       }) {
    EXPECT_EQ(apply_soup_size_prefix(c.name, c.price), c.want) << c.name << " at " << c.price;
  }
}

TEST(ModifierCatalogName, Table) {
  const ModifierNameMap names{{1, " Onions "}, {2, "No onions"}, {3, "-"}, {4, "  "}, {5, "add onions"}, {6, "Nothing"}};
  struct Case {
    std::optional<int32_t> id;
    const char* code;
    const char* want;
  };
  for (const Case& c : {Case{1, "N", "No Onions"}, Case{2, "N", "No onions"}, Case{1, "n", "Onions"},
                        Case{1, "NN", "Onions"}, Case{1, "", "Onions"}, Case{3, "N", "xml text"},
                        Case{4, "A", "xml text"}, Case{5, "A", "add onions"}, Case{6, "N", "No Nothing"},
                        Case{1, "W", "Want Onions"}, Case{99, "N", "xml text"}, Case{std::nullopt, "N", "xml text"}}) {
    CapturedModifier entry = modifier(c.id, c.code, "xml text");
    apply_modifier_catalog_name(names, entry);
    EXPECT_EQ(entry.description, c.want) << (c.id ? *c.id : -1) << " " << c.code;
  }
  CapturedModifier entry = modifier(1, "N", "xml text");
  apply_modifier_catalog_name({}, entry);
  EXPECT_EQ(entry.description, "xml text");
}

class CatalogTest : public testing::MysqlDatabaseTest {
 protected:
  testing::TestSchema schema() const override { return testing::TestSchema::zarn_orders; }
  void exec(const std::string& sql) { ASSERT_TRUE(conn().execute(sql).ok()) << sql; }
  std::vector<std::string> row(const std::string& sql) {
    auto r = conn().query(sql);
    EXPECT_TRUE(r.ok()) << r.error().chain();
    std::vector<std::string> out;
    if (r && !r->empty())
      for (const auto& v : r->rows[0]) out.push_back(testing::cell_text(v));
    return out;
  }
};

CapturedItem numbered_row(int32_t definition, std::string name, std::string price = "3.00") {
  CapturedItem i = item(std::move(name), "1", std::move(price));
  i.menudefinitionid = definition;
  i.attrs["source"] = "putorderdetailxml";
  return i;
}

TEST_F(CatalogTest, MenuNameFromHistoryThenCatalogThenOwn) {
  // History of definition 900, oldest first; numbered-row rows and child rows are not consulted.
  exec("INSERT INTO order_items (order_detail_id, order_number, menu_definition_id, menu_name, raw_item_json, updated_at) VALUES "
       "(1, 1, 900, 'Pad See Ew', '{}', '2024-01-01 00:00:01'), (2, 1, 900, 'Pad Thai ', '{}', '2024-01-01 00:00:02'), "
       "(3, 1, 900, 'Pad Thai', '{}', '2024-01-01 00:00:03'), "
       "(4, 1, 900, 'From numbered row', '{\"attrs\":{\"source\":\"putorderdetailxml\"}}', '2024-01-01 00:00:09'), "
       "(5, 1, 900, 'MenuDefinition 900', '{}', '2024-01-01 00:00:09'), "
       "(6, 1, 901, 'A', '{}', '2024-01-01 00:00:01'), (7, 1, 901, 'B', '{}', '2024-01-01 00:00:02')");
  exec("INSERT INTO order_items (order_detail_id, order_number, parent_order_detail_id, menu_definition_id, menu_name) "
       "VALUES (8, 1, 1, 900, 'Child'), (9, 1, 1, 900, 'Child')");
  exec("INSERT INTO menus (menu_id, menu_name) VALUES (40, 'Wonton Soup'), (41, '')");
  exec("INSERT INTO menu_definitions (menu_definition_id, menu_id) VALUES (902, 40), (903, 41)");
  struct Case {
    CapturedItem line;
    const char* want;
  };
  CapturedItem not_numbered = item(" Wonton Soup ", "1", "4.25");
  not_numbered.menudefinitionid = 900;
  for (const Case& c : {Case{numbered_row(900, "MenuDefinition 900"), "Pad Thai"},
                        Case{numbered_row(901, "MenuDefinition 901"), "B"},
                        Case{numbered_row(902, "MenuDefinition 902", "8.00"), "Lg Wonton Soup"},
                        Case{numbered_row(903, "Own Name "), "Own Name"},
                        Case{numbered_row(904, "Own Name"), "Own Name"},
                        Case{not_numbered, "Sm Wonton Soup"}}) {
    auto name = resolve_menu_name(conn(), c.line);
    ASSERT_TRUE(name.ok()) << name.error().chain();
    EXPECT_EQ(*name, c.want);
  }
}

TEST_F(CatalogTest, ModifierNamesAreCachedFor300Seconds) {
  testing::FakeClock clock;
  ModifierNameCache cache(clock);
  exec("INSERT INTO modifiers (modifier_id, modifier_name) VALUES (1, 'Onions'), (2, NULL)");
  auto first = cache.names(conn());
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(**first, (ModifierNameMap{{1, "Onions"}}));
  exec("UPDATE modifiers SET modifier_name = 'Scallions' WHERE modifier_id = 1");
  clock.advance(299'500ms);
  EXPECT_EQ((**cache.names(conn())).at(1), "Onions");
  clock.advance(500ms);
  EXPECT_EQ((**cache.names(conn())).at(1), "Scallions");
  // A failed load keeps the old names and is tried again by the next order.
  exec("RENAME TABLE modifiers TO modifiers_away");
  clock.advance(300s);
  EXPECT_FALSE(cache.names(conn()).ok());
  exec("RENAME TABLE modifiers_away TO modifiers");
  exec("UPDATE modifiers SET modifier_name = 'Leeks' WHERE modifier_id = 1");
  EXPECT_EQ((**cache.names(conn())).at(1), "Leeks");
}

TEST_F(CatalogTest, PrePassRenamesAndTakesNoConnectionWhenNothingNeedsIt) {
  testing::FakeClock clock;
  ModifierNameCache cache(clock);
  exec("INSERT INTO modifiers (modifier_id, modifier_name) VALUES (12, 'Onions')");
  TestPoolSlot slot(db().url());
  CapturedOrder order;
  order.items.push_back(item("Hot and Sour Soup ", "1", "4.75"));
  order.items[0].modifications.push_back(modifier(12, "N", "NO ONION"));
  order.detail_modifications.push_back(modifier(12, "A", "ONION"));
  RecordedErrors errors;
  ASSERT_TRUE(resolve_catalog_names(slot.slot(), cache, order).ok());
  EXPECT_EQ(order.items[0].menuname, "Sm Hot and Sour Soup");
  EXPECT_EQ(order.items[0].modifications[0].description, "No Onions");
  EXPECT_EQ(order.detail_modifications[0].description, "Add Onions");

  // Nothing to look up: no connection is taken, so an unusable setting shows no message.
  TestPoolSlot nowhere("not a url");
  CapturedOrder plain;
  plain.items.push_back(item("Egg Roll", "1", "1.00"));
  ASSERT_TRUE(resolve_catalog_names(nowhere.slot(), cache, plain).ok());
  EXPECT_FALSE(nowhere.slot().has_pool());
  EXPECT_TRUE(errors.messages().empty());

  // A bad setting is recorded and the save goes on; an unreachable server is handed back.
  ASSERT_TRUE(resolve_catalog_names(nowhere.slot(), cache, order).ok());
  EXPECT_EQ(errors.count_containing("[PCAP] Catalog-name resolution could not connect to zarn_orders: "), 1u);
  TestPoolSlot down("mysql://u:p@127.0.0.1:1/db?connect_timeout=2");
  EXPECT_FALSE(resolve_catalog_names(down.slot(), cache, order).ok());
  EXPECT_EQ(errors.messages().size(), 1u);
}

TEST_F(CatalogTest, CatalogUpsertFromItems) {
  exec("INSERT INTO menus (menu_id, menu_name, menu_web_name) VALUES (41, 'Old', 'Old web')");
  exec("INSERT INTO menu_definitions (menu_definition_id, menu_id, definition_price) VALUES (900, 40, 1)");
  CapturedItem none = item("Nothing", "1", "1.00");
  ASSERT_TRUE(upsert_catalog_from_item(conn(), none).ok());

  CapturedItem menu_only = item("Fried Rice", "1", "1.00");
  menu_only.menuid = 41;
  menu_only.attrs = {{"menuwebname", " "}, {"displayname", " Fried Rice "}, {"menutype", "R"}};
  ASSERT_TRUE(upsert_catalog_from_item(conn(), menu_only).ok());
  EXPECT_EQ(row("SELECT menu_name, menu_web_name, menu_type_code, COALESCE(is_deleted, 'NULL') FROM menus WHERE menu_id = 41"),
            (std::vector<std::string>{"Fried Rice", "Fried Rice", "R", "NULL"}));
  menu_only.attrs.clear();  // no web name at all: NULL replaces the stored one
  ASSERT_TRUE(upsert_catalog_from_item(conn(), menu_only).ok());
  EXPECT_EQ(row("SELECT COALESCE(menu_web_name, 'NULL') FROM menus WHERE menu_id = 41"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(row("SELECT COUNT(*) FROM menu_definitions"), std::vector<std::string>{"1"});

  struct Case {
    const char* price;
    const char* stored;
  };
  for (const Case& c : {Case{"$1,250.00", "1250"}, Case{"abc", "NULL"}}) {
    CapturedItem definition_only = item("Thing", "1", c.price);
    definition_only.menudefinitionid = 900;
    definition_only.attrs = {{"isdisabled", "N"}};
    ASSERT_TRUE(upsert_catalog_from_item(conn(), definition_only).ok());
    EXPECT_EQ(row("SELECT menu_id, COALESCE(definition_price, 'NULL'), is_disabled FROM menu_definitions WHERE menu_definition_id = 900"),
              (std::vector<std::string>{"40", c.stored, "N"}));
  }
}

}  // namespace
}  // namespace monitor
