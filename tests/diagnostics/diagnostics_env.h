// A fixed environment for the diagnostics tests: UTC time, no password settings, no computer name.
#pragma once

#include <chrono>
#include <string>

#include "support/env/scoped_override.h"
#include "support/clock/fake_clock.h"

namespace monitor::testing {

class DiagnosticsEnv {
 public:
  env::ScopedOverride tz{"TZ", "UTC0"};
  env::ScopedOverride mysql_password{"MYSQL_PASSWORD", std::nullopt};
  env::ScopedOverride mssql_password{"MSSQL_PASSWORD", std::nullopt};
  env::ScopedOverride computer{"COMPUTERNAME", std::nullopt};
};

// US Eastern time as TZ: a tz database name, or on Windows, whose C runtime reads only POSIX
// rules, the rule (same offsets in November and July).
#ifdef _WIN32
inline constexpr const char* kEasternTz = "EST5EDT";
#else
inline constexpr const char* kEasternTz = "America/New_York";
#endif

// 2024-11-05 23:42:07 UTC.
inline Clock::Utc fixed_instant() { return Clock::Utc{std::chrono::seconds{1730850127}}; }

inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace monitor::testing
