#include "pos_capture/order_document_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pos_capture/order_patterns.h"

#include <re2/re2.h>

namespace monitor {
namespace {

std::vector<std::string> line_keys(const CapturedOrder& order) {
  std::vector<std::string> keys;
  for (const auto& item : order.items) keys.push_back(item.line_key);
  return keys;
}

std::string doc(std::string summary, std::string items = "") {
  return "<order>" + summary + items + "</order>";
}

TEST(ParseOrderDocuments, DocumentsAndSummaries) {
  const std::string text = doc(R"(<summary ordernumber="1"/>)") + " junk <order><item menuname='x'></item></order> " +
                           doc("<Summary OrderNumber='3'><summary ordernumber='4'/>") +
                           "<order><item menuname='a'></item><summary ordernumber='5'></order>" +
                           "<orders><summary ordernumber='6'/></orders><order><summary ordernumber='7'/>";
  auto orders = parse_order_documents(text);
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].attrs.at("ordernumber"), "1");
  EXPECT_EQ(orders[1].attrs.at("ordernumber"), "3");  // only the first summary counts
  EXPECT_EQ(orders[2].attrs.at("ordernumber"), "5");  // a summary after the items is found
  EXPECT_EQ(orders[2].items.size(), 1u);
  for (const auto& order : orders) EXPECT_TRUE(order.detail_modifications.empty());
}

TEST(ParseOrderDocuments, NestedDocumentEndsTheOuterOne) {
  auto orders = parse_order_documents("<order><summary a='outer'/><order><summary a='inner'/></order></order>");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].attrs.at("a"), "outer");
}

TEST(ParseOrderDocuments, OrderTypeLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(ordertypecode="2" ordertypename="Carry-out")", "Delivery"},
      {R"(ordertypecode=" 0 ")", "Dine-in"},
      {R"(ordertypecode="61")", "Gift Certificate"},
      {R"(ordertypecode="41")", "Cust Paid Wait C/O"},
      {R"(ordertypecode="02" ordertypename="Given")", "Given"},
      {R"(ordertypecode="3" ordertypename="Given")", "Given"},
      {R"(ordertypecode="+2" ordertypename="Given")", "Given"},
      {R"(ordertypecode="011")", "(none)"},
  };
  for (const auto& [attrs, expected] : cases) {
    auto orders = parse_order_documents(doc("<summary " + attrs + "/>"));
    ASSERT_EQ(orders.size(), 1u);
    auto it = orders[0].attrs.find("ordertypename");
    EXPECT_EQ(it == orders[0].attrs.end() ? "(none)" : it->second, expected) << attrs;
  }
}

TEST(ParseOrderDocuments, ItemsSkippedNumberedAndKeyed) {
  const std::string items =
      R"(<item menuname="Gone" isdeleted="Y"></item>)"
      R"(<item menuname="  "></item>)"
      R"(<item menuname=" Egg Roll " orderdetailid="0012" menudefinitionid="507" odtimestamp="t1" price="1.50" total="" subtotal="5.00" isdeleted=" Y"></item>)"
      R"(<item MenuName="Soup" quantity="" subtotal="5.00" menuid="abc" optionlevel="40000" isdeleted="Yes"></item>)"
      R"(<item menu_name="Tea" optionlevel="12" isdeleted="y"></item>)"
      R"(<item menuname="Rice" optionlevel="-32768" isdeleted="N"></item>)";
  auto orders = parse_order_documents(doc("<summary/>", items));
  ASSERT_EQ(orders.size(), 1u);
  const auto& got = orders[0].items;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(line_keys(orders[0]),
            (std::vector<std::string>{"2|0012|507|t1| Egg Roll |1|1.50", "3||||Soup||", "5||||Rice|1|"}));
  EXPECT_EQ(got[0].menuname, " Egg Roll ");
  EXPECT_EQ(got[0].quantity, "1");
  EXPECT_EQ(got[0].total_price, "");  // an empty total still wins over subtotal
  EXPECT_EQ(got[0].orderdetailid, 12);
  EXPECT_EQ(got[0].menudefinitionid, 507);
  EXPECT_EQ(got[0].odtimestamp, "t1");
  EXPECT_EQ(got[1].quantity, "");
  EXPECT_EQ(got[1].total_price, "5.00");
  EXPECT_EQ(got[1].menuid, std::nullopt);
  EXPECT_EQ(got[1].optionlevel, std::nullopt);
  EXPECT_EQ(got[2].optionlevel, -32768);
  EXPECT_EQ(got[2].attrs.at("isdeleted"), "N");
}

