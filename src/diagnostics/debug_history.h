// The debug-event history: while the debug viewer is open (a debug session), every subsystem
// records events here, one redacted, time-stamped line each, at most 500 lines. When it is full,
// routine lines make room before priority lines (orders detected, queued and saved, errors,
// printer captures). Outside a session, raising an event costs one atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"

namespace monitor {

inline constexpr std::size_t kDebugHistoryCapacity = 500;
inline constexpr std::string_view kDebugHistoryPlaceholder =
    "Waiting for TCP diagnostics and successful order captures...";

struct DebugHistorySnapshot {
  std::uint64_t version;
  std::string text;  // lines oldest first joined by CR LF, or the placeholder
};

// True when the line contains one of the priority tags (byte for byte).
bool is_priority_event(std::string_view line);

class DebugHistory {
 public:
  // A history of its own (tests); the program's history is process_debug_history().
  explicit DebugHistory(Clock& clock = system_clock());
  DebugHistory(const DebugHistory&) = delete;
  DebugHistory& operator=(const DebugHistory&) = delete;

  // true: opens a new, empty session unless one is open; false: ends the session. Both empty the
  // lines and raise the version, except true during an open session, which changes nothing.
  void set_session(bool active);

  // The open session's id (1, 2, 3...), 0 when none; read without the lock.
  std::uint64_t session_id() const noexcept { return session_->load(std::memory_order_acquire); }

  // Records build()'s message while a session is open. build runs under the history's lock, so it
  // must not record errors or events itself. Never fails; an exception from build drops the event.
  template <class Builder>
  void record(Builder&& build) {
    const std::uint64_t id = session_id();
    if (id == 0) return;
    record_in_session(id, std::forward<Builder>(build));
  }

  // Records only if the session read before as `id` (not 0) is still the open one.
  template <class Builder>
  void record_in_session(std::uint64_t id, Builder&& build) noexcept {
    try {
      std::lock_guard lock(mu_);
      if (id == 0 || session_->load(std::memory_order_relaxed) != id) return;
      append_locked(std::string(std::forward<Builder>(build)()));
    } catch (...) {
      // Recording never fails its caller.
    }
  }

  // None when no session is open or previous_version is the current version.
  std::optional<DebugHistorySnapshot> snapshot(std::uint64_t previous_version);

 private:
  friend DebugHistory& process_debug_history();
  DebugHistory(Clock& clock, std::atomic<std::uint64_t>& session_cell);

  void append_locked(std::string message);  // redacts, cuts, stamps, evicts, appends

  Clock& clock_;
  std::atomic<std::uint64_t> own_session_{0};
  std::atomic<std::uint64_t>* session_;  // own_session_, or the process-wide cell
  struct Line {
    std::string text;
    bool priority;
  };

  std::mutex mu_;
  std::deque<Line> lines_;
  std::uint64_t last_session_id_ = 0;
  std::uint64_t version_ = 0;
};

// The program's history, in place from the start of the program, never destroyed.
DebugHistory& process_debug_history();

namespace detail {
// The program's session id, constant-initialised so the gate needs no initialisation guard.
extern std::atomic<std::uint64_t> process_debug_session;
}  // namespace detail

// The current session id of the program's history, 0 when no debug session is open. Callers test
// it before they compute costly diagnostics.
inline std::uint64_t debug_session_active() noexcept {
  return detail::process_debug_session.load(std::memory_order_acquire);
}

// Records one event in the program's history: build() (returning the message text) runs only while
// a session is open, under the history's lock.
template <class Builder>
void record_debug_event(Builder&& build) {
  const std::uint64_t id = debug_session_active();
  if (id == 0) return;
  process_debug_history().record_in_session(id, std::forward<Builder>(build));
}

inline void set_debug_session(bool active) { process_debug_history().set_session(active); }

inline std::optional<DebugHistorySnapshot> debug_history_snapshot(std::uint64_t previous_version) {
  return process_debug_history().snapshot(previous_version);
}

}  // namespace monitor
