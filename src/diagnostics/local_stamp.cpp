#include "diagnostics/local_stamp.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/env.h"

namespace monitor {

std::string local_stamp(Clock::Utc t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!env::local_calendar_time(tt, tm)) {
    // Out of the C library's range; fall back to UTC rather than write nothing.
    gmtime_r(&tt, &tm);
    tm.tm_gmtoff = 0;
  }
  // strftime has no "%:z" here, so the offset is written by hand.
  const long offset = tm.tm_gmtoff;
  const long minutes = std::labs(offset) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld:%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return buf;
}

}  // namespace monitor
