// Carry-out rows turned into captured lines and modifier entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "carryout/carryout_text.h"
#include "order_records/captured_records.h"

namespace monitor {

// False when the row's field "12" is exactly "1", "y" or "Y" (a deleted row).
bool is_live_detail_row(const CarryoutRow& row);

// One live detail row as an order line; position counts the record's live rows from 0.
CapturedItem item_attributes_from_fields(const CarryoutRow& row, size_t position, std::string_view key);

// Appends at most one entry for an m ("M") or p ("P") part at the given position of its list.
void vimo_row_to_modifier(std::vector<CapturedModifier>& list, const CarryoutPart& part, size_t position);

// The trimmed, upper-cased text when it is one of A, L, M, N, W; else empty.
std::string modifier_prefix_code(std::string_view text);

// The words of the prefix codes: Add, Less, More, No, Want; empty for anything else.
std::string_view modifier_prefix_word(std::string_view code);

}  // namespace monitor
