#include "pos_capture/capture_validation.h"

#include <gtest/gtest.h>

#include <limits>

namespace monitor {
namespace {

CapturedItem priced(std::string quantity, std::string price, std::string total) {
  CapturedItem item;
  item.menuname = "x";
  item.quantity = std::move(quantity);
  item.price = std::move(price);
  item.total_price = std::move(total);
  item.line_key = "k";
  return item;
}

TEST(BuildCaptureValidation, WritesTheExactCompactText) {
  CapturedOrder order;
  order.attrs = {{"total", "10.26"}, {"itemcount", "2"}, {"tax", "0.76"}, {"subtotal", "$9.50"}};
  CapturedItem wings = priced("2", "$4.50", "");
  wings.menudefinitionid = 9;
  wings.menuname = "Wings";
  wings.attrs = {{"quantity", "2"}, {"menuname", "Wings"}};
  wings.modifications = {{31, "A", "Extra \"hot\"", "0.50", 1, "modifier", "named:M:0"}};
  order.items = {wings};
  order.detail_modifications = {{std::nullopt, "", "No onion", "", 1, "option", "vimo:P:0"}};
  EXPECT_EQ(
      build_capture_validation(order),
      R"({"detail_modifications":[{"description":"No onion","kind":"option","modifier_code":"","modifier_id":null,)"
      R"("price":"","quantity":1,"source":"putorderdetailxml_m"}],"item":[{"attrs":{"menuname":"Wings",)"
      R"("quantity":"2"},"is_add_on_order":false,"menudefinitionid":9,"menuid":null,"menuname":"Wings",)"
      R"("modifications":[{"description":"Extra \"hot\"","kind":"modifier","modifier_code":"A","modifier_id":31,)"
      R"("price":"0.50","quantity":1}],"odtimestamp":"","optionlevel":null,"orderdetailid":null,"price":"$4.50",)"
      R"("quantity":"2","total_price":""}],"price_check":{"calculated_order_total":"10.26",)"
      R"("captured_quantity":2.0,"detail_count_complete":true,"items_sum":"9.50","missing_item_totals":0,)"
      R"("order_total_difference":"0.00","order_total_matches":true,"parsed_discount":"0.00",)"
      R"("parsed_extra_charges":"0.00","parsed_item_count":2.0,"parsed_order_total":"10.26",)"
      R"("parsed_subtotal":"9.50","parsed_tax":"0.76","subtotal_difference":"0.00","subtotal_matches":true},)"
      R"("summary":{"itemcount":"2","subtotal":"$9.50","tax":"0.76","total":"10.26"}})");
  EXPECT_TRUE(is_capture_complete(order));

  EXPECT_EQ(build_capture_validation(CapturedOrder{}),
            R"({"detail_modifications":[],"item":[],"price_check":{"calculated_order_total":"0.00",)"
            R"("captured_quantity":0.0,"detail_count_complete":true,"items_sum":"0.00","missing_item_totals":0,)"
            R"("order_total_difference":"0.00","order_total_matches":true,"parsed_discount":"0.00",)"
            R"("parsed_extra_charges":"0.00","parsed_item_count":0.0,"parsed_order_total":"0.00",)"
            R"("parsed_subtotal":"0.00","parsed_tax":"0.00","subtotal_difference":"0.00","subtotal_matches":true},)"
            R"("summary":{}})");
}

TEST(BuildCaptureValidation, WritesNegativeAmountsAndUnreadableCountsAsStated) {
  CapturedOrder order;
  order.attrs = {{"subtotal", "5.05"}, {"discountamount", "1.00"}, {"itemcount", "inf"}};
  order.items = {priced("1", "", "5.00")};
  const std::string text = build_capture_validation(order);
  EXPECT_NE(text.find(R"("calculated_order_total":"4.00")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("subtotal_difference":"-0.05")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("parsed_item_count":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("detail_count_complete":false)"), std::string::npos) << text;
}

TEST(ComputePriceCheck, FiguresAndCompletenessTable) {
  struct Case {
    const char* name;
    AttributeMap attrs;
    std::vector<CapturedItem> items;
    int64_t items_sum;
    double captured_quantity, parsed_item_count;
    uint64_t missing;
    bool subtotal_matches, complete;
  } cases[] = {
      {"no itemcount: count test passes, capture incomplete", {{"subtotal", "2.00"}},
       {priced("1", "2.00", "")}, 200, 1, 1, 0, true, false},
      {"itemcount $3: unreadable here, readable for completeness", {{"itemcount", "$3"}, {"subtotal", "2.00"}},
       {priced("2", "1.00", "")}, 200, 2, 2, 0, true, false},
      {"quantity with a comma counts 0 but prices as 1000", {{"itemcount", "0"}, {"subtotal", "1000.00"}},
       {priced("1,000", "1.00", "")}, 100000, 0, 0, 0, true, true},
      {"a line without total or price", {{"itemcount", "2"}, {"subtotal", "1.00"}},
       {priced("1", "1.00", ""), priced("1", "abc", "")}, 100, 2, 2, 1, false, false},
      {"subtotal one cent high still matches", {{"itemcount", "3.5"}, {"subtotal", "3.51"}},
       {priced("2", "", "2.00"), priced("1.5", "", "1.50")}, 350, 3.5, 3.5, 0, true, true},
      {"subtotal two cents low does not", {{"itemcount", "1"}, {"subtotal", "0.98"}},
       {priced("1", "", "1.00")}, 100, 1, 1, 0, false, false},
      {"item count 3.49 against 3.5", {{"itemcount", "3.49"}, {"subtotal", "3.50"}},
       {priced("2", "", "2.00"), priced("1.5", "", "1.50")}, 350, 3.5, 3.49, 0, false, false},
      {"saturating sums", {{"itemcount", "2"}},
       {priced("1", "", "1e300"), priced("1", "", "1e300")}, std::numeric_limits<int64_t>::max(), 2, 2, 0, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOrder order{c.items, {}, c.attrs};
    PriceCheck check = compute_price_check(order);
    EXPECT_EQ(check.items_sum, c.items_sum);
    EXPECT_DOUBLE_EQ(check.captured_quantity, c.captured_quantity);
    EXPECT_DOUBLE_EQ(check.parsed_item_count, c.parsed_item_count);
    EXPECT_EQ(check.missing_item_totals, c.missing);
    const std::string text = build_capture_validation(order);
    EXPECT_NE(text.find(std::string("\"subtotal_matches\":") + (c.subtotal_matches ? "true" : "false")),
              std::string::npos);
    EXPECT_EQ(is_capture_complete(order), c.complete);
  }
}

TEST(ComputePriceCheck, ChargesDiscountAndTotal) {
  CapturedOrder order;
  order.attrs = {{"servicecharge", "1.00"}, {"additionalcharge3tax", "0.10"}, {"misccharge", "n/a"},
                 {"discountamount", "oops"}, {"tax", "$0.50"}, {"total", "12.00"}};
  order.items = {priced("1", "", "10.00")};
  PriceCheck check = compute_price_check(order);
  EXPECT_EQ(check.parsed_extra_charges, 110);
  EXPECT_EQ(check.parsed_discount, 0);
  EXPECT_EQ(check.calculated_order_total, 1160);
  EXPECT_EQ(check.order_total_difference, -40);
}

}  // namespace
}  // namespace monitor
