#include "order_records/record_bytes.h"

namespace monitor {

namespace {

// A short string lives inside its object; a longer one has a heap block of its capacity.
std::size_t string_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// A map node: the key and value, the link and the cached hash.
constexpr std::size_t kMapNode = sizeof(std::pair<const std::string, std::string>) + 2 * sizeof(void*);

std::size_t modifier_heap_bytes(const CapturedModifier& m) {
  return string_bytes(m.modifier_code) + string_bytes(m.description) + string_bytes(m.price) + string_bytes(m.kind) +
         string_bytes(m.source_key);
}

std::size_t item_heap_bytes(const CapturedItem& item) {
  return string_bytes(item.odtimestamp) + string_bytes(item.menuname) + string_bytes(item.quantity) +
         string_bytes(item.price) + string_bytes(item.total_price) + string_bytes(item.line_key) +
         captured_modifiers_bytes(item.modifications) + attribute_map_bytes(item.attrs);
}

}  // namespace

std::size_t attribute_map_bytes(const AttributeMap& attrs) {
  std::size_t n = attrs.bucket_count() * sizeof(void*) + attrs.size() * kMapNode;
  for (const auto& [name, value] : attrs) n += string_bytes(name) + string_bytes(value);
  return n;
}

std::size_t captured_modifiers_bytes(const std::vector<CapturedModifier>& entries) {
  std::size_t n = entries.capacity() * sizeof(CapturedModifier);
  for (const CapturedModifier& m : entries) n += modifier_heap_bytes(m);
  return n;
}

std::size_t captured_items_bytes(const std::vector<CapturedItem>& items) {
  std::size_t n = items.capacity() * sizeof(CapturedItem);
  for (const CapturedItem& item : items) n += item_heap_bytes(item);
  return n;
}

std::size_t captured_order_bytes(const CapturedOrder& order) {
  return sizeof(CapturedOrder) + captured_items_bytes(order.items) + captured_modifiers_bytes(order.detail_modifications) +
         attribute_map_bytes(order.attrs);
}

}  // namespace monitor
