// The store time zone: US Eastern time (America/New_York of the system tz database), whatever the
// computer's own zone. Business days, the day stamp of the legacy delivery table and the print
// archive's day folders all come from here.
#pragma once

#include <chrono>
#include <string>

#include <date/date.h>

#include "common/result.h"

namespace monitor {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using LocalTime = date::local_time<std::chrono::microseconds>;
using BusinessDay = date::year_month_day;

// A half-open interval [start, end).
struct UtcWindow {
  UtcTime start;
  UtcTime end;
};
struct LocalWindow {
  LocalTime start;
  LocalTime end;
};

// The store's local wall-clock time at a UTC instant.
LocalTime eastern_local(std::chrono::system_clock::time_point utc);

// The business day at the instant (default: now from the system clock).
BusinessDay eastern_today(std::chrono::system_clock::time_point utc);
BusinessDay eastern_today();
// The store time as "%Y-%m-%d %H:%M:%S" (whole seconds, no offset).
std::string eastern_now_text(std::chrono::system_clock::time_point utc);
std::string eastern_now_text();
// The store date as "%m%d%y"; names the day's legacy delivery table.
std::string eastern_day_stamp(std::chrono::system_clock::time_point utc);
std::string eastern_day_stamp();

// An Eastern wall-clock time to UTC. Errors: "Eastern local time {} is ambiguous during the
// daylight-saving fold" and "Eastern local time {} is nonexistent during the daylight-saving gap".
Result<UtcTime> eastern_to_utc(LocalTime local);

// The order window of a business day: UTC of 00:00 Eastern on the day and on the next day.
Result<UtcWindow> eastern_day_utc_range(BusinessDay day);
// The delivery window: the day at 00:00 local and the next day at 00:00 local. The following
// day must exist (callers compute the order window first).
LocalWindow eastern_day_local_range(BusinessDay day);

Error no_previous_day_error(BusinessDay day);   // "Eastern day {} has no previous calendar date"
Error no_following_day_error(BusinessDay day);  // "Eastern day {} has no following calendar date"

// "YYYY-MM-DD".
std::string format_business_day(BusinessDay day);
// "YYYY-MM-DD HH:MM:SS", followed by a 3- or 6-digit fraction only when it is non-zero.
std::string format_local_datetime(LocalTime t);
std::string format_utc_datetime(UtcTime t);

}  // namespace monitor
