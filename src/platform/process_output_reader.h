// Inside the child-process layer: the reader of a captured child's two pipes, whose reading is
// each platform's own and whose use (run_process) is shared.
#pragma once

#include <cstddef>
#include <string>

#include "platform/process.h"

namespace monitor::platform {

// Reads a captured child's two pipes into a ProcessOutput, each bounded, closing a pipe at its end.
struct ProcessOutputReader {
  ChildProcess& child;
  ProcessOutput& output;

  // Reads what the child has written, waiting at most wait_ms (for output on POSIX systems, for
  // the child's end on Windows); true when something was read or a pipe reached its end.
  bool pump(int wait_ms);
  // Appends what fits of the bytes under kMaxCapturedOutput; the rest is dropped.
  static void keep(std::string& text, const char* bytes, std::size_t size);
};

}  // namespace monitor::platform
