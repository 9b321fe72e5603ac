// The menu catalog sync from the POS double into the test MariaDB.
#include "monitor/menu_catalog.h"

#include <gtest/gtest.h>

#include "mirror_fixture.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::PosMenu;
using testing::PosMenuDefinition;

using MenuCatalogTest = testing::MirrorTest;

TEST(MenuCatalogName, WebNameThenMenuNameThenThePlaceholder) {
  EXPECT_EQ(menu_catalog_name(1234, "  Web  ", "Menu"), "Web");
  EXPECT_EQ(menu_catalog_name(1234, "   ", " Menu "), "Menu");
  EXPECT_EQ(menu_catalog_name(1234, "", " "), "MenuDefinition 1234");
}

TEST_F(MenuCatalogTest, CopiesTheNewestDefinitionsAndMenus) {
  pos().definitions = {
      {10, 1, 1, 12.5, "N", "N"},
      {10, 2, 5, 12.5},            // newer row of definition 10: its menu is 2
      {11, 2, 1},                  // price NULL: 0
      {12, std::nullopt, 1, 3.0},  // no menu id: skipped
      {13, 3, 1, 1.0},             // no Menu row
  };
  pos().menus = {{1, 1, "Old", "Old"}, {2, 1, "", "Noodles"}, {2, 4, "  ", " "}};
  ASSERT_TRUE(sync_menu_catalog(pos_, *orders_pool_).ok());

  EXPECT_EQ(row("SELECT menu_id, definition_price, is_disabled FROM menu_definitions WHERE menu_definition_id = 10"),
            (std::vector<std::string>{"2", "12.5", "NULL"}));
  EXPECT_EQ(value("SELECT definition_price FROM menu_definitions WHERE menu_definition_id = 11"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM menu_definitions WHERE menu_definition_id = 12"), 0);
  // Menu 2's newest Menu row has blank names: named by the higher of its two definitions.
  EXPECT_EQ(row("SELECT menu_name, menu_web_name, menu_name_foreign, is_deleted FROM menus WHERE menu_id = 2"),
            (std::vector<std::string>{"MenuDefinition 11", "MenuDefinition 11", "NULL", "NULL"}));
  EXPECT_EQ(value("SELECT menu_name FROM menus WHERE menu_id = 3"), "MenuDefinition 13");
  EXPECT_EQ(count("SELECT COUNT(*) FROM menus"), 2);
}

TEST_F(MenuCatalogTest, WritesLargeCatalogsInBatches) {
  for (int i = 1; i <= 401; ++i) {
    pos().definitions.push_back({i, 1000 + i, 1, 1.0});
    pos().menus.push_back({1000 + i, 1, "Item " + std::to_string(i)});
  }
  ASSERT_TRUE(sync_menu_catalog(pos_, *orders_pool_).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM menus"), 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM menu_definitions"), 401);
  EXPECT_EQ(value("SELECT menu_name FROM menus WHERE menu_id = 1401"), "Item 401");
}

TEST_F(MenuCatalogTest, ReplacesPlaceholderItemNamesOnly) {
  pos().definitions = {{55, 5, 1}};
  pos().menus = {{5, 1, "Spring Roll"}};
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{
           {1, "Carryout item 7"}, {2, "MenuDefinition 1234"}, {3, ""}, {4, nullptr}, {5, "House Special"}}) {
    ASSERT_TRUE(conn()
                    .execute("INSERT INTO order_items (order_detail_id, order_number, menu_definition_id, menu_name) "
                             "VALUES (?, 1, 55, ?)",
                             {id, name ? SqlValue(name) : SqlValue::null()})
                    .ok());
  }
  ASSERT_TRUE(sync_menu_catalog(pos_, *orders_pool_).ok());
  SqlRows names = rows("SELECT menu_name, menu_id FROM order_items ORDER BY order_detail_id");
  std::vector<std::string> got;
  for (const auto& r : names.rows) got.push_back(testing::cell_text(r[0]) + "/" + testing::cell_text(r[1]));
  EXPECT_EQ(got, (std::vector<std::string>{"Spring Roll/5", "Spring Roll/5", "Spring Roll/5", "Spring Roll/5",
                                           "House Special/NULL"}));
}

TEST_F(MenuCatalogTest, AFailingMenusStatementStopsTheSync) {
  pos().definitions = {{55, 5, 1}};
  pos().menus = {{5, 1, "Spring Roll"}};
  ASSERT_TRUE(conn()
                  .execute("INSERT INTO order_items (order_detail_id, order_number, menu_definition_id, menu_name) "
                           "VALUES (1, 1, 55, 'MenuDefinition 55')")
                  .ok());
  ASSERT_TRUE(conn()
                  .execute("CREATE TRIGGER refuse_menus BEFORE INSERT ON menus FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no menus today'")
                  .ok());
  Status s = sync_menu_catalog(pos_, *orders_pool_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "failed to sync zarn_orders.menus catalog");
  EXPECT_EQ(count("SELECT COUNT(*) FROM menu_definitions"), 0);
  EXPECT_EQ(value("SELECT menu_name FROM order_items"), "MenuDefinition 55");
}

TEST_F(MenuCatalogTest, ReadFailuresAndOddValues) {
  pos().definitions = {{55, 5, 1}};
  pos_.fail_statement(1);
  Status failed = sync_menu_catalog(pos_, *orders_pool_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(),
            "failed to fetch MenuDefinition/Menu catalog: MSSQL query failed: "
            "Communication link failure");
  pos_.set_rows_hook([](const testing::PosCall&, std::vector<MssqlRow>& rows) { rows[0].cells[6] = std::int64_t{1}; });
  Status odd = sync_menu_catalog(pos_, *orders_pool_);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().display(), "column 6: the value is not text");
  EXPECT_EQ(count("SELECT COUNT(*) FROM menus"), 0);
}

}  // namespace
}  // namespace monitor
