// Money in integer cents. Sums and products saturate at the 64-bit bounds instead of
// overflowing: amount texts near the bounds read as saturated cents, so plain arithmetic on
// them could overflow.
#pragma once

#include <cstdint>
#include <optional>

#include "order_records/captured_records.h"

namespace monitor {

int64_t saturating_add(int64_t a, int64_t b);
int64_t saturating_sub(int64_t a, int64_t b);
int64_t saturating_mul(int64_t a, int64_t b);
// Rounds half away from zero and holds the result within the 64-bit range (NaN gives 0).
int64_t round_to_int64_saturating(double value);

// The line total in cents: the total text when it reads; else quantity × unit price (rounded)
// plus each modifier's price × its quantity; none when quantity or price does not read.
std::optional<int64_t> item_line_total_cents(const CapturedItem& item);

}  // namespace monitor