TEST(ParseOrderDocuments, ItemLineKeyUsesTheTextsAsWritten) {
  // The key of a menu name containing a vertical bar; the values are not trimmed.
  auto orders = parse_order_documents(doc("<summary/>", R"(<item menuname="A|B" quantity=" 2 " price="$1"></item>)"));
  ASSERT_EQ(orders[0].items.size(), 1u);
  EXPECT_EQ(orders[0].items[0].line_key, "0||||A|B| 2 |$1");
}

TEST(ParseOrderDocuments, ModifiersAndOptions) {
  const std::string body =
      R"(<option displayname="Large" addonprice="0" price="1.25"/>)"
      R"(<modifier modifierid="9" modifiercontent="a" modifiercontents="Extra cheese" modifierprice=" 1.50 "/>)"
      R"(<modifier modifiercontent="Add" modifierprice="0.00"/>)"
      R"(<modifier/>)"
      R"(<modifier modifiercontents="  " modifiercontent=" n " modifierprice="$0"/>)"
      R"(<option displayname="Both zero" addonprice="0" price="-0"/>)"
      R"(<modifier modifiercontents="Same"/><modifier modifiercontents="Same" modifierprice="1e0"/>)"
      R"(<option displayname="[M#4]"/><option displayname="Sauce:" price="nan"/>)"
      R"(<modifier modifierid="x" modifiercontent="W" modifierprice="-0"/>)";
  auto orders = parse_order_documents(doc("<summary/>", "<item menuname='Burger'>" + body + "</item>"));
  ASSERT_EQ(orders.size(), 1u);
  ASSERT_EQ(orders[0].items.size(), 1u);
  const std::vector<CapturedModifier> expected = {
      {9, "A", "Extra cheese", "1.50", 1, "modifier", "named:M:0"},
      {std::nullopt, "", "Add", "", 1, "modifier", "named:M:1"},
      {std::nullopt, "N", "n", "$0", 1, "modifier", "named:M:3"},
      {std::nullopt, "", "Same", "", 1, "modifier", "named:M:4"},
      {std::nullopt, "", "Same", "1e0", 1, "modifier", "named:M:5"},
      {std::nullopt, "W", "W", "", 1, "modifier", "named:M:6"},
      {std::nullopt, "", "Large", "1.25", 1, "option", "named:P:0"},
      {std::nullopt, "", "Both zero", "", 1, "option", "named:P:1"},
      {std::nullopt, "", "Sauce", "nan", 1, "option", "named:P:3"},
  };
  EXPECT_EQ(orders[0].items[0].modifications, expected);
}

TEST(ParseOrderDocuments, SelfClosingItemIsAnItemWithoutChildren) {
  auto orders = parse_order_documents(
      doc("<summary/>", "<Item MenuName='A' quantity='2' />"
                        "<modifier modifiercontents='M'/><item menuname='B'><modifier modifiercontents='N'/></item>"
                        "<item menuname='C'/>"));
  ASSERT_EQ(orders.size(), 1u);
  ASSERT_EQ(orders[0].items.size(), 3u);
  EXPECT_EQ(orders[0].items[0].menuname, "A");
  EXPECT_EQ(orders[0].items[0].quantity, "2");
  EXPECT_TRUE(orders[0].items[0].modifications.empty());  // the stray modifier belongs to no item
  EXPECT_EQ(orders[0].items[1].menuname, "B");
  ASSERT_EQ(orders[0].items[1].modifications.size(), 1u);
  EXPECT_EQ(orders[0].items[1].modifications[0].description, "N");
  EXPECT_EQ(orders[0].items[2].menuname, "C");
  EXPECT_EQ(line_keys(orders[0]), (std::vector<std::string>{"0||||A|2|", "1||||B|1|", "2||||C|1|"}));
}

// Ids are never rounded or clamped into another id: a fraction or an out-of-range number is absent.
TEST(ParseOrderDocuments, IdsAreExactOrAbsent) {
  auto orders = parse_order_documents(doc(
      "<summary/>",
      "<item menuname='A' orderdetailid='12.5' menudefinitionid='99999999999' menuid='$1,040' optionlevel='2.5'>"
      "<modifier modifierid='7.5' modifiercontents='x'/><modifier modifierid='2147483647' modifiercontents='y'/></item>"));
  ASSERT_EQ(orders[0].items.size(), 1u);
  const CapturedItem& line = orders[0].items[0];
  EXPECT_EQ(line.orderdetailid, std::nullopt);
  EXPECT_EQ(line.menudefinitionid, std::nullopt);
  EXPECT_EQ(line.menuid, 1040);
  EXPECT_EQ(line.optionlevel, 3);  // not an identity: read as before
  EXPECT_EQ(line.attrs.at("orderdetailid"), "12.5");  // kept as written for the saver's refusal
  ASSERT_EQ(line.modifications.size(), 2u);
  EXPECT_EQ(line.modifications[0].modifier_id, std::nullopt);
  EXPECT_EQ(line.modifications[1].modifier_id, 2147483647);
}

TEST(ParseOrderDocuments, NulsBetweenLettersAreIgnored) {
  std::string text = doc("<summary ordernumber='9'/>", "<item menuname='Tea'></item>"), spaced;
  for (char c : text) {
    spaced += c;
    spaced += '\0';
  }
  auto orders = parse_order_documents(spaced);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].attrs.at("ordernumber"), "9");
  EXPECT_EQ(orders[0].items.at(0).menuname, "Tea");
}

