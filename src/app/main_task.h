// The main task: starts the program's parts in their fixed order, runs the capture part until
// Exit or an update restart, and stops the workers in their fixed order. It sees the parts only
// through MainTaskServices, so the whole order can be driven by stand-ins.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "common/stop_flags.h"

namespace monitor {

// The opened capture interface. Releasing it closes the capture handle.
class OpenedCapture {
 public:
  virtual ~OpenedCapture() = default;
  virtual std::string interface_name() const = 0;
  // The filter's local IPv4 addresses as "[10.0.0.5, 192.168.1.20]".
  virtual std::string local_address_list() const = 0;
};

// The capture state of the running order-persistence worker. Releasing it closes the order
// queue; the worker still saves what was queued.
class PersistenceState {
 public:
  virtual ~PersistenceState() = default;
  // Reads the worker's pending counter; stays usable after the state is released.
  virtual std::function<std::size_t()> pending_counter() const = 0;
};

// A started worker thread. Releasing it stops the worker and waits for it.
class StartedWorker {
 public:
  virtual ~StartedWorker() = default;
};

class MainTaskServices {
 public:
  virtual ~MainTaskServices() = default;
  // Starts the tray; the error's display text is the start error's text.
  virtual Status start_tray() = 0;
  virtual Status enter_application_directory() = 0;
  // The update thread's stop flag.
  virtual Result<std::shared_ptr<std::atomic<bool>>> start_auto_update() = 0;
  virtual Result<std::unique_ptr<StartedWorker>> start_reprint_worker() = 0;
  virtual Result<std::unique_ptr<StartedWorker>> start_printer_capture() = 0;
  virtual void confirm_update_health() = 0;
  // Spawns the database monitor task on the runtime; it is never waited for.
  virtual void spawn_monitor_task() = 0;
  // `reopening`: capture stopped and is opened again; the attempts are then not recorded one by
  // one (the main task records the outcome once).
  virtual Result<std::unique_ptr<OpenedCapture>> open_capture_interface(bool reopening) = 0;
  virtual Result<std::unique_ptr<PersistenceState>> start_order_persistence_worker() = 0;
  // Ends normally when a stop flag is seen, or with "Packet capture stopped: {}".
  virtual Status run_capture_loop(OpenedCapture& capture, PersistenceState& state, const StopFlags& stop) = 0;
};

struct MainTaskControl {
  // The idle wait, the waits between capture restarts and the wait for queued orders sleep on it
  // (in the program, a timer wait of the runtime).
  Clock& clock;
  StopFlags stop;
};

inline constexpr std::chrono::milliseconds kIdleWaitSlice{250};
// After capture stopped it is opened again after 1 s, then after twice the previous wait, at
// most 30 s; a capture that ran for longer than that starts the waits from 1 s again.
inline constexpr std::chrono::seconds kFirstCaptureRetry{1};
inline constexpr std::chrono::seconds kLastCaptureRetry{30};
// After a normal stop the order queue is closed; the orders already queued get this long to be
// saved before the workers are stopped and the process ends.
inline constexpr std::chrono::seconds kQueuedOrdersGrace{10};

// Runs start-up, capture and shutdown. Success after a normal stop; otherwise the error that ended
// the tray start ("Failed to create the system tray icon: {}"), the failure to enter the
// application directory, or the error that had stopped capture when the stop flag came.
Status run_main_task(MainTaskServices& services, const MainTaskControl& control);

}  // namespace monitor
