// Operating-system error texts: the system's message followed by " (os error N)".
#pragma once

#include <string>

namespace monitor {

// The system's own message for an errno value.
std::string os_message(int code);
// The message followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace monitor
