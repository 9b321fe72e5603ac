// The print archive's index lines: the strict reader terminates on any text, and whatever it
// accepts is written back by the exact writer as a line that reads the same again.
#include "fuzz_input.h"
#include "printer_capture/captured_print_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  auto job = parse_captured_print_job(fuzz::as_text(data, size));
  if (!job.ok()) return 0;
  std::string line = captured_print_job_line(*job);
  fuzz::require(!line.empty() && line.back() == '\n', "a written line ends with a line feed");
  line.pop_back();
  auto again = parse_captured_print_job(line);
  fuzz::require(again.ok(), "a written line reads again");
  fuzz::require(captured_print_job_line(*again) == line + "\n", "a written line reads the same again");
  return 0;
}
