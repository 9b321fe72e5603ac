// What captured records hold in memory, estimated for the byte budget: the records themselves,
// the heap blocks of their strings and containers.
#pragma once

#include <cstddef>

#include "order_records/captured_records.h"

namespace monitor {

// The heap memory of the map (its nodes, buckets and strings).
std::size_t attribute_map_bytes(const AttributeMap& attrs);
// The heap memory of the lists and of everything their elements hold.
std::size_t captured_items_bytes(const std::vector<CapturedItem>& items);
std::size_t captured_modifiers_bytes(const std::vector<CapturedModifier>& entries);
// The whole order: the record and what it holds.
std::size_t captured_order_bytes(const CapturedOrder& order);

}  // namespace monitor
