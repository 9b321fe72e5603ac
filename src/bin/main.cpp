// Monitor's entry point: wiring only.
#include <signal.h>

#include <filesystem>
#include <optional>

#include "app/main_task.h"
#include "app/process_exit.h"
#include "app/program_services.h"
#include "app/runtime.h"
#include "app/startup_settings.h"
#include "capture/capture_interface.h"
#include "capture/capture_loop.h"
#include "capture/payload_scanner.h"
#include "common/stop_flags.h"
#include "db/mssql_session.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "order_persistence/order_persistence_worker.h"
#include "platform/console_tray.h"
#include "platform/executable_path.h"
#include "pos_capture/capture_state_scanner.h"
#include "settings/deployment_profile.h"

namespace monitor {
namespace {

// This build's version, set by the build (the project's version).
constexpr const char* kBuildVersion = MONITOR_VERSION;

class OpenedInterface final : public OpenedCapture {
 public:
  explicit OpenedInterface(CaptureInterface opened) : opened_(std::move(opened)) {}
  std::string interface_name() const override { return opened_.device.name; }
  std::string local_address_list() const override { return format_address_list(opened_.local_addresses); }
  CaptureInterface& get() { return opened_; }

 private:
  CaptureInterface opened_;
};

// The captured-order state for the capture part: the order queue's sending side, the scanner's
// per-day state, the pending counter and the byte budget, scanned through the capture loop's
// seam.
class CapturedOrderPersistence final : public PersistenceState {
 public:
  explicit CapturedOrderPersistence(CaptureState state)
      : state_(std::make_unique<CaptureState>(std::move(state))), scanner_(*state_) {}

  std::function<std::size_t()> pending_counter() const override {
    return [pending = state_->pending] { return pending->load(); };
  }
  PayloadScanner& scanner() { return scanner_; }

 private:
  std::unique_ptr<CaptureState> state_;  // fixed address: the scanner refers to it
  CaptureStateScanner scanner_;
};

// The database monitor's SQL Server session: the ODBC client with the settings of the configuration.
Result<std::unique_ptr<MssqlSession>> open_sql_server_session(const MonitorConfig& config) {
  return open_mssql_session(config);
}

class MonitorServices final : public ProgramServices {
 public:
  MonitorServices(Runtime& runtime, Clock& clock)
      : ProgramServices(runtime, [] { return platform::make_console_tray(); }, clock, kBuildVersion,
                        open_sql_server_session) {}

  Result<std::unique_ptr<OpenedCapture>> open_capture_interface(bool reopening) override {
    auto opened = monitor::open_capture_interface(reopening ? OpeningReport::quiet : OpeningReport::each_failure);
    if (!opened) return std::move(opened).error();
    return std::unique_ptr<OpenedCapture>(std::make_unique<OpenedInterface>(std::move(*opened)));
  }

  Result<std::unique_ptr<PersistenceState>> start_order_persistence_worker() override {
    auto state = monitor::start_order_persistence_worker();
    if (!state) return std::move(state).error();
    return std::unique_ptr<PersistenceState>(std::make_unique<CapturedOrderPersistence>(std::move(*state)));
  }

  Status run_capture_loop(OpenedCapture& capture, PersistenceState& state, const StopFlags& stop) override {
    // The main task hands back what the two calls above made; anything else is refused.
    auto* opened = dynamic_cast<OpenedInterface*>(&capture);
    auto* persistence = dynamic_cast<CapturedOrderPersistence*>(&state);
    if (!opened || !persistence) return Error("Packet capture stopped: the capture part was not started by this program");
    // The loop waits on the capture's descriptor when no packet is waiting.
    CaptureLoopControl control{clock(), stop};
    return monitor::run_capture_loop(opened->get(), persistence->scanner(), control);
  }
};

}  // namespace
}  // namespace monitor

int main() {
  using namespace monitor;
  // Writes to a closed pipe or socket fail with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto executable = platform::executable_path();
  auto profile_path = deployment_profile_path(executable ? executable->parent_path() : std::filesystem::path());
  auto profile_notice = apply_deployment_profile(profile_path);
  if (!profile_notice) end_process(report_exit(std::move(profile_notice).error()));
  // The SQL Server driver learns where its configuration is from the environment: before any thread.
  Status mssql_driver = prepare_mssql_driver();

  auto runtime = Runtime::build();
  if (!runtime) end_process(report_exit(std::move(runtime).error()));
  if (*profile_notice) record_error(**profile_notice);
  if (!mssql_driver) record_error(mssql_driver.error().chain());

  RuntimeClock clock(**runtime);
  MonitorServices services(**runtime, clock);
  Status result = run_main_task(services, MainTaskControl{clock, {exit_requested, update_restart_requested}});
  (*runtime)->stop_for_exit();
  end_process(report_exit(result));
}
