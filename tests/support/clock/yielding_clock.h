// A Clock for tests of threads that wait: real wall time for the store day, while every wait is
// cut to a millisecond of real time (steady time moves by the wait asked for), so back-offs
// neither hold a test for their full length nor spin.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "common/clock.h"

namespace monitor::testing {

class YieldingClock final : public Clock {
 public:
  Utc utc_now() override { return std::chrono::system_clock::now(); }
  Steady steady_now() override { return Steady{std::chrono::nanoseconds{steady_.load()}}; }
  void sleep_for(Duration d) override {
    steady_ += d.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<int64_t> steady_{3'600'000'000'000};
};

}  // namespace monitor::testing
