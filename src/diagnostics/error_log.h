// The session error log: the latest 500 failures and notices of this run, in memory only. Every
// entry is also echoed to standard error and offered to the debug-event history.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace monitor {

class DebugHistory;

inline constexpr std::size_t kErrorLogCapacity = 500;
inline constexpr std::string_view kEmptyErrorLogText =
    "No errors recorded during this session.\r\n\r\n"
    "Errors are kept in memory and cleared when Monitor exits.";

struct ErrorLogSnapshot {
  std::uint64_t generation;
  std::string text;  // entries oldest first joined by a blank line, or kEmptyErrorLogText
};

class ErrorLog {
 public:
  // Receives each new entry followed by "\n"; failures are the sink's to ignore.
  using Echo = std::function<void(std::string_view)>;

  // history: where each message is offered as an "[ERROR]" event (none: not offered).
  ErrorLog(Clock& clock, DebugHistory* history, Echo echo);
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Redacts the password settings, cuts to 2000 code points (+ " [truncated]"), turns NUL into
  // "?" and every line end into CR LF, stamps and appends "[time] ERROR: message". Never fails.
  void record(std::string_view message) noexcept;

  // None when previous_generation is the current generation.
  std::optional<ErrorLogSnapshot> snapshot(std::uint64_t previous_generation);

 private:
  Clock& clock_;
  DebugHistory* history_;
  Echo echo_;
  std::mutex mu_;
  std::deque<std::string> entries_;
  std::uint64_t generation_ = 0;
};

// Writes to the process's standard error, ignoring failures.
void write_to_stderr(std::string_view text);

// The program's log (system clock, the program's debug history, standard error), created on
// first use, never destroyed.
ErrorLog& process_error_log();

// Records one message in the program's log. Thread-safe, callable at any time, never fails.
inline void record_error(std::string_view message) { process_error_log().record(message); }

inline std::optional<ErrorLogSnapshot> error_log_snapshot(std::uint64_t previous_generation) {
  return process_error_log().snapshot(previous_generation);
}

}  // namespace monitor
