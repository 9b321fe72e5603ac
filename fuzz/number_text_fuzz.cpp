// POS number texts: every reader terminates on any text, money is finite, and the strict integer
// readers agree with the lenient one wherever they accept.
#include <cmath>

#include "fuzz_input.h"
#include "order_records/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  const std::string_view text = fuzz::as_text(data, size);
  (void)parse_decimal_number(text);
  if (auto money = parse_money(text)) fuzz::require(std::isfinite(*money), "money is finite");
  (void)parse_money_cents(text);
  (void)parse_unsigned_decimal(text, 65535);
  const auto lenient = parse_int_text(text);
  if (auto strict = parse_signed_decimal32(text)) {
    fuzz::require(lenient.has_value() && *lenient == *strict, "a strict integer reads the same leniently");
  }
  return 0;
}
