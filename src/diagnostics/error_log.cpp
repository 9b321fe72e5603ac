#include "diagnostics/error_log.h"

#include <cstdio>
#include <utility>

#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/entry_text.h"
#include "diagnostics/local_stamp.h"
#include "diagnostics/redact.h"

namespace monitor {

ErrorLog::ErrorLog(Clock& clock, DebugHistory* history, Echo echo)
    : clock_(clock), history_(history), echo_(std::move(echo)) {}

void ErrorLog::record(std::string_view message) noexcept {
  try {
    // Offered uncut; the history redacts and cuts it itself. Its lock is released before ours is
    // taken, so the two locks are never held together.
    if (history_) history_->record([&] { return debug_events::error(message); });

    // Redacted before the cut, so a password straddling the cut cannot leave a readable prefix.
    const std::string redacted = redact_secrets(message);
    {
      std::lock_guard lock(mu_);
      std::string entry = build_entry(local_stamp(clock_.utc_now()), "ERROR", redacted);
      if (entries_.size() >= kErrorLogCapacity) entries_.pop_front();
      entries_.push_back(std::move(entry));
      ++generation_;
      if (echo_) {
        echo_backlog_.push_back(entries_.back() + "\n");
        echo_backlog_bytes_ += echo_backlog_.back().size();
        while (echo_backlog_bytes_ > kEchoBacklogBytes && echo_backlog_.size() > 1) {
          echo_backlog_bytes_ -= echo_backlog_.front().size();
          echo_backlog_.pop_front();
          ++echo_dropped_;
        }
      }
    }
    if (echo_) echo_waiting();
  } catch (...) {
    // record_error never fails its caller.
  }
}

void ErrorLog::echo_waiting() noexcept {
  for (;;) {
    std::unique_lock writer(writer_, std::try_to_lock);
    if (!writer) return;  // the writing thread takes our entry too (it looks again after letting go)
    write_waiting();
    writer.unlock();
    std::lock_guard lock(mu_);
    if (echo_backlog_.empty()) return;
  }
}

void ErrorLog::write_waiting() noexcept {
  for (;;) {
    std::deque<std::string> batch;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(mu_);
      batch.swap(echo_backlog_);
      echo_backlog_bytes_ = 0;
      dropped = std::exchange(echo_dropped_, 0);
    }
    if (batch.empty()) return;
    auto say = [this](const std::string& line) {
      try {
        echo_(line);
      } catch (...) {
        // Losing the echo loses nothing of the log.
      }
    };
    if (dropped) say("[" + std::to_string(dropped) + " error-log entries were not echoed here]\n");
    for (const std::string& line : batch) say(line);
  }
}

void ErrorLog::flush_echo(std::chrono::milliseconds wait) noexcept {
  if (!echo_) return;
  std::unique_lock writer(writer_, std::defer_lock);
  try {
    if (!writer.try_lock_for(wait)) return;
  } catch (...) {
    return;
  }
  write_waiting();
}

std::optional<ErrorLogSnapshot> ErrorLog::snapshot(std::uint64_t previous_generation) {
  std::lock_guard lock(mu_);
  if (generation_ == previous_generation) return std::nullopt;
  ErrorLogSnapshot snap{generation_, {}};
  if (entries_.empty()) {
    snap.text = kEmptyErrorLogText;
    return snap;
  }
  std::size_t size = 0;
  for (const std::string& e : entries_) size += e.size() + 4;
  snap.text.reserve(size);
  for (const std::string& e : entries_) {
    if (!snap.text.empty()) snap.text += "\r\n\r\n";
    snap.text += e;
  }
  return snap;
}

void write_to_stderr(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stderr) == text.size()) std::fflush(stderr);
}

void flush_error_log_echo() { process_error_log().flush_echo(std::chrono::seconds(1)); }

ErrorLog& process_error_log() {
  // Never destroyed: threads may still record while the process exits.
  static ErrorLog* log = new ErrorLog(system_clock(), &process_debug_history(), write_to_stderr);
  return *log;
}

}  // namespace monitor
