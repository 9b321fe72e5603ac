// The connection settings at start-up: the deployment profile is read and the fourteen settings
// written before anything else runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace monitor {

// Reads the profile and writes the fourteen settings from it. Without a profile none is written
// and the result is the notice to record once the error log is in use (the inherited environment
// then supplies the settings). A profile that exists but cannot be used is an error that ends
// start-up. Neither text ever holds a profile value.
Result<std::optional<std::string>> apply_deployment_profile(const std::filesystem::path& profile_path);

}  // namespace monitor
