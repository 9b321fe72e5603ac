#include "common/clock.h"

#include <algorithm>
#include <thread>

namespace monitor {

bool Clock::sleep_sliced(Duration total, Duration slice, const std::function<bool()>& should_stop) {
  Steady end = steady_now() + total;
  for (;;) {
    if (should_stop && should_stop()) return false;
    Steady now = steady_now();
    if (now >= end) return true;
    sleep_for(std::min<Duration>(slice, end - now));
  }
}

bool Clock::sleep_sliced(Duration total, Duration slice, const std::atomic<bool>& stop_flag) {
  return sleep_sliced(total, slice, [&] { return stop_flag.load(); });
}

void SystemClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace monitor
