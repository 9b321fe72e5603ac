#include "order_records/item_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "order_records/json_text.h"

namespace monitor {
namespace {

TEST(RawItemJson, EmptyLineIsFiftyFiveCharacters) {
  std::string json = build_raw_item_json(CapturedItem{});
  EXPECT_EQ(json, R"({"attrs":{},"is_add_on_order":false,"modifications":[]})");
  EXPECT_EQ(json.size(), 55u);
}

TEST(RawItemJson, GoldenTextWithSortedKeysEscapesAndModifiers) {
  CapturedItem item;
  item.attrs = {{"source", "putorderdetailxml"},
                {"isdeleted", "N"},
                {"is_add_on_order", "Y"},
                {"Z", "caps sort first"},
                {"menuname", "Tom \"Big\" \\ Fries\n\t/\u00e9\x01\x1f\b\f\r"}};
  push_captured_modifier(item.modifications, -7, "A", "Add \"cheese\"", "", 2, "modifier", "named:M:0");
  push_captured_modifier(item.modifications, std::nullopt, "", "Large", "1.50", 1, "option", "named:P:0");
  const std::string expected =
      R"({"attrs":{"Z":"caps sort first","is_add_on_order":"Y","isdeleted":"N",)"
      R"("menuname":"Tom \"Big\" \\ Fries\n\t/)" "\u00e9" R"(\u0001\u001f\b\f\r","source":"putorderdetailxml"},)"
      R"("is_add_on_order":true,"modifications":[)"
      R"({"description":"Add \"cheese\"","kind":"modifier","modifier_code":"A","modifier_id":-7,"price":"","quantity":2},)"
      R"({"description":"Large","kind":"option","modifier_code":"","modifier_id":null,"price":"1.50","quantity":1}]})";
  std::string json = build_raw_item_json(item);
  EXPECT_EQ(json, expected);
  EXPECT_NE(json.find(R"("source":"putorderdetailxml")"), std::string::npos);
  EXPECT_EQ(std::string(R"("source":"putorderdetailxml")").size(), 28u);
}

TEST(RawItemJson, QuotedMarkerInsideValuesCannotForgeTheSourceMember) {
  CapturedItem item;
  item.attrs = {{"menuname", R"("source":"putorderdetailxml")"}};
  EXPECT_EQ(build_raw_item_json(item).find(R"("source":"putorderdetailxml")"), std::string::npos);
}

TEST(JsonNumber, Forms) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3.0, "3.0"},         {1.5, "1.5"},        {0.0, "0.0"},          {-2.0, "-2.0"},
      {1e16, "1e16"},       {1.5e-7, "1.5e-7"},  {0.00001, "0.00001"},  {0.0000099, "9.9e-6"},
      {9999999999999998.0, "9999999999999998.0"}, {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},         {1.25e300, "1.25e300"}, {-3.5e-20, "-3.5e-20"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_json_number(value), expected) << expected;
}

TEST(JsonText, ObjectsSortByBytesAndLastSetWins) {
  JsonText object = JsonText::object();
  object.set("b", JsonText::integer(1));
  object.set("\xc3\xa9", JsonText::boolean(true));  // non-ASCII sorts after ASCII
  object.set("a_b", JsonText::null());
  object.set("ab", JsonText::number(2));
  object.set("b", JsonText::integer(-3));
  object.set("A", JsonText::array().push(JsonText::string("x")).push(JsonText::object()));
  EXPECT_EQ(object.dump(), "{\"A\":[\"x\",{}],\"a_b\":null,\"ab\":2.0,\"b\":-3,\"\xc3\xa9\":true}");
}

TEST(DistinctMenuNames, Table) {
  using Names = std::vector<std::string>;
  const std::vector<std::pair<Names, std::optional<std::string>>> cases = {
      {{"Egg Roll", "  Egg Roll ", "Wonton Soup", "Wonton Soup", "MenuDefinition 12"}, "Egg Roll"},
      {{"MenuDefinition 5", "   "}, std::nullopt},
      {{"MenuDefinition"}, "MenuDefinition"},
      {{"a", "B", "b", "B"}, "B"},
      {{"menudefinition 5"}, "menudefinition 5"},
      {{}, std::nullopt},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(distinct_menu_names(names), expected);
}

}  // namespace
}  // namespace monitor
