// .env text: parsing terminates and every variable it gives has a name.
#include "fuzz_input.h"
#include "settings/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  auto parsed = parse_dotenv(fuzz::as_text(data, size));
  if (parsed.ok()) {
    for (const auto& [name, value] : *parsed) fuzz::require(!name.empty(), "variables have names");
  }
  return 0;
}
