#include "monitor/monitor_task.h"

#include <system_error>
#include <thread>

#include "common/thread_name.h"
#include "diagnostics/error_log.h"
#include "settings/dotenv.h"

namespace monitor {
namespace {

// The monitor thread is never asked to stop: it ends with the process.
const std::atomic<bool> kNeverStop{false};

}  // namespace

void run_monitor_task(const MonitorTaskServices& services, const std::atomic<bool>& stop) {
  (void)load_dotenv();  // a missing or unreadable file is no failure
  auto config = config_from_env();
  if (!config) {
    record_error("Database monitor stopped: " + config.error().display());
    return;
  }
  while (!stop.load()) {
    Error failure = run_monitor(*config, services.open_session, services.clock, stop);
    if (stop.load()) return;
    record_error("Database monitor failed: " + failure.chain());
    if (!services.clock.sleep_sliced(kRunRetryDelay, kMonitorWaitSlice, stop)) return;
  }
}

asio::awaitable<void> monitor_task(MonitorTaskServices services) {
  try {
    std::thread([services = std::move(services)] {
      set_current_thread_name("database-monitor");
      try {
        run_monitor_task(services, kNeverStop);
      } catch (...) {
        record_error("Database monitor stopped: unexpected failure");
      }
    }).detach();
  } catch (const std::system_error& e) {
    record_error("Database monitor stopped: " + Error::from_os(e.code().value()).display());
  }
  co_return;
}

}  // namespace monitor
