// The connection settings at start-up: the deployment profile is read and the fourteen settings
// written before anything else runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace monitor {

// Reads the profile and, when it is complete, writes the fourteen settings. Otherwise none is
// written and the result is the message to record once the error log is in use (it never holds a
// profile value).
std::optional<std::string> apply_deployment_profile(const std::filesystem::path& profile_path);

}  // namespace monitor
