#include "delivery_parser/attribute_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "order_records/captured_text.h"

namespace monitor {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct AttributeCase {
  const char* name;
  std::string text;
  Pairs expected;  // the whole map
};

TEST(ParseAttributes, Table) {
  const std::vector<AttributeCase> cases = {
      {"names normalise", R"(OrderTypeCode="1" order_type-code='2' pos:ORDER_TYPE_CODE="3")",
       {{"ordertypecode", "3"}}},
      {"names differing in case: later wins", R"(Menu="1" MENU="2")", {{"menu", "2"}}},
      {"unquoted skipped, later still read", R"(a=1 b="2" / stray words c='3')", {{"b", "2"}, {"c", "3"}}},
      {"quotes of the other kind inside", R"(a="it's" b='say "hi"')", {{"a", "it's"}, {"b", "say \"hi\""}}},
      {"entities decoded once", R"(a="Tom &amp;amp; Jerry" b="&lt;b&gt;" c="&#39;x&quot;" d="&apos;")",
       {{"a", "Tom &amp; Jerry"}, {"b", "<b>"}, {"c", "&#39;x\""}, {"d", "'"}}},
      {"values keep blanks", R"(menuname="  Egg Roll  ")", {{"menuname", "  Egg Roll  "}}},
      {"empty value", R"(a="")", {{"a", ""}}},
      {"white space around =", "a \t=\n 'x'", {{"a", "x"}}},
      {"ideographic space around =", "a\u3000=\u3000\"x\"", {{"a", "x"}}},
      {"no-break space around =", "a\u00A0=\u00A0\"x\"", {{"a", "x"}}},
      {"NUL and form feed inside a name join it", std::string("men\0u\fname=\"Soup\"", 17), {{"menuname", "Soup"}}},
      {"unicode word characters in names", "caf\u00e9_\u0661=\"1\"", {{"caf\u00e9\u0661", "1"}}},
      {"name may not start with a digit or non-ASCII", "1a=\"1\" \u00e9b=\"2\"", {{"a", "1"}, {"b", "2"}}},
      {"name ending in ':' is empty", R"(x:="v")", {{"", "v"}}},
      {"dots and colons in names", R"(a.b:c.d="1")", {{"c.d", "1"}}},
      {"unterminated quote swallows nothing", R"(a="open b='1')", {{"b", "1"}}},
      {"nothing", "just text > / <", {}},
  };
  for (const auto& c : cases) {
    AttributeMap map = parse_attributes(c.text);
    AttributeMap expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(map, expected) << c.name;
    // The list reading finds the map's value for every name, and holds no other name.
    AttributeList list;
    collect_attribute_list(list, sanitize_captured_text(c.text));
    for (const auto& [name, value] : map) {
      const std::string* found = find_attribute(list, name);
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(*found, value) << c.name;
    }
    for (const auto& [name, value] : list) EXPECT_TRUE(map.count(name)) << c.name;
  }
}

TEST(NormalizeAttributeName, NamespaceCaseAndSeparators) {
  EXPECT_EQ(normalize_attribute_name("a:b:Menu_Def-ID"), "menudefid");
  EXPECT_EQ(normalize_attribute_name("\u00c9Name"), "\u00c9name");  // only ASCII lowered
}

TEST(FirstAttribute, SkipsBlankCandidatesAndTrims) {
  AttributeMap map{{"ordernumber", "  "}, {"displayordernumber", " 12 "}, {"x", "\u3000"}};
  EXPECT_EQ(first_attribute(map, {"ordernumber", "displayordernumber"}), "12");
  EXPECT_EQ(first_attribute(map, {"missing", "x"}), std::nullopt);
  EXPECT_EQ(first_attribute(AttributeMap{}, {"x"}), std::nullopt);
}

TEST(HasDeliveryMarker, Table) {
  struct Case {
    Pairs attrs;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{{"ordertypecode", " 21 "}}, true},
      {{{"ordertypecode", "+7"}}, true},
      {{{"ordertypecode", "007"}}, true},
      {{{"ordertypecode", "2"}}, true},
      {{{"ordertypecode", "22"}, {"ordertypename", "Delivery"}}, false},
      {{{"ordertypecode", "3"}, {"ordertypename", "Delivery"}}, false},
      {{{"ordertypecode", "0"}, {"ordertype", "delivery"}}, false},
      {{{"ordertypecode", ""}, {"ordertypename", "Delivery"}}, true},
      {{{"ordertypecode", "abc"}, {"ordertypename", "Delivery"}}, true},
      {{{"ordertypecode", "2.0"}, {"ordertypename", "x"}}, false},
      {{{"ordertypecode", "-2"}, {"ordertype", "DELIVERY"}}, true},
      {{{"ordertypecode", "70000"}, {"ordertypename", "Delivery"}}, true},
      {{{"ordertypecode", "+"}}, false},
      {{{"ordertypelabel", "Web DELIVERY"}}, true},
      {{{"ordertypename", ""}, {"ordertype", "Delivery"}}, true},
      {{{"ordertypename", "Carry-out"}}, false},
      {{{"menuname", "Delivery charge"}}, false},
      {{}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(has_delivery_marker(AttributeMap(cases[i].attrs.begin(), cases[i].attrs.end())), cases[i].expected)
        << "case " << i;
}

}  // namespace
}  // namespace monitor
