// Synthetic order_detail_id values of captured lines: 32-bit FNV-1a of the line's identity, low 31
// bits, negated (-2147483647 to -1). The identity leaves out the line's position and its amounts,
// so every save of the same order gives the same ids, also when a later capture lists the lines
// in another order or with a changed price; lines of the same identity are told apart by their
// occurrence (the first, the second, ... such line of the order). Probe 0 is the plain hash;
// probe n > 0 appends n to the hashed bytes and gives the n-th alternative, used when another
// order already owns the id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// What names an item line within its order, whatever its position: the source (document line or
// numbered row), the orderdetailid and menudefinitionid, and for document lines the time stamp
// and the menu name as captured.
std::string line_identity(const CapturedItem& item);

// An item line's id: its own orderdetailid when positive (shared with the POS's row of the line),
// otherwise the hash of the order number, the line's identity and its occurrence.
int32_t synthetic_order_detail_id(int32_t order_number, const CapturedItem& item, size_t occurrence,
                                  uint32_t probe = 0);

// The occurrence of each line among the lines of the same identity before it (0 for the first).
std::vector<size_t> line_occurrences(const std::vector<CapturedItem>& items);

// A modifier or option line's id, always synthetic: the hash of the item row's id, the entry's
// kind, name ("{modifier_id}:{modifier_code}" for ids of 6 and more, else the description),
// merge key and occurrence among the item's entries of the same kind, name and key.
int32_t synthetic_entry_id(int32_t item_row_id, const CapturedModifier& entry, size_t occurrence,
                           uint32_t probe = 0);

// The occurrence of each entry of a line among the earlier entries of the same identity.
std::vector<size_t> entry_occurrences(const std::vector<CapturedModifier>& entries);

}  // namespace monitor
