// Helpers shared by the capture tests: reading the process's error log and debug history.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"

namespace monitor::testing {

// Every entry of the process error log, in order.
inline std::vector<std::string> error_log_entries() {
  std::vector<std::string> out;
  auto snap = error_log_snapshot(0);
  if (!snap || snap->text.rfind("No errors recorded", 0) == 0) return out;
  const std::string& t = snap->text;
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t end = t.find("\r\n\r\n", start);
    if (end == std::string::npos) end = t.size();
    out.push_back(t.substr(start, end - start));
    start = end + 4;
  }
  return out;
}

inline std::size_t count_containing(const std::vector<std::string>& lines, std::string_view needle) {
  std::size_t n = 0;
  for (const std::string& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

// Opens a fresh debug session for the test's lifetime.
class DebugSession {
 public:
  DebugSession() {
    set_debug_session(false);
    set_debug_session(true);
  }
  ~DebugSession() { set_debug_session(false); }
  DebugSession(const DebugSession&) = delete;
  DebugSession& operator=(const DebugSession&) = delete;

  // The messages of the session so far (without their time stamps), oldest first.
  static std::vector<std::string> messages() {
    std::vector<std::string> out;
    auto snap = debug_history_snapshot(0);
    if (!snap) return out;
    const std::string& t = snap->text;
    std::size_t start = 0;
    while (start < t.size()) {
      std::size_t end = t.find("\r\n", start);
      if (end == std::string::npos) end = t.size();
      std::string line = t.substr(start, end - start);
      const std::size_t tag = line.find(" DEBUG: ");
      if (tag != std::string::npos) out.push_back(line.substr(tag + 8));
      start = end + 2;
    }
    return out;
  }
};

}  // namespace monitor::testing
