#include "app/process_exit.h"

#include <unistd.h>

namespace monitor {

int report_exit(const Status& result, std::FILE* stream) {
  if (result) return 0;
  std::fprintf(stream, "Error: %s\n", result.error().debug().c_str());
  return 1;
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace monitor
