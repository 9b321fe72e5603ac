#include "diagnostics/local_stamp.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "support/env/scoped_override.h"
#include "diagnostics_env.h"

namespace monitor {
namespace {

struct StampCase {
  const char* tz;
  std::int64_t utc_seconds;
  const char* stamp;
};

inline void PrintTo(const StampCase& c, std::ostream* os) { *os << c.tz << " " << c.utc_seconds; }

class LocalStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(LocalStamp, LocalTimeWithColonOffset) {
#ifdef _WIN32
  if (std::string_view(GetParam().tz).find('/') != std::string_view::npos) {
    GTEST_SKIP() << "the Windows C runtime reads POSIX rules only, no tz database names";
  }
#endif
  env::ScopedOverride tz("TZ", GetParam().tz);
  EXPECT_EQ(local_stamp(Clock::Utc{std::chrono::seconds{GetParam().utc_seconds}}), GetParam().stamp);
}

constexpr std::int64_t kNov5 = 1730850127;  // 2024-11-05 23:42:07 UTC
constexpr std::int64_t kJul1 = 1719835200;  // 2024-07-01 12:00:00 UTC

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalStamp,
    ::testing::Values(StampCase{"UTC0", kNov5, "2024-11-05 23:42:07 +00:00"},
                      StampCase{"America/New_York", kNov5, "2024-11-05 18:42:07 -05:00"},
                      StampCase{"America/New_York", kJul1, "2024-07-01 08:00:00 -04:00"},
                      StampCase{"Asia/Kolkata", kNov5, "2024-11-06 05:12:07 +05:30"},
                      StampCase{"America/St_Johns", kNov5, "2024-11-05 20:12:07 -03:30"},
                      StampCase{"America/St_Johns", kJul1, "2024-07-01 09:30:00 -02:30"},
                      StampCase{"Asia/Kathmandu", kNov5, "2024-11-06 05:27:07 +05:45"},
                      // POSIX rules (no tz database; all that the Windows C runtime reads): the
                      // sign is inverted there.
                      StampCase{"XYZ-3:30", kNov5, "2024-11-06 03:12:07 +03:30"},
                      StampCase{"NST3:30", kNov5, "2024-11-05 20:12:07 -03:30"},
                      StampCase{"NPT-5:45", kNov5, "2024-11-06 05:27:07 +05:45"},
                      StampCase{"EST5EDT", kJul1, "2024-07-01 08:00:00 -04:00"}));

TEST(LocalStampSwitch, FollowsTzChangesBetweenCalls) {
  const Clock::Utc t{std::chrono::seconds{kNov5}};
  env::ScopedOverride tz("TZ", "UTC0");
  EXPECT_EQ(local_stamp(t), "2024-11-05 23:42:07 +00:00");
  ASSERT_TRUE(env::set("TZ", "IST-5:30").ok());
  EXPECT_EQ(local_stamp(t), "2024-11-06 05:12:07 +05:30");
}

}  // namespace
}  // namespace monitor
