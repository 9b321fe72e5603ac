#include "reprint_queue/repeated_message.h"

#include <algorithm>

#include "diagnostics/error_log.h"

namespace monitor {

void log_unless_repeated(RepeatedMessageSuppressor& suppressor, const std::string& message, Clock::Steady now) {
  if (suppressor.last_message == message && now - suppressor.logged_at < kRepeatWindow) return;
  record_error("[PRINTER-QUEUE] " + message);
  suppressor.last_message = message;
  suppressor.logged_at = now;
}

void RecentMessages::log(const std::string& message, Clock::Steady now) {
  std::erase_if(logged_at_, [&](const auto& entry) { return now - entry.second >= kRepeatWindow; });
  if (logged_at_.count(message)) return;
  if (logged_at_.size() >= kMaxTexts) {
    logged_at_.erase(std::min_element(logged_at_.begin(), logged_at_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  record_error("[PRINTER-QUEUE] " + message);
  logged_at_[message] = now;
}

}  // namespace monitor
