// The database monitor is not built yet: the task ends at once, and a debug event says so.
#include "monitor/monitor_task.h"

#include "diagnostics/debug_history.h"

namespace monitor {

asio::awaitable<void> monitor_task() {
  record_debug_event([] { return "[DATABASE MONITOR] The database monitor is not part of this build; it did not start"; });
  co_return;
}

}  // namespace monitor
