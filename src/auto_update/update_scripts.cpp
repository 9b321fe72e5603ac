#include "auto_update/update_scripts.h"

#include "common/env.h"

namespace monitor::update {

UpdateScripts platform_update_scripts() {
#ifdef _WIN32
  return {"check.ps1", embedded::kCheckPs1, "apply.ps1", embedded::kApplyPs1};
#else
  return {"check.sh", embedded::kCheckSh, "apply.sh", embedded::kApplySh};
#endif
}

Result<ScriptCommand> powershell_command(const std::filesystem::path& script) {
  auto root = env::get("SystemRoot");
  if (!root) return Error("SystemRoot is unavailable");
  std::string folder = *root;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return ScriptCommand{folder + "System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                       {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", script.string()},
                       kCreateNoWindow};
}

ScriptCommand posix_shell_command(const std::filesystem::path& script) { return {"/bin/sh", {script.string()}, 0}; }

Result<ScriptCommand> script_command(const std::filesystem::path& script) {
#ifdef _WIN32
  return powershell_command(script);
#else
  return posix_shell_command(script);
#endif
}

}  // namespace monitor::update
