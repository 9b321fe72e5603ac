#include "common/os_error.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "common/wide_text.h"
#endif

namespace monitor {

#ifdef _WIN32
std::string os_message(int code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text) return "Unknown error";
  std::wstring_view message(text, n);
  // The system's messages end with a line end.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string out = from_wide(message);
  LocalFree(text);
  return out;
}

std::string crt_error_message(int errno_value) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, errno_value) != 0) return "Unknown error";
  return buf;
}
#else
std::string os_message(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

std::string crt_error_message(int errno_value) { return os_message(errno_value); }
#endif

std::string os_error_text(int code) { return os_message(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace monitor
