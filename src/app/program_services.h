// The program's own services for the main task: the console tray, the application directory,
// the update, reprint and printer-capture workers and the database monitor task. The capture part
// (interface, order persistence, capture loop) is added by the binary's wiring.
#pragma once

#include <string>

#include "app/main_task.h"
#include "app/runtime.h"
#include "monitor/run_loop.h"
#include "windows_tray/start_tray.h"

namespace monitor {

class ProgramServices : public MainTaskServices {
 public:
  // version: this build's version, which the update checks and the health confirmation use;
  // open_mssql: how each run of the database monitor opens its SQL Server session.
  ProgramServices(Runtime& runtime, tray::TrayBackendFactory tray_backend, Clock& clock, std::string version,
                  MssqlSessionOpener open_mssql);

  Status start_tray() override;
  Status enter_application_directory() override;
  Result<std::shared_ptr<std::atomic<bool>>> start_auto_update() override;
  Result<std::unique_ptr<StartedWorker>> start_reprint_worker() override;
  Result<std::unique_ptr<StartedWorker>> start_printer_capture() override;
  void confirm_update_health() override;
  void spawn_monitor_task() override;

 protected:
  // The clock the program's parts wait on.
  Clock& clock() const { return clock_; }

 private:
  Runtime& runtime_;
  tray::TrayBackendFactory tray_backend_;
  Clock& clock_;
  std::string version_;
  MssqlSessionOpener open_mssql_;
};

}  // namespace monitor
