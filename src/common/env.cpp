#include "common/env.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "common/text.h"

namespace monitor::env {
namespace {

std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

std::atomic<std::uint64_t> g_version{0};

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Raw bytes of the variable, under the lock.
std::optional<std::string> raw(std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  std::string key(name);
  std::lock_guard lock(env_mutex());
  const char* v = ::getenv(key.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  auto v = raw(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

Result<std::string> lookup(std::string_view name) {
  auto v = raw(name);
  if (!v) return Error("environment variable not found");
  if (!is_valid_utf8(*v)) return Error("environment variable was not valid unicode");
  return std::move(*v);
}

std::optional<std::string> get_bytes(std::string_view name) { return raw(name); }

bool is_set(std::string_view name) { return raw(name).has_value(); }

Status set(std::string_view name, std::string_view value) {
  if (!valid_name(name)) return Error("invalid environment variable name");
  if (value.find('\0') != std::string_view::npos) return Error("environment value contains a NUL character");
  std::string key(name), val(value);
  std::lock_guard lock(env_mutex());
  if (::setenv(key.c_str(), val.c_str(), 1) != 0) return Error::from_errno();
  g_version.fetch_add(1);
  return {};
}

void unset(std::string_view name) {
  if (!valid_name(name)) return;
  std::string key(name);
  std::lock_guard lock(env_mutex());
  ::unsetenv(key.c_str());
  g_version.fetch_add(1);
}

std::uint64_t version() { return g_version.load(); }

bool local_calendar_time(std::time_t t, std::tm& out) {
  std::lock_guard lock(env_mutex());
  ::tzset();
  return ::localtime_r(&t, &out) != nullptr;
}

}  // namespace monitor::env
