// Self-update: the update thread and the confirmation of a pending update at start-up.
#pragma once

#include <atomic>
#include <memory>

#include "common/result.h"

namespace monitor {

// A worker's stop flag, shared between its owner and the worker; the owner sets it, never clears.
using UpdateStopFlag = std::shared_ptr<std::atomic<bool>>;

// Starts the update thread (never joined) and returns its stop flag. The thread also watches
// exit_requested and sets update_restart_requested when the executable is about to be replaced.
Result<UpdateStopFlag> start_auto_update();

// Writes the update health marker when this start follows an update. Never fails start-up; its
// failures go to the error log.
void confirm_update_health();

}  // namespace monitor
