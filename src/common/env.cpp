#include "common/env.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <ctime>
#include <mutex>

#include "common/text.h"

#ifdef _WIN32
#include <windows.h>

#include "common/wide_text.h"
#else
extern char** environ;
#endif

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

#ifdef _WIN32
// The system's environment is UTF-16: it is read as UTF-8, with a lone surrogate in its three-byte
// form (not valid UTF-8). Writes go to the system's environment, which children inherit, and to
// the C runtime's copy, which its time functions read (TZ).
std::optional<std::string> raw(std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  const std::wstring key = to_wide(name);
  std::lock_guard lock(env_mutex());
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return from_wide(value);
    }
    value.resize(n);  // n is the size needed, its NUL included
  }
}

Status write_variable(std::string_view name, const std::optional<std::string>& value) {
  const std::wstring key = to_wide(name);
  const std::wstring text = value ? to_wide(*value) : std::wstring();
  std::lock_guard lock(env_mutex());
  // An empty value removes the C runtime's copy; the system's environment keeps it empty.
  (void)_wputenv_s(key.c_str(), text.c_str());
  if (!SetEnvironmentVariableW(key.c_str(), value ? text.c_str() : nullptr) && value) {
    return Error::from_os(static_cast<int>(GetLastError()));
  }
  return {};
}
#else
// Raw bytes of the variable, under the lock.
std::optional<std::string> raw(std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  std::string key(name);
  std::lock_guard lock(env_mutex());
  const char* v = ::getenv(key.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Status write_variable(std::string_view name, const std::optional<std::string>& value) {
  std::string key(name);
  std::lock_guard lock(env_mutex());
  if (!value) {
    ::unsetenv(key.c_str());
    return {};
  }
  if (::setenv(key.c_str(), value->c_str(), 1) != 0) return Error::from_errno();
  return {};
}
#endif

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
  Status written = write_variable(name, std::string(value));
  g_version.fetch_add(1);
  return written;
}

void unset(std::string_view name) {
  if (!valid_name(name)) return;
  (void)write_variable(name, std::nullopt);
  g_version.fetch_add(1);
}

std::uint64_t version() { return g_version.load(); }

std::vector<std::string> snapshot() {
  std::vector<std::string> entries;
  std::lock_guard lock(env_mutex());
#ifdef _WIN32
  // A block of NUL-terminated "NAME=VALUE" strings ended by an empty one; entries that start with
  // "=" are the per-drive working directories, not variables.
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
      if (*e != L'=') entries.push_back(from_wide(e));
    }
    ::FreeEnvironmentStringsW(block);
  }
#else
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
#endif
  return entries;
}

bool local_calendar_time(std::time_t t, std::tm& out, long* utc_offset_seconds) {
  std::lock_guard lock(env_mutex());
#ifdef _WIN32
  _tzset();
  if (localtime_s(&out, &t) != 0) return false;
  if (utc_offset_seconds) {
    std::tm fields = out;
    *utc_offset_seconds = static_cast<long>(_mkgmtime(&fields) - t);
  }
  return true;
#else
  ::tzset();
  if (::localtime_r(&t, &out) == nullptr) return false;
  if (utc_offset_seconds) *utc_offset_seconds = out.tm_gmtoff;
  return true;
#endif
}

}  // namespace monitor::env
