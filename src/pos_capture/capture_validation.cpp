#include "pos_capture/capture_validation.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "common/text.h"
#include "order_records/cents.h"
#include "order_records/item_json.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

constexpr std::string_view kExtraCharges[] = {
    "servicecharge",        "servicechargetax",     "misccharge",
    "additionalcharge1",    "additionalcharge2",    "additionalcharge3",
    "additionalcharge1tax", "additionalcharge2tax", "additionalcharge3tax"};

// A summary amount in cents; 0 when missing or unreadable.
int64_t summary_cents(const AttributeMap& attrs, std::string_view name) {
  auto it = attrs.find(std::string(name));
  if (it == attrs.end()) return 0;
  return parse_money_cents(it->second).value_or(0);
}

// The trimmed text read with the plain decimal grammar (no "$" or comma removal).
std::optional<double> plain_number(std::string_view text) {
  return parse_decimal_number(trim_unicode_whitespace(text));
}

bool within_one_cent(int64_t cents) { return cents > -2 && cents < 2; }

bool count_matches(double a, double b) { return std::fabs(a - b) < 0.001; }

JsonText money_string(int64_t cents) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(cents) / 100.0);
  return JsonText::string(buf);
}

JsonText optional_integer(const auto& value) {
  return value ? JsonText::integer(*value) : JsonText::null();
}

JsonText attribute_object(const AttributeMap& attrs) {
  JsonText object = JsonText::object();
  for (const auto& [name, value] : attrs) object.set(name, JsonText::string(value));
  return object;
}

JsonText array_of(std::vector<JsonText> elements) {
  JsonText array = JsonText::array();
  for (JsonText& element : elements) array.push(std::move(element));
  return array;
}

}  // namespace

PriceCheck compute_price_check(const CapturedOrder& order) {
  PriceCheck check;
  for (const CapturedItem& item : order.items) {
    if (std::optional<double> q = plain_number(item.quantity)) check.captured_quantity += *q;
    if (std::optional<int64_t> total = item_line_total_cents(item))
      check.items_sum = saturating_add(check.items_sum, *total);
    else
      ++check.missing_item_totals;
  }
  check.parsed_item_count = check.captured_quantity;
  const AttributeMap& attrs = order.attrs;
  if (!attrs.empty()) {
    auto count = attrs.find("itemcount");
    if (count != attrs.end())
      if (std::optional<double> n = plain_number(count->second)) check.parsed_item_count = *n;
    check.parsed_subtotal = summary_cents(attrs, "subtotal");
    check.parsed_tax = summary_cents(attrs, "tax");
    check.parsed_discount = summary_cents(attrs, "discountamount");
    for (std::string_view name : kExtraCharges)
      check.parsed_extra_charges = saturating_add(check.parsed_extra_charges, summary_cents(attrs, name));
    check.parsed_order_total = summary_cents(attrs, "total");
  }
  check.subtotal_difference = saturating_sub(check.items_sum, check.parsed_subtotal);
  check.calculated_order_total = saturating_sub(
      saturating_add(saturating_add(check.items_sum, check.parsed_tax), check.parsed_extra_charges),
      check.parsed_discount);
  check.order_total_difference = saturating_sub(check.calculated_order_total, check.parsed_order_total);
  return check;
}

bool is_capture_complete(const CapturedOrder& order) {
  auto count = order.attrs.find("itemcount");
  if (count == order.attrs.end()) return false;
  std::optional<double> item_count = parse_money(count->second);
  if (!item_count) return false;
  PriceCheck check = compute_price_check(order);
  if (!count_matches(check.captured_quantity, *item_count)) return false;
  if (check.missing_item_totals != 0) return false;
  return within_one_cent(check.subtotal_difference);
}

std::vector<JsonText> detail_items_json(const std::vector<CapturedItem>& items) {
  std::vector<JsonText> out;
  out.reserve(items.size());
  for (const CapturedItem& item : items) {
    JsonText object = JsonText::object();
    object.set("attrs", attribute_object(item.attrs));
    object.set("is_add_on_order", JsonText::boolean(is_add_on_item(item)));
    object.set("menudefinitionid", optional_integer(item.menudefinitionid));
    object.set("menuid", optional_integer(item.menuid));
    object.set("menuname", JsonText::string(item.menuname));
    object.set("modifications", array_of(modifier_json(item.modifications)));
    object.set("odtimestamp", JsonText::string(item.odtimestamp));
    object.set("optionlevel", optional_integer(item.optionlevel));
    object.set("orderdetailid", optional_integer(item.orderdetailid));
    object.set("price", JsonText::string(item.price));
    object.set("quantity", JsonText::string(item.quantity));
    object.set("total_price", JsonText::string(item.total_price));
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<JsonText> detail_modification_json(const std::vector<CapturedModifier>& entries) {
  std::vector<JsonText> out = modifier_json(entries);
  for (JsonText& object : out) object.set("source", JsonText::string("putorderdetailxml_m"));
  return out;
}

std::string build_capture_validation(const CapturedOrder& order) {
  const PriceCheck check = compute_price_check(order);
  const bool count_test = count_matches(check.captured_quantity, check.parsed_item_count);
  const bool totals_present = check.missing_item_totals == 0;

  JsonText price_check = JsonText::object();
  price_check.set("calculated_order_total", money_string(check.calculated_order_total));
  price_check.set("captured_quantity", JsonText::number(check.captured_quantity));
  price_check.set("detail_count_complete", JsonText::boolean(count_test));
  price_check.set("items_sum", money_string(check.items_sum));
  price_check.set("missing_item_totals", JsonText::unsigned_integer(check.missing_item_totals));
  price_check.set("order_total_difference", money_string(check.order_total_difference));
  price_check.set("order_total_matches", JsonText::boolean(count_test && totals_present &&
                                                           within_one_cent(check.order_total_difference)));
  price_check.set("parsed_discount", money_string(check.parsed_discount));
  price_check.set("parsed_extra_charges", money_string(check.parsed_extra_charges));
  price_check.set("parsed_item_count", JsonText::number(check.parsed_item_count));
  price_check.set("parsed_order_total", money_string(check.parsed_order_total));
  price_check.set("parsed_subtotal", money_string(check.parsed_subtotal));
  price_check.set("parsed_tax", money_string(check.parsed_tax));
  price_check.set("subtotal_difference", money_string(check.subtotal_difference));
  price_check.set("subtotal_matches", JsonText::boolean(count_test && totals_present &&
                                                        within_one_cent(check.subtotal_difference)));

  JsonText root = JsonText::object();
  root.set("detail_modifications", array_of(detail_modification_json(order.detail_modifications)));
  root.set("item", array_of(detail_items_json(order.items)));
  root.set("price_check", std::move(price_check));
  root.set("summary", attribute_object(order.attrs));
  return root.dump();
}

}  // namespace monitor
