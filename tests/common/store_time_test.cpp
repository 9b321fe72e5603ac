#include "common/store_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/env/scoped_override.h"

namespace monitor {
namespace {

using namespace std::chrono;
using namespace date::literals;

system_clock::time_point utc(date::sys_days day, int h, int m = 0, int s = 0) {
  return day + hours{h} + minutes{m} + seconds{s};
}

LocalTime local(date::sys_days day, int h, int m = 0, int s = 0) {
  return LocalTime{(day + hours{h} + minutes{m} + seconds{s}).time_since_epoch()};
}

// The store zone must not depend on the computer's zone.
class StoreTime : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    tz_ = std::make_unique<env::ScopedOverride>("TZ", GetParam());
    ::tzset();
  }
  void TearDown() override {
    tz_.reset();
    ::tzset();
  }
  std::unique_ptr<env::ScopedOverride> tz_;
};

TEST_P(StoreTime, DayWindowsFollowEasternClockChanges) {
  struct Case {
    date::year_month_day day;
    std::string start, end;
  };
  const Case cases[] = {
      {2024_y / 7 / 4, "2024-07-04 04:00:00", "2024-07-05 04:00:00"},
      {2024_y / 3 / 10, "2024-03-10 05:00:00", "2024-03-11 04:00:00"},  // 23 hours
      {2024_y / 11 / 3, "2024-11-03 04:00:00", "2024-11-04 05:00:00"},  // 25 hours
      {2024_y / 1 / 15, "2024-01-15 05:00:00", "2024-01-16 05:00:00"},
  };
  for (const auto& c : cases) {
    auto w = eastern_day_utc_range(c.day);
    ASSERT_TRUE(w.ok()) << format_business_day(c.day);
    EXPECT_EQ(format_utc_datetime(w->start), c.start);
    EXPECT_EQ(format_utc_datetime(w->end), c.end);
  }
  auto lw = eastern_day_local_range(2024_y / 3 / 10);
  EXPECT_EQ(format_local_datetime(lw.start), "2024-03-10 00:00:00");
  EXPECT_EQ(format_local_datetime(lw.end), "2024-03-11 00:00:00");
}

TEST_P(StoreTime, FoldAndGapAreErrors) {
  auto fold = eastern_to_utc(local(2024_y / 11 / 3, 1, 30));
  ASSERT_FALSE(fold.ok());
  EXPECT_EQ(fold.error().display(), "Eastern local time 2024-11-03 01:30:00 is ambiguous during the daylight-saving fold");
  auto gap = eastern_to_utc(local(2024_y / 3 / 10, 2, 30));
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().display(), "Eastern local time 2024-03-10 02:30:00 is nonexistent during the daylight-saving gap");
  auto ok = eastern_to_utc(local(2024_y / 11 / 3, 2, 30));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(format_utc_datetime(*ok), "2024-11-03 07:30:00");
}

TEST_P(StoreTime, TodayNowTextAndDayStamp) {
  EXPECT_EQ(format_business_day(eastern_today(utc(2024_y / 7 / 5, 3))), "2024-07-04");
  EXPECT_EQ(eastern_now_text(utc(2024_y / 7 / 4, 17, 5, 9) + milliseconds{750}), "2024-07-04 13:05:09");
  EXPECT_EQ(eastern_day_stamp(utc(2024_y / 7 / 5, 3)), "070424");
  EXPECT_EQ(eastern_day_stamp(utc(2031_y / 1 / 2, 12)), "010231");
}

INSTANTIATE_TEST_SUITE_P(Zones, StoreTime, ::testing::Values("UTC", "Asia/Tokyo", "America/New_York", "Asia/Kolkata"));

TEST(StoreTimeLimits, LastRepresentableDayHasNoFollowingDay) {
  auto day = date::year::max() / 12 / 31;
  auto r = eastern_day_utc_range(day);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Eastern day 32767-12-31 has no following calendar date");
  EXPECT_EQ(no_previous_day_error(2024_y / 1 / 1).display(), "Eastern day 2024-01-01 has no previous calendar date");
}

TEST(StoreTimeFormat, FractionOnlyWhenNonZero) {
  auto base = local(2024_y / 7 / 4, 13, 5, 9);
  EXPECT_EQ(format_local_datetime(base), "2024-07-04 13:05:09");
  EXPECT_EQ(format_local_datetime(base + milliseconds{120}), "2024-07-04 13:05:09.120");
  EXPECT_EQ(format_local_datetime(base + microseconds{5}), "2024-07-04 13:05:09.000005");
}

}  // namespace
}  // namespace monitor
