#include "order_persistence/synthetic_ids.h"

#include <string>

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

}  // namespace

int32_t synthetic_order_detail_id(int32_t order_number, size_t item_index, const CapturedItem& item, uint32_t probe) {
  if (item.orderdetailid && *item.orderdetailid != 0) return *item.orderdetailid;
  Fnv1a32 h;
  h.decimal(order_number).separator().bytes(item.line_key).separator().decimal(static_cast<int64_t>(item_index)).separator();
  add_probe(h, probe);
  return negative_id_from_hash(h.value());
}

int32_t synthetic_entry_id(int32_t item_row_id, size_t entry_index, const CapturedModifier& entry, uint32_t probe) {
  std::string name = entry.modifier_id && *entry.modifier_id >= 6
                         ? std::to_string(*entry.modifier_id) + ":" + entry.modifier_code
                         : entry.description;
  Fnv1a32 h;
  h.decimal(item_row_id).separator().decimal(static_cast<int64_t>(entry_index)).separator();
  h.bytes(entry.kind).separator().bytes(name).separator().bytes(entry.price).separator();
  h.bytes(entry.merge_key()).separator();
  add_probe(h, probe);
  return negative_id_from_hash(h.value());
}

}  // namespace monitor
