#include "diagnostics/local_stamp.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "common/env.h"

namespace monitor {
namespace {

// v in decimal, with leading zeros up to width digits.
void append_padded(std::string& out, long v, std::size_t width) {
  const std::string digits = std::to_string(v);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string format_stamp(std::time_t tt) {
  std::tm tm{};
  long offset = 0;
  if (!env::local_calendar_time(tt, tm, &offset)) {
    // Out of the C library's range; fall back to UTC rather than write nothing.
#ifdef _WIN32
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    offset = 0;
  }
  // strftime has no "%:z" here, so the offset is written by hand.
  const long minutes = std::labs(offset) / 60;
  std::string out;
  out.reserve(26);
  append_padded(out, tm.tm_year + 1900L, 4);
  out += '-';
  append_padded(out, tm.tm_mon + 1, 2);
  out += '-';
  append_padded(out, tm.tm_mday, 2);
  out += ' ';
  append_padded(out, tm.tm_hour, 2);
  out += ':';
  append_padded(out, tm.tm_min, 2);
  out += ':';
  append_padded(out, tm.tm_sec, 2);
  out += offset < 0 ? " -" : " +";
  append_padded(out, minutes / 60, 2);
  out += ':';
  append_padded(out, minutes % 60, 2);
  return out;
}

// Without TZ the C library checks the system zone file on every conversion (a file-system call),
// so each thread keeps its last stamp for the same second and the same TZ value.
struct StampCache {
  bool valid = false;
  std::int64_t seconds = 0;
  std::optional<std::string> tz;
  std::string stamp;
};

}  // namespace

std::string local_stamp(Clock::Utc t) {
  const std::int64_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  thread_local StampCache cache;
  std::optional<std::string> tz = env::get("TZ");
  if (cache.valid && cache.seconds == secs && cache.tz == tz) return cache.stamp;
  cache.stamp = format_stamp(static_cast<std::time_t>(secs));
  cache.seconds = secs;
  cache.tz = std::move(tz);
  cache.valid = true;
  return cache.stamp;
}

}  // namespace monitor
