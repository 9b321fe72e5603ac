#include "order_records/order_type.h"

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

}  // namespace monitor
