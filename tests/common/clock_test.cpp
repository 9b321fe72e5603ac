#include "common/clock.h"

#include <gtest/gtest.h>

#include "support/clock/fake_clock.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

TEST(SleepSliced, WaitsInSlicesAndStopsWhenAsked) {
  testing::FakeClock clock;
  EXPECT_TRUE(clock.sleep_sliced(1s, 250ms, [] { return false; }));
  EXPECT_EQ(clock.sleeps().size(), 4u);

  testing::FakeClock clock2;
  int checks = 0;
  EXPECT_FALSE(clock2.sleep_sliced(5s, 100ms, [&] { return ++checks > 3; }));
  EXPECT_EQ(clock2.sleeps().size(), 3u);

  testing::FakeClock clock3;
  std::atomic<bool> stop{true};
  EXPECT_FALSE(clock3.sleep_sliced(5s, 100ms, stop));
  EXPECT_TRUE(clock3.sleeps().empty());
}

TEST(SleepSliced, LastSliceIsShortened) {
  testing::FakeClock clock;
  EXPECT_TRUE(clock.sleep_sliced(1100ms, 500ms, [] { return false; }));
  auto s = clock.sleeps();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2], 100ms);
}

}  // namespace
}  // namespace monitor
