#include "order_records/item_json.h"

#include <unordered_map>

#include "common/text.h"

namespace monitor {

std::vector<JsonText> modifier_json(const std::vector<CapturedModifier>& list) {
  std::vector<JsonText> out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    JsonText object = JsonText::object();
    object.set("description", JsonText::string(entry.description));
    object.set("kind", JsonText::string(entry.kind));
    object.set("modifier_code", JsonText::string(entry.modifier_code));
    object.set("modifier_id", entry.modifier_id ? JsonText::integer(*entry.modifier_id) : JsonText::null());
    object.set("price", JsonText::string(entry.price));
    object.set("quantity", JsonText::unsigned_integer(entry.quantity));
    out.push_back(std::move(object));
  }
  return out;
}

std::string build_raw_item_json(const CapturedItem& item) {
  JsonText attrs = JsonText::object();
  for (const auto& [name, value] : item.attrs) attrs.set(name, JsonText::string(value));
  JsonText modifications = JsonText::array();
  for (auto& entry : modifier_json(item.modifications)) modifications.push(std::move(entry));
  JsonText root = JsonText::object();
  root.set("attrs", std::move(attrs));
  root.set("is_add_on_order", JsonText::boolean(is_add_on_item(item)));
  root.set("modifications", std::move(modifications));
  return root.dump();
}

std::optional<std::string> distinct_menu_names(const std::vector<std::string>& candidates) {
  std::vector<std::string_view> first_seen;
  std::unordered_map<std::string_view, size_t> counts;
  for (const auto& candidate : candidates) {
    std::string_view name = trim_unicode_whitespace(candidate);
    if (name.empty() || name.starts_with("MenuDefinition ")) continue;
    if (counts[name]++ == 0) first_seen.push_back(name);
  }
  std::optional<std::string> best;
  size_t best_count = 0;
  for (std::string_view name : first_seen) {
    size_t count = counts[name];
    if (count > best_count) {
      best_count = count;
      best = std::string(name);
    }
  }
  return best;
}

}  // namespace monitor
