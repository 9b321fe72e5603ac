#include "order_records/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/text.h"
#include "order_records/cents.h"

namespace monitor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts the whole text as [sign] (inf|infinity|nan | digits[.digits] | .digits)[exponent].
// On success tells whether the value is a special word and, for ordinary numbers, the decimal
// exponent of the leading significant digit (saturated), to tell overflow from underflow.
struct DecimalShape {
  bool special = false;
  bool negative = false;
  int64_t leading_exponent = 0;  // only for non-zero ordinary numbers
  bool all_zero = true;
};

bool match_decimal(std::string_view s, DecimalShape& shape) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    shape.negative = s[i] == '-';
    ++i;
  }
  std::string_view rest = s.substr(i);
  if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity") || iequals_ascii(rest, "nan")) {
    shape.special = true;
    return true;
  }
  size_t digits = 0;
  int64_t first_nonzero = -1;  // index among the mantissa digits
  int64_t int_digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_digit(c)) {
      if (c != '0' && first_nonzero < 0) first_nonzero = static_cast<int64_t>(digits);
      ++digits;
      if (!point) ++int_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    size_t start = i;
    for (; i < s.size() && is_digit(s[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    if (i == start) return false;
    if (neg) exponent = -exponent;
  }
  if (i != s.size()) return false;
  if (first_nonzero >= 0) {
    shape.all_zero = false;
    shape.leading_exponent = int_digits - first_nonzero - 1 + exponent;
  }
  return true;
}

std::string_view strip_leading_dollars(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '$') ++i;
  return s.substr(i);
}

std::string remove_chars(std::string_view s, bool dollars) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ',' && !(dollars && c == '$')) out += c;
  return out;
}

}  // namespace

std::optional<double> parse_decimal_number(std::string_view text) {
  DecimalShape shape;
  if (!match_decimal(text, shape)) return std::nullopt;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  double value = 0;
  if (shape.special) {
    value = (body[0] == 'n' || body[0] == 'N') ? std::numeric_limits<double>::quiet_NaN()
                                               : std::numeric_limits<double>::infinity();
  } else if (!shape.all_zero) {
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      value = shape.leading_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
      return std::nullopt;  // cannot happen after the grammar check
    }
  }
  return shape.negative ? -value : value;
}

namespace {

// The whole-number grammar on what parse_int_text and parse_exact_int_text keep of a text:
// optional sign and digits only, within the 32-bit range.
std::optional<int32_t> whole_number32(std::string_view digits) {
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string int_text_rest(std::string_view text) {
  return remove_chars(strip_leading_dollars(trim_unicode_whitespace(text)), false);
}

}  // namespace

std::optional<int32_t> parse_int_text(std::string_view text) {
  std::string rest = int_text_rest(text);
  if (rest.empty()) return std::nullopt;
  if (auto whole = whole_number32(rest)) return whole;
  auto value = parse_decimal_number(rest);
  if (!value) return std::nullopt;
  if (std::isnan(*value)) return 0;
  double rounded = std::round(*value);
  if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

std::optional<int32_t> parse_exact_int_text(std::string_view text) { return whole_number32(int_text_rest(text)); }

std::optional<double> parse_money(std::string_view text) {
  std::string rest = remove_chars(strip_leading_dollars(trim_unicode_whitespace(text)), false);
  if (rest.empty()) return std::nullopt;
  auto value = parse_decimal_number(rest);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int64_t> parse_money_cents(std::string_view text) {
  std::string rest = remove_chars(trim_unicode_whitespace(text), true);
  if (rest.empty()) return std::nullopt;
  auto value = parse_decimal_number(rest);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return round_to_int64_saturating(*value * 100.0);
}

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text, uint64_t max_value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (value > (max_value - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<int32_t> parse_signed_decimal32(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  else if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  auto value = parse_unsigned_decimal(text, negative ? 2147483648ULL : 2147483647ULL);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*value) : static_cast<int64_t>(*value));
}

}  // namespace monitor
