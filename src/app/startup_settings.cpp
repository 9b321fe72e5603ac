#include "app/startup_settings.h"

#include "settings/settings.h"

namespace monitor {

std::optional<std::string> apply_deployment_profile(const std::filesystem::path& profile_path) {
  auto loaded = load_deployment_profile(profile_path);
  if (!loaded) return "Could not read the deployment profile; the connection settings were not set: " + loaded.error().chain();
  if (!*loaded) {
    return "No deployment profile at " + profile_path.string() + "; the connection settings were not set";
  }
  apply_builtin_settings(**loaded);
  return std::nullopt;
}

}  // namespace monitor
