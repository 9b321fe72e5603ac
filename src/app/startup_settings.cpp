#include "app/startup_settings.h"

#include "settings/deployment_profile.h"

namespace monitor {

Result<std::optional<std::string>> apply_deployment_profile(const std::filesystem::path& profile_path) {
  auto loaded = load_deployment_profile(profile_path);
  if (!loaded) return std::move(loaded).error().context("Monitor did not start: its deployment profile cannot be used");
  if (!*loaded) {
    return std::optional<std::string>("No deployment profile at " + profile_path.string() +
                                      "; the connection settings were not set");
  }
  apply_builtin_settings(**loaded);
  return std::optional<std::string>();
}

}  // namespace monitor
