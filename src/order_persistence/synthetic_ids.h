// Synthetic order_detail_id values of captured lines: 32-bit FNV-1a of the line's identity,
// low 31 bits, negated (-2147483647 to -1), so every save of the same order gives the same ids.
// Probe 0 is the plain hash; probe n > 0 appends n to the hashed bytes and gives the n-th
// alternative, used when another order already owns the id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "order_records/captured_records.h"

namespace monitor {

// 32-bit FNV-1a (offset basis 2166136261, prime 16777619).
class Fnv1a32 {
 public:
  Fnv1a32& bytes(std::string_view data);
  Fnv1a32& separator();  // one 0xFF byte
  Fnv1a32& decimal(int64_t value);
  uint32_t value() const { return hash_; }

 private:
  uint32_t hash_ = 2166136261u;
};

// The negative id of a hash: low 31 bits, 0 taken as 1, negated.
int32_t negative_id_from_hash(uint32_t hash);

// An item line's id: its own orderdetailid when present and not 0, otherwise the hash of the
// order number, line_key and item index.
int32_t synthetic_order_detail_id(int32_t order_number, size_t item_index, const CapturedItem& item,
                                  uint32_t probe = 0);

// A modifier or option line's id, always synthetic: the hash of the item row's id, the entry
// index, kind, name ("{modifier_id}:{modifier_code}" for ids of 6 and more, else the
// description), price text and merge key.
int32_t synthetic_entry_id(int32_t item_row_id, size_t entry_index, const CapturedModifier& entry,
                           uint32_t probe = 0);

}  // namespace monitor
