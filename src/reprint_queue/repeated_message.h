// Logging of the reprint loop's failures without repeating the same text every pass.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "common/clock.h"

namespace monitor {

inline constexpr std::chrono::seconds kRepeatWindow{60};

// The last message logged and when.
struct RepeatedMessageSuppressor {
  std::optional<std::string> last_message;
  Clock::Steady logged_at{};
};

// Records "[PRINTER-QUEUE] {message}" unless the suppressor's last message is the same text and
// was logged less than 60 s ago; a logged message becomes the last one. One suppressor serves
// the whole loop, so two alternating failures are both logged every time.
void log_unless_repeated(RepeatedMessageSuppressor& suppressor, const std::string& message, Clock::Steady now);

// Like log_unless_repeated, but remembers every text it logged in the last 60 s, so that several
// damaged archive entries met in every pass are each logged once a minute. Holds at most
// kMaxTexts texts (the oldest are forgotten first).
class RecentMessages {
 public:
  static constexpr std::size_t kMaxTexts = 256;
  void log(const std::string& message, Clock::Steady now);
  void clear() { logged_at_.clear(); }

 private:
  std::map<std::string, Clock::Steady> logged_at_;
};

}  // namespace monitor
