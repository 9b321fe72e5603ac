// The database monitor's small text rules: order numbers, display numbers, deleted flags, the
// order-type labels and the day patterns of start-time texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "common/store_time.h"
#include "common/text.h"

namespace monitor {

// An order-number text as a signed 32-bit decimal: an optional "+" or "-", then ASCII digits, no
// trimming. Errors: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
Result<std::int32_t> parse_order_number(std::string_view text);

// Trimmed, commas removed; empty or "unknown" (any case) gives none; a 32-bit decimal integer,
// else a decimal number rounded half away from zero and clamped (NaN gives 0).
std::optional<std::int32_t> parse_optional_int(std::string_view text);

// True when the trimmed text, A-Z upper-cased, is "1" or "Y".
bool is_deleted_flag(std::string_view text);

// The label of a POS order-type code (trimmed, compared as exact text): "" Unknown, "0" Dine-in,
// "1" Carry-out, "2" Delivery, "3"-"5" Other, "6" Web carry-out, "7" Web delivery, "11" Prepaid
// Carryout, "21" Prepaid Delivery, "31" Cust Waiting C/O, "41" Cust Paid Wait C/O, "61" Gift
// Certificate, anything else Other.
std::string_view lookup_order_type_label(std::string_view code);

// A value in the shortest decimal form that reads back to it, without exponent: 3, 2.5, -0.
std::string shortest_decimal(double value);

// The two LIKE patterns, "2024-06-05%" and "6/5/2024%", that match a start_time_et text of the day.
std::pair<std::string, std::string> start_text_patterns(BusinessDay day);

// A POS text as the monitor keeps it: trimmed of Unicode white space.
inline std::string pos_text(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

}  // namespace monitor
