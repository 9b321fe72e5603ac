// The deployment profile file: the eight values the deployment supplies, one "key=value" line
// each.
//
// Format: UTF-8 (a byte-order mark is allowed); LF or CR LF line ends; blank lines and lines whose
// first non-blank character is "#" are skipped. On every other line the key runs up to the first
// "=" (blanks around it are ignored) and the value is every byte after that "=": a "#" inside a
// value is part of it, and nothing is trimmed or unquoted, so a value that begins or ends with a
// blank or is wrapped in quotes is refused rather than guessed at. Each of the eight keys must
// appear exactly once. Errors name the file and the line, never a value.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "settings/settings.h"

namespace monitor {

inline constexpr std::string_view kProfileFileName = "monitor.profile";
// A larger file is not a profile (eight short lines).
inline constexpr std::size_t kMaxProfileBytes = 64 * 1024;

// MONITOR_PROFILE when set and not empty, else monitor.profile in the executable's folder.
std::filesystem::path deployment_profile_path(const std::filesystem::path& executable_dir);

// None when nothing exists at the path. An existing path that is not a readable profile (a
// folder, a UTF-16 file, a read error, a broken line, missing keys) is an error that lists every
// problem found.
Result<std::optional<DeploymentProfile>> load_deployment_profile(const std::filesystem::path& path);

// Parses the profile text itself; `source` names it in errors.
Result<DeploymentProfile> parse_deployment_profile(std::string_view text, std::string_view source);

}  // namespace monitor
