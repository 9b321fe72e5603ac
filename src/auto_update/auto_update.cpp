// Update checks are not built yet: nothing is started, and a debug event says so.
#include "auto_update/auto_update.h"

#include "diagnostics/debug_history.h"

namespace monitor {

Result<UpdateStopFlag> start_auto_update() {
  record_debug_event([] { return "[UPDATE] Update checks are not part of this build; none were started"; });
  return std::make_shared<std::atomic<bool>>(false);
}

void confirm_update_health() {
  record_debug_event([] { return "[UPDATE] Update health confirmation is not part of this build; nothing was written"; });
}

}  // namespace monitor
