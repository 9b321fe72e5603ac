// The time seam: every reading of the clocks and every wait goes through a Clock, so tests can
// pass time without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace monitor {

class Clock {
 public:
  using Utc = std::chrono::system_clock::time_point;
  using Steady = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual Utc utc_now() = 0;
  virtual Steady steady_now() = 0;
  // Blocks for the duration (a fake clock just advances).
  virtual void sleep_for(Duration d) = 0;

  // Waits `total` in slices of at most `slice`, checking should_stop before each slice.
  // Returns false when stopped early, true when the whole wait passed.
  bool sleep_sliced(Duration total, Duration slice, const std::function<bool()>& should_stop);
  bool sleep_sliced(Duration total, Duration slice, const std::atomic<bool>& stop_flag);
};

// The real clocks.
class SystemClock final : public Clock {
 public:
  Utc utc_now() override { return std::chrono::system_clock::now(); }
  Steady steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d) override;
};

// The process's real clock, for production wiring.
Clock& system_clock();

}  // namespace monitor