TEST(ParseOrderDocuments, CleansAttributeTextsAndReadsWithinItsBounds) {
  const std::string junk = doc("<summary ordernumber='1' note='\x01\xff'/>",
                               "<item menuname=\"j\x7f\" quantity='2'><modifier modifiercontent='A'/></item>");
  // Attribute texts are cleaned of controls and stray bytes.
  auto cleaned = parse_order_documents(junk);
  EXPECT_EQ(cleaned[0].attrs.at("note"), "");
  EXPECT_EQ(cleaned[0].items[0].menuname, "j");

  // Bounded: the first lines and, within a line, the first entries (modifiers before options).
  const std::string big = doc("<summary ordernumber='9'/>",
                              "<item menuname='-' isdeleted='Y'></item>"
                              "<item menuname='a'><modifier modifiercontent='A'/><modifier modifiercontent=' '/>"
                              "<modifier modifiercontent='N'/><option displayname='o'/></item>"
                              "<item menuname='b'><option displayname='p'/><option displayname='q'/></item>"
                              "<item menuname='c'></item>");
  std::vector<CapturedOrder> cut = parse_order_documents(big);
  cut[0].items.resize(2);
  for (CapturedItem& line : cut[0].items) line.modifications.resize(std::min<size_t>(line.modifications.size(), 2));
  EXPECT_EQ(parse_order_documents(big, 2, 2), cut);
  EXPECT_EQ(cut[0].items[0].modifications[1].description, "N");
}

TEST(OrderPatterns, UnicodeBoundariesAndCaseFolding) {
  struct Case {
    const char* name;
    std::string text;
    size_t documents;
  };
  const std::vector<Case> cases = {
      {"letter after the name", "<order\u00e9 x></order>", 0},
      {"combining mark after the name", "<order\u0301></order>", 0},
      {"circled letter is alphabetic", "<order\u24b6></order>", 0},
      {"digit after the name", "<order1></order>", 0},
      {"underscore after the name", "<order_x></order>", 0},
      {"no-break space after the name", "<order\u00a0></order>", 1},
      {"ideographic space", "<order\u3000></order>", 1},
      {"superscript two is no word character", "<order\u00b2></order>", 1},
      {"capitals", "<ORDER></ORDER>", 1},
      {"closing tag right after the name", "<order</order>", 1},
      {"name at the very end", "<order", 0},
      {"unclosed", "<order><summary/>", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(find_order_documents(c.text).size(), c.documents) << c.name;

  auto summary = find_summary_attrs("<order><\u017fummary a='1'/></order>");  // long s folds to s
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(*summary, " a='1'/");
  EXPECT_FALSE(find_summary_attrs("<order><summaryx a='1'/></order>").has_value());
  EXPECT_EQ(find_summary_attrs("<order><summary a='1'</order>"), " a='1'</order");  // runs to the first '>'
}

bool re2_soup_prefix_matches(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), soup_size_prefix_regex());
}

TEST(OrderPatterns, SoupSizePrefix) {
  for (const char* yes : {"sm Soup", "SMALL\u3000Soup", "Lg  soup", "\u017fmall soup", "large\tx"})
    EXPECT_TRUE(re2_soup_prefix_matches(yes)) << yes;
  for (const char* no : {"smallsoup", " sm soup", "medium soup", "lg"}) EXPECT_FALSE(re2_soup_prefix_matches(no)) << no;
}

}  // namespace
}  // namespace monitor
