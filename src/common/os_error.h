// Operating-system error texts: the system's message followed by " (os error N)".
#pragma once

#include <string>

namespace monitor {

// The system's own message for an error code: an errno value on Linux, a Win32 error code
// (GetLastError) on Windows.
std::string os_message(int code);
// The C library's message for an errno value (on Linux the same as os_message).
std::string crt_error_message(int errno_value);
// The message followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace monitor
