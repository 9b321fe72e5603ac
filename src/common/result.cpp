#include "common/result.h"

#include <cerrno>

#include "common/os_error.h"

namespace monitor {

Error::Error(std::string message) { messages_.push_back(std::move(message)); }

Error Error::from_os(int code) {
  Error e;
  e.os_code_ = code;
  e.os_message_ = os_message(code);
  e.messages_.push_back(os_error_text(code));
  return e;
}

Error Error::from_errno() {
#ifdef _WIN32
  // The C library's errno values are not the system's error codes on Windows.
  const int code = errno;
  return Error(crt_error_message(code) + " (os error " + std::to_string(code) + ")");
#else
  return from_os(errno);
#endif
}

Error& Error::context(std::string outer) & {
  messages_.insert(messages_.begin(), std::move(outer));
  return *this;
}

Error&& Error::context(std::string outer) && {
  messages_.insert(messages_.begin(), std::move(outer));
  return std::move(*this);
}

std::string Error::chain() const {
  std::string out;
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (i) out += ": ";
    out += messages_[i];
  }
  return out;
}

std::string Error::debug() const {
  if (os_code_ && messages_.size() == 1) {
    return "Os { code: " + std::to_string(*os_code_) + ", message: " + debug_quote(os_message_) + " }";
  }
  return debug_quote(chain());
}

std::string debug_quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace monitor
