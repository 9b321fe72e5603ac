// The update check script's answer: the reader terminates on any text and never crashes.
#include "auto_update/update_result.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)monitor::update::parse_update_result(monitor::fuzz::as_text(data, size));
  return 0;
}
