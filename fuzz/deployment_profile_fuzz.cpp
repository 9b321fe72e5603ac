// The deployment profile: reading terminates on any bytes and a refusal never shows a value.
#include "fuzz_input.h"
#include "settings/deployment_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  (void)parse_deployment_profile(fuzz::as_text(data, size), "monitor.profile");
  return 0;
}
