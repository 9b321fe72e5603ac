#include "order_records/order_type.h"

#include <utility>

#include "common/text.h"

namespace monitor {
namespace {

std::string_view trimmed_code(const AttributeMap& attrs, bool& present) {
  auto it = attrs.find("ordertypecode");
  present = it != attrs.end();
  return present ? trim_unicode_whitespace(it->second) : std::string_view();
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace

std::string order_type_name(const AttributeMap& attrs) {
  auto it = attrs.find("ordertypename");
  if (it == attrs.end()) return {};
  return ascii_lower(trim_unicode_whitespace(it->second));
}

bool is_counter_order(const AttributeMap& attrs) {
  bool has_code;
  std::string_view code = trimmed_code(attrs, has_code);
  if (has_code && code == "0") return false;
  std::string name = order_type_name(attrs);
  for (std::string_view dine : {"dine-in", "dine in", "dinein", "eat-in", "eat in", "table service"})
    if (contains(name, dine)) return false;
  if (has_code && (code == "6" || code == "7")) return false;
  return !contains(name, "web");
}

bool is_delivery_order(const AttributeMap& attrs) {
  bool has_code;
  std::string_view code = trimmed_code(attrs, has_code);
  if (has_code && (code == "2" || code == "21")) return true;
  return contains(order_type_name(attrs), "delivery");
}

std::optional<std::string_view> order_type_label(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"0", "Dine-in"},          {"1", "Carry-out"},        {"2", "Delivery"},
      {"6", "Web carry-out"},    {"7", "Web delivery"},     {"11", "Prepaid Carryout"},
      {"21", "Prepaid Delivery"}, {"31", "Cust Waiting C/O"}, {"41", "Cust Paid Wait C/O"},
      {"61", "Gift Certificate"},
  };
  for (const auto& [c, label] : kLabels)
    if (c == code) return label;
  return std::nullopt;
}

}  // namespace monitor
