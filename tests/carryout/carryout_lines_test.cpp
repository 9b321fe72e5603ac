#include "carryout/carryout_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor {
namespace {

CarryoutRow row(FieldMap fields, std::vector<CarryoutPart> parts = {}) { return CarryoutRow{std::move(fields), std::move(parts)}; }

TEST(IsLiveDetailRow, DeletedMarkersAreExact) {
  for (const char* deleted : {"1", "y", "Y"}) EXPECT_FALSE(is_live_detail_row(row({{"12", deleted}}))) << deleted;
  for (const char* live : {"N", "0", "YES", "11", ""}) EXPECT_TRUE(is_live_detail_row(row({{"12", live}}))) << live;
  EXPECT_TRUE(is_live_detail_row(row({{"1", "1"}})));
}

TEST(ItemAttributesFromFields, NamesDefaultsAndKey) {
  CapturedItem a = item_attributes_from_fields(row({{"1", "5"}, {"6", ""}, {"7", "2.50"}, {"15", "0.20"}}), 2, "77");
  EXPECT_EQ(a.menuname, "Carryout item 3");
  EXPECT_EQ(a.quantity, "1");
  EXPECT_EQ(a.price, "2.50");
  EXPECT_EQ(a.total_price, "2.50");
  EXPECT_EQ(a.orderdetailid, 5);
  EXPECT_EQ(a.menudefinitionid, std::nullopt);
  EXPECT_EQ(a.line_key, "vimo|77|2|5||1|2.50");
  EXPECT_EQ(a.attrs, (AttributeMap{{"1", "5"}, {"6", ""}, {"7", "2.50"}, {"15", "0.20"}, {"tax", "0.20"},
                                   {"source", "putorderdetailxml"}, {"quantity", "1"}, {"price", "2.50"},
                                   {"total", "2.50"}}));

  CapturedItem b = item_attributes_from_fields(
      row({{"2", "0507"}, {"6", "3"}, {"19", "9.00"}, {"20", "1"}, {"12", "N"}, {"source", "x"}}), 0, "1");
  EXPECT_EQ(b.menuname, "MenuDefinition 507");
  EXPECT_EQ(b.menudefinitionid, 507);
  EXPECT_EQ(b.quantity, "3");
  EXPECT_EQ(b.price, "");
  EXPECT_EQ(b.total_price, "9.00");
  EXPECT_EQ(b.line_key, "vimo|1|0||0507|3|");
  EXPECT_EQ(b.attrs.at("menudefinitionid"), "0507");
  EXPECT_EQ(b.attrs.at("discountamount"), "1");
  EXPECT_EQ(b.attrs.at("isdeleted"), "N");
  EXPECT_EQ(b.attrs.at("source"), "putorderdetailxml");
  EXPECT_FALSE(b.attrs.contains("tax"));
  EXPECT_FALSE(b.optionlevel.has_value());
}

TEST(ItemAttributesFromFields, IdsAreExactOrAbsent) {
  CapturedItem a = item_attributes_from_fields(row({{"1", "12.5"}, {"2", "1e3"}}), 0, "1");
  EXPECT_EQ(a.orderdetailid, std::nullopt);
  EXPECT_EQ(a.menudefinitionid, std::nullopt);
  EXPECT_EQ(a.menuname, "Carryout item 1");  // not "MenuDefinition 1000"
  CapturedItem b = item_attributes_from_fields(row({{"1", "99999999999"}, {"2", "-7"}}), 0, "1");
  EXPECT_EQ(b.orderdetailid, std::nullopt);
  EXPECT_EQ(b.menudefinitionid, -7);
}

TEST(ItemAttributesFromFields, PartsBecomeEntriesKeyedByTheirPositionInTheList) {
  CapturedItem item = item_attributes_from_fields(
      row({{"1", "1"}}, {{"M", {{"2", "Salt"}}}, {"P", {{"4", "w"}}}, {"M", {{"1", "4"}}}}), 0, "1");
  ASSERT_EQ(item.modifications.size(), 3u);
  EXPECT_EQ(item.modifications[0].source_key, "vimo:M:0");
  EXPECT_EQ(item.modifications[1].source_key, "vimo:P:1");
  EXPECT_EQ(item.modifications[2].source_key, "vimo:M:2");
}

TEST(VimoRowToModifier, Table) {
  struct Case {
    const char* name;
    CarryoutPart part;
    std::vector<CapturedModifier> expected;
  };
  const std::vector<Case> cases = {
      {"option code word", {"P", {{"4", " n "}}}, {{std::nullopt, "N", "No", "", 1, "option", "vimo:P:4"}}},
      {"option text", {"P", {{"4", "Extra"}, {"6", "+3"}, {"7", "1.00"}}},
       {{std::nullopt, "", "Extra", "1.00", 3, "option", "vimo:P:4"}}},
      {"option named by menu definition", {"P", {{"4", " "}, {"2", "88"}}},
       {{std::nullopt, "", "MenuDefinition 88", "", 1, "option", "vimo:P:4"}}},
      {"option names nothing", {"P", {{"6", "2"}}}, {}},
      {"option quantity 0", {"P", {{"4", "A"}, {"6", "0"}}}, {{std::nullopt, "A", "Add", "", 1, "option", "vimo:P:4"}}},
      {"option quantity -2", {"P", {{"4", "L"}, {"6", "-2"}}}, {{std::nullopt, "L", "Less", "", 1, "option", "vimo:P:4"}}},
      {"option quantity word", {"P", {{"4", "m"}, {"6", "two"}}}, {{std::nullopt, "M", "More", "", 1, "option", "vimo:P:4"}}},
      {"option quantity too large", {"P", {{"4", "W"}, {"6", "4294967296"}}},
       {{std::nullopt, "W", "Want", "", 1, "option", "vimo:P:4"}}},
      {"modifier id only", {"M", {{"1", "17"}}}, {{17, "", "Modifier", "", 1, "modifier", "vimo:M:4"}}},
      {"modifier letter id", {"M", {{"1", "x"}, {"2", "Onion"}, {"3", "$0"}}},
       {{std::nullopt, "", "Onion", "", 1, "modifier", "vimo:M:4"}}},
      {"modifier code keeps its letter as text", {"M", {{"2", "a"}, {"3", "0.50"}}},
       {{std::nullopt, "A", "a", "0.50", 1, "modifier", "vimo:M:4"}}},
      {"modifier price of letters stays", {"M", {{"2", "Sauce [M#2]"}, {"3", "abc"}}},
       {{std::nullopt, "", "Sauce", "abc", 1, "modifier", "vimo:M:4"}}},
      {"modifier zero price", {"M", {{"2", "Ham"}, {"3", "0.00"}}}, {{std::nullopt, "", "Ham", "", 1, "modifier", "vimo:M:4"}}},
      {"modifier names nothing", {"M", {{"1", " "}, {"3", "1"}}}, {}},
      {"modifier cleaned to nothing", {"M", {{"2", "::"}}}, {}},
      {"lower-case kind is a modifier", {"p", {{"1", "3"}}}, {{3, "", "Modifier", "", 1, "modifier", "vimo:M:4"}}},
  };
  for (const auto& c : cases) {
    std::vector<CapturedModifier> list;
    vimo_row_to_modifier(list, c.part, 4);
    EXPECT_EQ(list, c.expected) << c.name;
  }
}

TEST(ModifierPrefixCode, OneLetterOfFive) {
  EXPECT_EQ(modifier_prefix_code(" w\u3000"), "W");
  for (const char* none : {"", "B", "AA", "No", "\u00e1"}) EXPECT_EQ(modifier_prefix_code(none), "") << none;
}

}  // namespace
}  // namespace monitor
