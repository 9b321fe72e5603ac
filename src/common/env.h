// The one door to the process environment. glibc's getenv/setenv race when threads read while
// others write, so every read and write goes through here, under one lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace monitor::env {

// The variable's value; none when it is unset or its value is not valid UTF-8.
std::optional<std::string> get(std::string_view name);

// Like get, but says why there is no value: "environment variable not found" or
// "environment variable was not valid unicode".
Result<std::string> lookup(std::string_view name);

// The variable's bytes, valid UTF-8 or not; none when it is unset.
std::optional<std::string> get_bytes(std::string_view name);

// True when the variable is present at all (whatever its bytes).
bool is_set(std::string_view name);

// Sets (replacing) or removes a variable. Names with '=' or NUL and values with NUL are refused.
Status set(std::string_view name, std::string_view value);
void unset(std::string_view name);

// Every variable as its raw "NAME=VALUE" bytes, taken under the lock (for a child's environment).
std::vector<std::string> snapshot();

// The machine's local calendar time of t, and its offset from UTC when asked for. TZ is read afresh
// on every call, under the environment lock, since the C library's time-zone setup reads the
// environment. False when the conversion fails.
bool local_calendar_time(std::time_t t, std::tm& out, long* utc_offset_seconds = nullptr);

// Rises with every set and unset: a reader that works something out from variables can keep it
// while the version stays the same.
std::uint64_t version();

}  // namespace monitor::env
