#include "diagnostics/debug_history.h"

#include <algorithm>

#include "diagnostics/debug_events.h"
#include "diagnostics/entry_text.h"
#include "diagnostics/local_stamp.h"
#include "diagnostics/redact.h"

namespace monitor {

namespace detail {
constinit std::atomic<std::uint64_t> process_debug_session{0};
}  // namespace detail

bool is_priority_event(std::string_view line) {
  return std::any_of(debug_events::kPriorityTags.begin(), debug_events::kPriorityTags.end(),
                     [&](std::string_view tag) { return line.find(tag) != std::string_view::npos; });
}

DebugHistory::DebugHistory(Clock& clock) : clock_(clock), session_(&own_session_) {}

DebugHistory::DebugHistory(Clock& clock, std::atomic<std::uint64_t>& session_cell)
    : clock_(clock), session_(&session_cell) {}

void DebugHistory::set_session(bool active) {
  std::lock_guard lock(mu_);
  if (active && session_->load(std::memory_order_relaxed) != 0) return;
  lines_.clear();
  ++version_;
  if (active) {
    ++last_session_id_;
    if (last_session_id_ == 0) ++last_session_id_;
    session_->store(last_session_id_, std::memory_order_release);
  } else {
    session_->store(0, std::memory_order_release);
  }
}

void DebugHistory::append_locked(std::string message) {
  Line line;
  line.text = build_entry(local_stamp(clock_.utc_now()), "DEBUG", redact_secrets(message));
  line.priority = is_priority_event(line.text);
  if (lines_.size() >= kDebugHistoryCapacity) {
    // Routine lines make room first; only a history of priority lines loses its oldest.
    auto victim = std::find_if(lines_.begin(), lines_.end(), [](const Line& l) { return !l.priority; });
    if (victim == lines_.end()) victim = lines_.begin();
    lines_.erase(victim);
  }
  lines_.push_back(std::move(line));
  ++version_;
}

std::optional<DebugHistorySnapshot> DebugHistory::snapshot(std::uint64_t previous_version) {
  if (session_id() == 0) return std::nullopt;
  std::lock_guard lock(mu_);
  if (session_->load(std::memory_order_relaxed) == 0 || version_ == previous_version) return std::nullopt;
  DebugHistorySnapshot snap{version_, {}};
  if (lines_.empty()) {
    snap.text = kDebugHistoryPlaceholder;
    return snap;
  }
  std::size_t size = 0;
  for (const Line& l : lines_) size += l.text.size() + 2;
  snap.text.reserve(size);
  for (const Line& l : lines_) {
    if (!snap.text.empty()) snap.text += "\r\n";
    snap.text += l.text;
  }
  return snap;
}

DebugHistory& process_debug_history() {
  // Never destroyed: threads may still record while the process exits.
  static DebugHistory* history = new DebugHistory(system_clock(), detail::process_debug_session);
  return *history;
}

}  // namespace monitor
