#include "auto_update/auto_update.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "auto_update/update_checker.h"
#include "auto_update/update_health.h"
#include "auto_update/update_settings.h"
#include "common/clock.h"
#include "common/env.h"
#include "common/stop_flags.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "diagnostics/error_log.h"
#include "platform/command_line.h"
#include "platform/executable_path.h"

namespace monitor {

namespace update {

bool read_start_flags(const std::vector<std::string>& arguments) {
  auto given = [&](std::string_view flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
  if (given(kRolledBackFlag)) {
    record_error(
        "[UPDATE] The new version did not confirm startup. The previous executable was restored; the next check "
        "will occur in one hour.");
  }
  if (given(kReplaceFailedFlag)) {
    record_error(
        "[UPDATE] The executable could not be replaced. The previous version was restarted; the next check will "
        "occur in one hour.");
  }
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& arg) {
    return is_valid_utf8(arg) && count_code_points(arg) > 16 && arg.starts_with(kFlagPrefix);
  });
}

}  // namespace update

Result<UpdateStopFlag> start_auto_update(std::string_view version) {
  const bool after_update = update::read_start_flags(platform::command_line_arguments());
  auto executable = platform::executable_path();
  if (!executable) return std::move(executable).error();
  auto host = update::feed_host_setting();
  if (!host) return std::move(host).error();

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  update::UpdaterSetup setup{std::move(*executable), std::string(version), std::move(*host),
                             update::platform_update_scripts(), system_clock(), exit_requested,
                             update_restart_requested};
  try {
    std::thread([setup = std::move(setup), stop_flag, after_update] {
      set_current_thread_name("monitor-auto-update");
      try {
        update::update_check_thread(setup, stop_flag, after_update);
      } catch (...) {
        record_error("[UPDATE] Update checks stopped: unexpected failure");
      }
    }).detach();
  } catch (const std::system_error& e) {
    return Error::from_os(e.code().value());
  }
  return stop_flag;
}

void confirm_update_health(std::string_view version) {
  auto file = env::get(update::kHealthFileVariable);
  if (!file) return;
  auto token = env::get(update::kHealthTokenVariable);
  if (!token) return;
  // No process started from here on inherits them.
  env::unset(update::kHealthFileVariable);
  env::unset(update::kHealthTokenVariable);
  if (Status written = update::write_health_marker(*file, *token, version, platform::executable_path()); !written) {
    record_error("[UPDATE] Could not confirm updated app startup: " + written.error().display());
  }
}

}  // namespace monitor
