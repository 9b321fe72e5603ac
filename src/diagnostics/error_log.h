// The session error log: the latest 500 failures and notices of this run, in memory only. Every
// entry is also echoed to standard error and offered to the debug-event history.
//
// The echo is written outside the log's lock, by one thread at a time and in the order of the
// log: a recording thread that finds another thread writing leaves its entry to that thread and
// returns at once, so a standard error that blocks (a full pipe) holds up only the thread that is
// writing, never the others that record or the viewer that reads.
#pragma once

#include <chrono>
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
// Entries waiting for their echo, in bytes; past it the oldest waiting ones are not echoed.
inline constexpr std::size_t kEchoBacklogBytes = 1 << 20;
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

  // Echoes the entries still waiting, waiting at most `wait` for a thread that is writing now.
  // For the end of the process.
  void flush_echo(std::chrono::milliseconds wait) noexcept;

 private:
  // Writes the waiting entries unless another thread is writing them.
  void echo_waiting() noexcept;
  // Writes every waiting entry; the caller holds writer_.
  void write_waiting() noexcept;

  Clock& clock_;
  DebugHistory* history_;
  Echo echo_;
  std::mutex mu_;  // entries_, generation_ and the echo backlog
  std::deque<std::string> entries_;
  std::uint64_t generation_ = 0;
  std::deque<std::string> echo_backlog_;  // entries not yet echoed, oldest first
  std::size_t echo_backlog_bytes_ = 0;
  std::uint64_t echo_dropped_ = 0;  // entries dropped from the backlog since the last echo
  std::timed_mutex writer_;         // held by the one thread writing the echo
};

// Writes to the process's standard error, ignoring failures.
void write_to_stderr(std::string_view text);

// The program's log (system clock, the program's debug history, standard error), created on
// first use, never destroyed.
ErrorLog& process_error_log();

// Before the process ends: the program's log echoes what is still waiting (waiting at most a second
// for a writer).
void flush_error_log_echo();

// Records one message in the program's log. Thread-safe, callable at any time, never fails.
inline void record_error(std::string_view message) { process_error_log().record(message); }

inline std::optional<ErrorLogSnapshot> error_log_snapshot(std::uint64_t previous_generation) {
  return process_error_log().snapshot(previous_generation);
}

}  // namespace monitor
