// The update scripts the program carries as its own ASCII texts (embedded at build time from
// auto_update/scripts) and the commands that run them. Windows runs the PowerShell pair; other
// systems run POSIX sh scripts with the same parameters, outputs, exit codes and marker files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace monitor::update {

namespace embedded {
extern const std::string_view kCheckPs1;
extern const std::string_view kApplyPs1;
extern const std::string_view kCheckSh;
extern const std::string_view kApplySh;
}  // namespace embedded

// One platform's pair of scripts, as written into each attempt's staging folder.
struct UpdateScripts {
  std::string_view check_name;
  std::string_view check_text;
  std::string_view apply_name;
  std::string_view apply_text;
};

// check.ps1 and apply.ps1 on Windows, check.sh and apply.sh elsewhere.
UpdateScripts platform_update_scripts();

// A prepared script run: callers append the script's own parameters.
struct ScriptCommand {
  std::string program;
  std::vector<std::string> arguments;
  // Windows process-creation flags (CREATE_NO_WINDOW); standard input is always the null device.
  unsigned long creation_flags = 0;
};

inline constexpr unsigned long kCreateNoWindow = 0x08000000;

// powershell.exe under %SystemRoot%\System32\WindowsPowerShell\v1.0 with -NoLogo -NoProfile
// -NonInteractive -ExecutionPolicy Bypass -File <script>, without a window. Error: "SystemRoot is
// unavailable" when the variable is not set.
Result<ScriptCommand> powershell_command(const std::filesystem::path& script);
// /bin/sh <script>.
ScriptCommand posix_shell_command(const std::filesystem::path& script);
// The platform's command for one of platform_update_scripts().
Result<ScriptCommand> script_command(const std::filesystem::path& script);

}  // namespace monitor::update
