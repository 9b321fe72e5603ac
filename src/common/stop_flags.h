// The two process-wide stop flags. Plain one-byte atomics: written with stores and read with
// loads; they carry no other data.
#pragma once

#include <atomic>

namespace monitor {

// Set by the tray's Exit; cleared by the tray start. Read by the main task, the update thread and
// the printer capture.
inline std::atomic<bool> exit_requested{false};

// Set by the update thread once the update helper is ready to replace the executable. Read by the
// main task.
inline std::atomic<bool> update_restart_requested{false};

// The two flags that end the main task's loops, read in this order. The main task is given them
// once and hands them to every loop it runs.
struct StopFlags {
  const std::atomic<bool>& exit;
  const std::atomic<bool>& restart;
  bool any() const { return exit.load() || restart.load(); }
};

}  // namespace monitor
