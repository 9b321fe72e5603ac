// Self-update: the update thread, started once at start-up, and the confirmation of a pending
// update by the version the update helper started.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace monitor {

// A worker's stop flag, shared between its owner and the worker; the owner sets it, never clears.
using UpdateStopFlag = std::shared_ptr<std::atomic<bool>>;

// Reports what the update helper's flags on the command line say (a rollback, a failed replace)
// and starts the thread "monitor-auto-update" (never joined), which checks the update feed about
// once an hour, watches its stop flag and exit_requested, and sets update_restart_requested once
// the helper is ready to replace the executable. `version` is this build's. Errors: the
// executable's path cannot be determined, the feed host setting is invalid, or the thread cannot
// be started.
Result<UpdateStopFlag> start_auto_update(std::string_view version);

// When the update helper started this process, writes the health marker it waits for; the two
// variables it handed over are removed from the environment first. Never fails start-up; its
// failures go to the error log as "[UPDATE] Could not confirm updated app startup: {}".
void confirm_update_health(std::string_view version);

namespace update {
// Records the notices for the helper's flags among the arguments (the program's own path
// included); true when this start follows an update (an argument longer than 16 characters that
// begins with "--monitor-update-").
bool read_start_flags(const std::vector<std::string>& arguments);
}  // namespace update

}  // namespace monitor
