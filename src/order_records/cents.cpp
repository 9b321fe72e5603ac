#include "order_records/cents.h"

#include <cmath>
#include <limits>

#include "order_records/number_text.h"

namespace monitor {
namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
}  // namespace

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? kMax : kMin;
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? kMax : kMin;
}

int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? kMin : kMax;
}

int64_t round_to_int64_saturating(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);
  if (r >= 9223372036854775808.0) return kMax;
  if (r < -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(r);
}

std::optional<int64_t> item_line_total_cents(const CapturedItem& item) {
  if (auto total = parse_money_cents(item.total_price)) return total;
  auto quantity = parse_money(item.quantity);
  auto price = parse_money_cents(item.price);
  if (!quantity || !price) return std::nullopt;
  int64_t sum = round_to_int64_saturating(*quantity * static_cast<double>(*price));
  for (const auto& entry : item.modifications)
    if (auto cents = parse_money_cents(entry.price))
      sum = saturating_add(sum, saturating_mul(*cents, static_cast<int64_t>(entry.quantity)));
  return sum;
}

}  // namespace monitor
