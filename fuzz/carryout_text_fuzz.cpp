// Carry-out text: a bounded read gives the same records and keys as the whole read, every key is
// digits and every record has a detail row.
#include "carryout/carryout_text.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  const std::string_view text = fuzz::as_text(data, size);
  const auto whole = parse_carryout_text(text);
  const auto bounded = parse_carryout_text(text, 2);
  fuzz::require(whole.size() == bounded.size(), "the bound keeps every record");
  for (size_t i = 0; i < whole.size(); ++i) {
    fuzz::require(whole[i].key == bounded[i].key, "the bound keeps every key");
    fuzz::require(!whole[i].key.empty(), "keys are not empty");
    for (char c : whole[i].key) fuzz::require(c >= '0' && c <= '9', "keys are digits");
    fuzz::require(!whole[i].details.empty(), "records have a detail row");
    fuzz::require(bounded[i].details.size() <= whole[i].details.size(), "the bound reads no more rows");
  }
  return 0;
}
