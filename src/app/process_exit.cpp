#include "app/process_exit.h"

#include <unistd.h>

#include "diagnostics/error_log.h"

namespace monitor {

int report_exit(const Status& result, std::FILE* stream) {
  flush_error_log_echo();  // the log's last entries come before the "Error: " line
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
