#include "common/store_time.h"

#include <date/tz.h>

#include <cstdio>

namespace monitor {
namespace {

using namespace std::chrono;

#ifdef _WIN32
// Windows has no tz database: US Eastern time by the rule in force since 2007, daylight time
// (UTC-4) from the second Sunday of March at 2:00 to the first Sunday of November at 2:00, else
// standard time (UTC-5).
class EasternRule {
 public:
  template <class D>
  date::local_time<D> to_local(sys_time<D> t) const {
    const auto s = floor<seconds>(t);
    const auto year = date::year_month_day{floor<days>(s)}.year();
    const bool daylight = s >= date::sys_days{year / date::March / date::Sunday[2]} + hours{7} &&
                          s < date::sys_days{year / date::November / date::Sunday[1]} + hours{6};
    return date::local_time<D>{(t + (daylight ? kDaylight : kStandard)).time_since_epoch()};
  }

  date::local_info get_info(date::local_seconds t) const {
    const auto year = date::year_month_day{floor<days>(t)}.year();
    const auto spring = date::local_days{year / date::March / date::Sunday[2]} + hours{2};
    const auto autumn = date::local_days{year / date::November / date::Sunday[1]} + hours{1};
    date::local_info info{};
    if (t >= spring && t < spring + hours{1}) {
      info.result = date::local_info::nonexistent;
      info.first = zone_info(kStandard, "EST");
      info.second = zone_info(kDaylight, "EDT");
    } else if (t >= autumn && t < autumn + hours{1}) {
      info.result = date::local_info::ambiguous;
      info.first = zone_info(kDaylight, "EDT");
      info.second = zone_info(kStandard, "EST");
    } else {
      const bool daylight = t >= spring + hours{1} && t < autumn;
      info.result = date::local_info::unique;
      info.first = daylight ? zone_info(kDaylight, "EDT") : zone_info(kStandard, "EST");
    }
    return info;
  }

 private:
  static constexpr seconds kStandard = hours{-5};
  static constexpr seconds kDaylight = hours{-4};

  static date::sys_info zone_info(seconds offset, const char* abbrev) {
    date::sys_info info{};
    info.offset = offset;
    info.save = duration_cast<minutes>(offset - kStandard);
    info.abbrev = abbrev;
    return info;
  }
};

const EasternRule* eastern_zone() {
  static const EasternRule zone;
  return &zone;
}
#else
const date::time_zone* eastern_zone() {
  static const date::time_zone* zone = date::locate_zone("America/New_York");
  return zone;
}
#endif

std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

std::string datetime_text(sys_time<microseconds> t) {
  auto day = floor<days>(t);
  date::year_month_day ymd{day};
  date::hh_mm_ss<microseconds> tod{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  std::string out = buf;
  long long us = tod.subseconds().count();
  if (us != 0) {
    if (us % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", us / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%06lld", us);
    }
    out += buf;
  }
  return out;
}

}  // namespace

LocalTime eastern_local(system_clock::time_point utc) {
  auto t = floor<microseconds>(utc);
  return eastern_zone()->to_local(t);
}

BusinessDay eastern_today(system_clock::time_point utc) {
  return BusinessDay{floor<days>(eastern_local(utc))};
}
BusinessDay eastern_today() { return eastern_today(system_clock::now()); }

std::string eastern_now_text(system_clock::time_point utc) {
  auto local = floor<seconds>(eastern_local(utc));
  return format_local_datetime(local);
}
std::string eastern_now_text() { return eastern_now_text(system_clock::now()); }

std::string eastern_day_stamp(system_clock::time_point utc) {
  BusinessDay d = eastern_today(utc);
  return two(static_cast<unsigned>(d.month())) + two(static_cast<unsigned>(d.day())) +
         two(static_cast<unsigned>(static_cast<int>(d.year()) % 100 + 100));
}
std::string eastern_day_stamp() { return eastern_day_stamp(system_clock::now()); }

Result<UtcTime> eastern_to_utc(LocalTime local) {
  auto info = eastern_zone()->get_info(floor<seconds>(local));
  switch (info.result) {
    case date::local_info::unique:
      return UtcTime{local.time_since_epoch() - duration_cast<microseconds>(info.first.offset)};
    case date::local_info::ambiguous:
      return Error("Eastern local time " + format_local_datetime(local) +
                   " is ambiguous during the daylight-saving fold");
    default:
      return Error("Eastern local time " + format_local_datetime(local) +
                   " is nonexistent during the daylight-saving gap");
  }
}

Result<UtcWindow> eastern_day_utc_range(BusinessDay day) {
  date::sys_days d{day};
  if (day.year() == date::year::max() && day.month() == date::December && day.day() == date::day{31}) {
    return no_following_day_error(day);
  }
  date::sys_days next = d + days{1};
  auto start = eastern_to_utc(LocalTime{d.time_since_epoch()});
  if (!start) return std::move(start).error();
  auto end = eastern_to_utc(LocalTime{next.time_since_epoch()});
  if (!end) return std::move(end).error();
  return UtcWindow{*start, *end};
}

LocalWindow eastern_day_local_range(BusinessDay day) {
  date::sys_days d{day};
  return LocalWindow{LocalTime{d.time_since_epoch()}, LocalTime{(d + days{1}).time_since_epoch()}};
}

Error no_previous_day_error(BusinessDay day) {
  return Error("Eastern day " + format_business_day(day) + " has no previous calendar date");
}

Error no_following_day_error(BusinessDay day) {
  return Error("Eastern day " + format_business_day(day) + " has no following calendar date");
}

std::string format_business_day(BusinessDay day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return buf;
}

std::string format_local_datetime(LocalTime t) { return datetime_text(sys_time<microseconds>{t.time_since_epoch()}); }

std::string format_utc_datetime(UtcTime t) { return datetime_text(t); }

}  // namespace monitor
