#include "order_persistence/synthetic_ids.h"

#include <string>
#include <unordered_map>

#include "order_records/captured_records.h"

namespace monitor {

Fnv1a32& Fnv1a32::bytes(std::string_view data) {
  for (unsigned char c : data) {
    hash_ ^= c;
    hash_ *= 16777619u;
  }
  return *this;
}

Fnv1a32& Fnv1a32::separator() { return bytes(std::string_view("\xFF", 1)); }

Fnv1a32& Fnv1a32::decimal(int64_t value) { return bytes(std::to_string(value)); }

int32_t negative_id_from_hash(uint32_t hash) {
  uint32_t low = hash & 0x7FFFFFFFu;
  if (low == 0) low = 1;
  return -static_cast<int32_t>(low);
}

namespace {

void add_probe(Fnv1a32& h, uint32_t probe) {
  if (probe != 0) h.decimal(probe).separator();
}

std::string optional_decimal(const std::optional<int32_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

std::string entry_name(const CapturedModifier& entry) {
  return entry.modifier_id && *entry.modifier_id >= 6 ? std::to_string(*entry.modifier_id) + ":" + entry.modifier_code
                                                      : entry.description;
}

std::string entry_identity(const CapturedModifier& entry) {
  std::string id = entry.kind;
  id += '\xFF';
  id += entry_name(entry);
  id += '\xFF';
  id += entry.merge_key();
  return id;
}

template <class T, class Identity>
std::vector<size_t> occurrences(const std::vector<T>& list, Identity identity) {
  std::vector<size_t> out;
  out.reserve(list.size());
  std::unordered_map<std::string, size_t> seen;
  for (const T& element : list) out.push_back(seen[identity(element)]++);
  return out;
}

}  // namespace

std::string line_identity(const CapturedItem& item) {
  // The name as captured: the catalog pre-pass renames the working copy, and a numbered row's
  // placeholder name follows its position.
  std::string id = is_xml_source_item(item) ? "row" : "item";
  id += '\xFF';
  id += item.orderdetailid == 0 ? std::string() : optional_decimal(item.orderdetailid);  // 0: no id
  id += '\xFF';
  id += optional_decimal(item.menudefinitionid);
  if (!is_xml_source_item(item)) {
    auto name = item.attrs.find("menuname");
    id += '\xFF';
    id += item.odtimestamp;
    id += '\xFF';
    id += name != item.attrs.end() ? name->second : item.menuname;
  }
  return id;
}

int32_t synthetic_order_detail_id(int32_t order_number, const CapturedItem& item, size_t occurrence, uint32_t probe) {
  if (item.orderdetailid && *item.orderdetailid > 0) return *item.orderdetailid;
  Fnv1a32 h;
  h.decimal(order_number).separator().bytes(line_identity(item)).separator();
  h.decimal(static_cast<int64_t>(occurrence)).separator();
  add_probe(h, probe);
  return negative_id_from_hash(h.value());
}

std::vector<size_t> line_occurrences(const std::vector<CapturedItem>& items) {
  return occurrences(items, [](const CapturedItem& item) {
    return item.orderdetailid && *item.orderdetailid > 0 ? std::string() : line_identity(item);
  });
}

int32_t synthetic_entry_id(int32_t item_row_id, const CapturedModifier& entry, size_t occurrence, uint32_t probe) {
  Fnv1a32 h;
  h.decimal(item_row_id).separator().bytes(entry_identity(entry)).separator();
  h.decimal(static_cast<int64_t>(occurrence)).separator();
  add_probe(h, probe);
  return negative_id_from_hash(h.value());
}

std::vector<size_t> entry_occurrences(const std::vector<CapturedModifier>& entries) {
  return occurrences(entries, entry_identity);
}

}  // namespace monitor
