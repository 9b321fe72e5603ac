// The end of the program: its exit status, the "Error: " line, and leaving without waiting for the
// threads that are never joined.
#pragma once

#include <cstdio>

#include "common/result.h"

namespace monitor {

// Lets the error log finish its echo; then 0 for success, or for an error writes "Error: " and the
// error's debug form and a line feed to the stream and returns 1.
int report_exit(const Status& result, std::FILE* stream = stderr);

// Flushes the standard streams and ends the process at once: no static destructors run while
// the tray, update and persistence threads still use what they hold.
[[noreturn]] void end_process(int status);

}  // namespace monitor
