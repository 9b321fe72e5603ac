#include "order_records/captured_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "order_records/order_type.h"

namespace monitor {
namespace {

TEST(CleanModifierText, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Extra cheese  ", "Extra cheese"},
      {"Extra cheese [M#12]", "Extra cheese"},
      {"No onion: [m#5]", "No onion"},
      {"Sauce:::", "Sauce"},
      {"Sauce : ", "Sauce"},
      {"[M#7]", ""},
      {":::", ""},
      {"\u3000\u00a0", ""},
      {"[M#1] in front", "[M#1] in front"},
      {"two [M#1] [M#2]", "two [M#1]"},
      {"bracket [M#]", "bracket [M#]"},
      {"nested [M#a[M#b]", "nested"},
      {"line\nbreak [M#x\ny]\u2003", "line\nbreak"},
      {"Ham\u00a0[M#3]\u00a0:", "Ham\u00a0[M#3]"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_modifier_text(text), expected) << "[" << text << "]";
}

TEST(PushCapturedModifier, CleansAndRefusesEmptyOrZero) {
  std::vector<CapturedModifier> list;
  push_captured_modifier(list, 3, "A", " Cheese [M#1] ", "1.00", 2, "modifier", "named:M:0");
  push_captured_modifier(list, std::nullopt, "", "[M#9]", "", 1, "modifier", "named:M:1");
  push_captured_modifier(list, std::nullopt, "", "::", "", 1, "option", "named:P:0");
  push_captured_modifier(list, std::nullopt, "", "Bacon", "", 0, "option", "named:P:1");
  push_captured_modifier(list, std::nullopt, "", "Bacon", "", 1, "option", "named:P:2");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (CapturedModifier{3, "A", "Cheese", "1.00", 2, "modifier", "named:M:0"}));
  EXPECT_EQ(list[1].description, "Bacon");
  EXPECT_EQ(list[1].source_word(), "named");
  EXPECT_EQ(list[1].merge_key(), "named:P:2");
}

CapturedItem line(std::optional<int32_t> id, std::string quantity, std::string price, std::string total) {
  CapturedItem item;
  item.menudefinitionid = id;
  item.quantity = std::move(quantity);
  item.price = std::move(price);
  item.total_price = std::move(total);
  return item;
}

TEST(SameItemLine, Table) {
  struct Case {
    const char* name;
    CapturedItem a, b;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"identical", line(5, "1", "2.00", "2.00"), line(5, "1", "2.00", "2.00"), true},
      {"no menudefinitionid", line(std::nullopt, "1", "2", "2"), line(std::nullopt, "1", "2", "2"), false},
      {"other menudefinitionid", line(5, "1", "2", "2"), line(6, "1", "2", "2"), false},
      {"money forms", line(5, "1", "$1,250.00", ""), line(5, "1.000", "1250", ""), true},
      {"empty total vs 0.00", line(5, "1", "1", ""), line(5, "1", "1", "0.00"), false},
      {"within tolerance", line(5, "2", "1", ""), line(5, "1.9995", "1", ""), true},
      {"outside tolerance", line(5, "2", "1", ""), line(5, "1.998", "1", ""), false},
      {"unreadable both sides", line(5, "x", "y", "z"), line(5, "a", "b", "c"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_item_line(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(same_item_line(c.b, c.a), c.expected) << c.name << " (swapped)";
  }
}

TEST(LineEquality, AttributesOrderFreeModifiersOrdered) {
  CapturedItem a, b;
  a.attrs = {{"x", "1"}, {"y", "2"}};
  b.attrs = {{"y", "2"}, {"x", "1"}};
  EXPECT_EQ(a, b);
  push_captured_modifier(a.modifications, std::nullopt, "", "One", "", 1, "option", "k");
  push_captured_modifier(a.modifications, std::nullopt, "", "Two", "", 1, "option", "k");
  push_captured_modifier(b.modifications, std::nullopt, "", "Two", "", 1, "option", "k");
  push_captured_modifier(b.modifications, std::nullopt, "", "One", "", 1, "option", "k");
  EXPECT_NE(a, b);
  CapturedItem c = a, d = a;
  d.optionlevel = 0;
  EXPECT_NE(c, d);  // absent and 0 differ
}

TEST(TotalItemQuantity, SkipsUnreadable) {
  EXPECT_DOUBLE_EQ(total_item_quantity({line(1, "2", "", ""), line(1, "abc", "", ""), line(1, "1.5", "", "")}), 3.5);
  EXPECT_EQ(total_item_quantity({}), 0.0);
}

TEST(SourceAndAddOnTests, ExactValuesOnly) {
  CapturedItem item;
  EXPECT_FALSE(is_xml_source_item(item));
  EXPECT_FALSE(is_add_on_item(item));
  for (const char* value : {"PutOrderDetailXml", "putorderdetailxml ", ""}) {
    item.attrs["source"] = value;
    EXPECT_FALSE(is_xml_source_item(item)) << value;
  }
  item.attrs["source"] = "putorderdetailxml";
  EXPECT_TRUE(is_xml_source_item(item));
  for (const char* value : {"y", "Y ", "1", "YES"}) {
    item.attrs["is_add_on_order"] = value;
    EXPECT_FALSE(is_add_on_item(item)) << value;
  }
  item.attrs["is_add_on_order"] = "Y";
  EXPECT_TRUE(is_add_on_item(item));
}

TEST(OrderKey, Table) {
  const std::vector<std::pair<AttributeMap, std::string>> cases = {
      {{{"ordernumber", "1042"}, {"displayordernumber", "7"}}, "1042"},
      {{{"ordernumber", "  "}}, "  "},
      {{{"ordernumber", ""}, {"displayordernumber", "42"}}, "42|"},
      {{{"displayordernumber", ""}, {"starttime", "10:00"}}, "|10:00"},
      {{{"starttime", "t"}}, "unknown|t"},
      {{}, "unknown|"},
  };
  for (const auto& [attrs, expected] : cases) EXPECT_EQ(order_key(attrs), expected);
}

TEST(OrderTypeTests, CounterAndDelivery) {
  struct Case {
    AttributeMap attrs;
    bool counter, delivery;
  };
  const std::vector<Case> cases = {
      {{{"ordertypecode", " 0 "}}, false, false},
      {{{"ordertypecode", "1"}, {"ordertypename", "Table Service"}}, false, false},
      {{{"ordertypename", "  DINE IN"}}, false, false},
      {{{"ordertypename", "Eat-In"}}, false, false},
      {{{"ordertypecode", "6"}}, false, false},
      {{{"ordertypecode", "7"}, {"ordertypename", "Web delivery"}}, false, true},
      {{{"ordertypecode", "1"}, {"ordertypename", "WEB pickup"}}, false, false},
      {{{"ordertypecode", "2"}}, true, true},
      {{{"ordertypecode", "21 "}, {"ordertypename", "x"}}, true, true},
      {{{"ordertypecode", "11"}, {"ordertypename", "Prepaid Delivery"}}, true, true},
      {{{"ordertypecode", "02"}}, true, false},
      {{{"ordertypecode", "1"}, {"ordertypename", "Carry-out"}}, true, false},
      {{}, true, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(is_counter_order(cases[i].attrs), cases[i].counter) << "case " << i;
    EXPECT_EQ(is_delivery_order(cases[i].attrs), cases[i].delivery) << "case " << i;
  }
  EXPECT_EQ(order_type_name({{"ordertypename", " Web Delivery\u00c9 "}}), "web delivery\u00c9");
}

}  // namespace
}  // namespace monitor
