#include "db/sql_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "db/mysql_error.h"

namespace monitor {
namespace {

using namespace std::chrono;

Error type_error(std::string_view wanted, const SqlValue::Variant& v) {
  static constexpr const char* kinds[] = {"NULL", "a signed integer", "an unsigned integer", "a double",
                                          "text",  "bytes",            "a date-time"};
  return Error("MySQL value is " + std::string(kinds[v.index()]) + ", not " + std::string(wanted))
      .with_code({kMysqlPoolDomain, kMysqlPoolUsage, ""});
}

SqlDateTime from_days_and_time(sys_days days, microseconds tod) {
  year_month_day ymd{days};
  hh_mm_ss<microseconds> hms{tod};
  SqlDateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.hour = static_cast<unsigned>(hms.hours().count());
  out.minute = static_cast<unsigned>(hms.minutes().count());
  out.second = static_cast<unsigned>(hms.seconds().count());
  out.microsecond = static_cast<uint32_t>(hms.subseconds().count());
  return out;
}

Result<microseconds> since_epoch(const SqlDateTime& t) {
  year_month_day ymd{year{t.year}, month{t.month}, day{t.day}};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59 || t.microsecond > 999'999) {
    return Error("MySQL date-time " + t.text() + " is not a valid time");
  }
  return duration_cast<microseconds>(sys_days{ymd}.time_since_epoch()) + hours{t.hour} + minutes{t.minute} +
         seconds{t.second} + microseconds{t.microsecond};
}

}  // namespace

SqlDateTime SqlDateTime::from_utc(UtcTime t) {
  auto days = floor<std::chrono::days>(t);
  return from_days_and_time(days, t - days);
}

SqlDateTime SqlDateTime::from_local(LocalTime t) {
  auto days = floor<std::chrono::days>(t.time_since_epoch());
  return from_days_and_time(sys_days{days}, t.time_since_epoch() - days);
}

Result<UtcTime> SqlDateTime::to_utc() const {
  auto us = since_epoch(*this);
  if (!us) return std::move(us).error();
  return UtcTime{*us};
}

Result<LocalTime> SqlDateTime::to_local() const {
  auto us = since_epoch(*this);
  if (!us) return std::move(us).error();
  return LocalTime{*us};
}

std::string SqlDateTime::text() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%06u", year, month, day, hour, minute, second,
                static_cast<unsigned>(microsecond));
  return buf;
}

Result<int64_t> SqlValue::as_int64() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<uint64_t>(&v_)) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(*u);
    return Error("MySQL value " + std::to_string(*u) + " does not fit a signed 64-bit integer");
  }
  if (auto* s = std::get_if<std::string>(&v_)) {  // DECIMAL(n,0) and the like come as text
    int64_t out = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec == std::errc() && p == s->data() + s->size()) return out;
  }
  return type_error("an integer", v_);
}

Result<uint64_t> SqlValue::as_uint64() const {
  if (auto* u = std::get_if<uint64_t>(&v_)) return *u;
  if (auto* i = std::get_if<int64_t>(&v_)) {
    if (*i >= 0) return static_cast<uint64_t>(*i);
    return Error("MySQL value " + std::to_string(*i) + " does not fit an unsigned integer");
  }
  if (auto* s = std::get_if<std::string>(&v_)) {
    uint64_t out = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec == std::errc() && p == s->data() + s->size()) return out;
  }
  return type_error("an unsigned integer", v_);
}

Result<int32_t> SqlValue::as_int32() const {
  auto v = as_int64();
  if (!v) return std::move(v).error();
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return Error("MySQL value " + std::to_string(*v) + " does not fit a 32-bit integer");
  }
  return static_cast<int32_t>(*v);
}

Result<double> SqlValue::as_double() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* s = std::get_if<std::string>(&v_)) {
    double out = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec == std::errc() && p == s->data() + s->size() && std::isfinite(out)) return out;
  }
  return type_error("a number", v_);
}

Result<std::string> SqlValue::as_text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* b = std::get_if<SqlBytes>(&v_)) return b->data;
  return type_error("text", v_);
}

Result<std::string> SqlValue::as_bytes() const { return as_text(); }

Result<SqlDateTime> SqlValue::as_datetime() const {
  if (auto* t = std::get_if<SqlDateTime>(&v_)) return *t;
  return type_error("a date-time", v_);
}

namespace {
template <class T, class F>
Result<std::optional<T>> optional_of(const SqlValue& v, F read) {
  if (v.is_null()) return std::optional<T>();
  auto r = read();
  if (!r) return std::move(r).error();
  return std::optional<T>(std::move(r).value());
}
}  // namespace

Result<std::optional<int64_t>> SqlValue::optional_int64() const {
  return optional_of<int64_t>(*this, [&] { return as_int64(); });
}
Result<std::optional<int32_t>> SqlValue::optional_int32() const {
  return optional_of<int32_t>(*this, [&] { return as_int32(); });
}
Result<std::optional<double>> SqlValue::optional_double() const {
  return optional_of<double>(*this, [&] { return as_double(); });
}
Result<std::optional<std::string>> SqlValue::optional_text() const {
  return optional_of<std::string>(*this, [&] { return as_text(); });
}
Result<std::optional<std::string>> SqlValue::optional_bytes() const {
  return optional_of<std::string>(*this, [&] { return as_bytes(); });
}

NamedParams::NamedParams(std::initializer_list<std::pair<std::string, SqlValue>> items) {
  for (const auto& [name, value] : items) set(name, value);
}

NamedParams& NamedParams::set(std::string name, SqlValue value) {
  for (auto& item : items_) {
    if (item.first == name) {
      item.second = std::move(value);
      return *this;
    }
  }
  items_.emplace_back(std::move(name), std::move(value));
  return *this;
}

const SqlValue* NamedParams::find(std::string_view name) const {
  for (const auto& item : items_) {
    if (item.first == name) return &item.second;
  }
  return nullptr;
}

std::optional<size_t> SqlRows::column_index(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace monitor
