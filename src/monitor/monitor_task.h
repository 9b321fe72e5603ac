// The database monitor task: mirrors the POS database into the order database for the whole life
// of the program. The main task spawns it once on the runtime and never waits for it. Its SQL
// Server and MySQL clients block, so the monitor does its work on a thread of its own
// ("database-monitor") and never holds a worker thread of the runtime; that thread ends with the
// process.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>

#include "common/clock.h"
#include "monitor/run_loop.h"

namespace monitor {

inline constexpr std::chrono::seconds kRunRetryDelay{5};

struct MonitorTaskServices {
  MssqlSessionOpener open_session;
  // Times and waits (in the program the system time and timer waits of the runtime).
  Clock& clock;
};

// The monitor on the calling thread: loads the .env file (never replacing a variable already
// set), reads the settings ("Database monitor stopped: {}" and return when they fail), then runs
// run_monitor again and again, recording each failed run as "Database monitor failed: {}" with its
// whole chain and starting the next 5 seconds later. Returns when `stop` is set.
void run_monitor_task(const MonitorTaskServices& services, const std::atomic<bool>& stop);

// Starts run_monitor_task on the thread "database-monitor" and completes.
asio::awaitable<void> monitor_task(MonitorTaskServices services);

}  // namespace monitor
