// A Clock for tests: time moves only when the test advances it or when code sleeps on it.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace monitor::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(Utc utc_start = Utc{std::chrono::seconds{1'700'000'000}})
      : utc_(utc_start), steady_(Steady{std::chrono::hours{1}}) {}

  Utc utc_now() override {
    std::lock_guard lock(mu_);
    return utc_;
  }
  Steady steady_now() override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  // Records the sleep and advances both clocks by it.
  void sleep_for(Duration d) override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    utc_ += std::chrono::duration_cast<Utc::duration>(d);
    steady_ += d;
  }

  void advance(Duration d) {
    std::lock_guard lock(mu_);
    utc_ += std::chrono::duration_cast<Utc::duration>(d);
    steady_ += d;
  }
  void set_utc(Utc t) {
    std::lock_guard lock(mu_);
    utc_ = t;
  }
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  Utc utc_;
  Steady steady_;
  std::vector<Duration> sleeps_;
};

}  // namespace monitor::testing
