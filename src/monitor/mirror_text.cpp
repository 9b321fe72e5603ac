#include "monitor/mirror_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "order_records/number_text.h"
#include "order_records/order_type.h"

namespace monitor {

Result<std::int32_t> parse_order_number(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return Error("invalid digit found in string");
  }
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
  }
  for (char c : digits) {
    value = value * 10 + (negative ? -(c - '0') : (c - '0'));
    if (value > std::numeric_limits<std::int32_t>::max()) return Error("number too large to fit in target type");
    if (value < std::numeric_limits<std::int32_t>::min()) return Error("number too small to fit in target type");
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> parse_optional_int(std::string_view text) {
  std::string cleaned;
  for (char c : trim_unicode_whitespace(text)) {
    if (c != ',') cleaned.push_back(c);
  }
  if (cleaned.empty() || iequals_ascii(cleaned, "unknown")) return std::nullopt;
  if (auto whole = parse_signed_decimal32(cleaned)) return whole;
  auto number = parse_decimal_number(cleaned);
  if (!number) return std::nullopt;
  if (std::isnan(*number)) return 0;
  const double rounded = std::round(*number);  // halves away from zero
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

bool is_deleted_flag(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  return trimmed == "1" || trimmed == "Y" || trimmed == "y";
}

std::string_view lookup_order_type_label(std::string_view code) {
  const std::string_view trimmed = trim_unicode_whitespace(code);
  if (trimmed.empty()) return "Unknown";
  return order_type_label(trimmed).value_or("Other");
}

std::string shortest_decimal(double value) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

std::pair<std::string, std::string> start_text_patterns(BusinessDay day) {
  return {format_business_day(day) + "%", std::to_string(static_cast<unsigned>(day.month())) + "/" +
                                              std::to_string(static_cast<unsigned>(day.day())) + "/" +
                                              std::to_string(static_cast<int>(day.year())) + "%"};
}

}  // namespace monitor
