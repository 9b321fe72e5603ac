#include "common/os_error.h"

#include <cstring>

namespace monitor {

std::string os_message(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

std::string os_error_text(int code) { return os_message(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace monitor
