// Readers of the number texts the POS writes (order numbers, ids, quantities, amounts). Each
// validates its grammar in full before converting; none accepts partial input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace monitor {

// The decimal-number grammar on the whole text (no trimming): optional sign, then inf, infinity
// or nan in any case, or digits with at most one point (at least one digit) and an optional
// exponent. Correctly rounded; overflow gives an infinity, underflow zero.
std::optional<double> parse_decimal_number(std::string_view text);

// Trimmed, leading "$" run dropped, commas removed; a whole number in the 32-bit range, else a
// decimal number rounded half away from zero and clamped (NaN gives 0).
std::optional<int32_t> parse_int_text(std::string_view text);

// Identity numbers (order numbers, line and catalog ids): trimmed, leading "$" run dropped, commas
// removed, then a whole number in the 32-bit range and nothing else. A fraction, an exponent or a
// value out of range gives none: an identity is never rounded or clamped into another one.
std::optional<int32_t> parse_exact_int_text(std::string_view text);

// Trimmed, leading "$" run dropped, commas removed; a finite decimal number.
std::optional<double> parse_money(std::string_view text);

// Trimmed, every "$" and comma removed; a finite decimal number times 100, rounded half away
// from zero, saturated to the 64-bit range.
std::optional<int64_t> parse_money_cents(std::string_view text);

// Reads an unsigned decimal: one optional "+", then ASCII digits only, at most max_value.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text, uint64_t max_value);
// Reads a signed decimal: one optional "+" or "-", then ASCII digits only, within 32 bits.
std::optional<int32_t> parse_signed_decimal32(std::string_view text);

}  // namespace monitor
