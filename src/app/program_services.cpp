#include "app/program_services.h"

#include <asio/co_spawn.hpp>

#include "app/application_directory.h"
#include "auto_update/auto_update.h"
#include "diagnostics/error_log.h"
#include "monitor/monitor_task.h"
#include "printer_capture/printer_capture.h"
#include "reprint_queue/reprint_worker.h"

namespace monitor {
namespace {

template <class Handle>
class HeldWorker final : public StartedWorker {
 public:
  explicit HeldWorker(Handle handle) : handle_(std::move(handle)) {}

 private:
  Handle handle_;  // its release stops the worker and waits for it
};

template <class Handle>
Result<std::unique_ptr<StartedWorker>> hold(Result<Handle> started) {
  if (!started) return std::move(started).error();
  return std::unique_ptr<StartedWorker>(std::make_unique<HeldWorker<Handle>>(std::move(*started)));
}

}  // namespace

ProgramServices::ProgramServices(Runtime& runtime, tray::TrayBackendFactory tray_backend, Clock& clock,
                                 std::string version, MssqlSessionOpener open_mssql)
    : runtime_(runtime),
      tray_backend_(std::move(tray_backend)),
      clock_(clock),
      version_(std::move(version)),
      open_mssql_(std::move(open_mssql)) {}

Status ProgramServices::start_tray() { return tray::start_tray(tray_backend_, clock_); }

Status ProgramServices::enter_application_directory() { return monitor::enter_application_directory(); }

Result<std::shared_ptr<std::atomic<bool>>> ProgramServices::start_auto_update() {
  return monitor::start_auto_update(version_);
}

Result<std::unique_ptr<StartedWorker>> ProgramServices::start_reprint_worker() {
  return hold(monitor::start_reprint_worker());
}

Result<std::unique_ptr<StartedWorker>> ProgramServices::start_printer_capture() {
  return hold(monitor::start_printer_capture());
}

void ProgramServices::confirm_update_health() { monitor::confirm_update_health(version_); }

void ProgramServices::spawn_monitor_task() {
  asio::co_spawn(runtime_.context(), monitor_task(MonitorTaskServices{open_mssql_, clock_}),
                 [](std::exception_ptr failure) {
                   if (failure) record_error("Database monitor stopped: unexpected failure");
                 });
}

}  // namespace monitor
