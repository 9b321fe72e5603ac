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
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "order_persistence/order_persistence_worker.h"
#include "platform/console_tray.h"
#include "platform/executable_path.h"
#include "pos_capture/capture_state_scanner.h"
#include "settings/settings.h"

namespace monitor {
namespace {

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

class MonitorServices final : public ProgramServices {
 public:
  MonitorServices(Runtime& runtime, Clock& clock)
      : ProgramServices(runtime, [] { return platform::make_console_tray(); }, clock), clock_(clock) {}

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
    auto& scanner = static_cast<CapturedOrderPersistence&>(state).scanner();
    // The loop waits on the capture's descriptor when no packet is waiting.
    CaptureLoopControl control{clock_, stop};
    return monitor::run_capture_loop(static_cast<OpenedInterface&>(capture).get(), scanner, control);
  }

 private:
  Clock& clock_;
};

}  // namespace
}  // namespace monitor

int main() {
  using namespace monitor;
  // Writes to a closed pipe or socket fail with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto executable = platform::executable_path();
  auto profile_path = deployment_profile_path(executable ? executable->parent_path() : std::filesystem::path());
  std::optional<std::string> profile_problem = apply_deployment_profile(profile_path);

  auto runtime = Runtime::build();
  if (!runtime) end_process(report_exit(std::move(runtime).error()));
  if (profile_problem) record_error(*profile_problem);

  RuntimeClock clock(**runtime);
  MonitorServices services(**runtime, clock);
  Status result = run_main_task(services, MainTaskControl{clock, {exit_requested, update_restart_requested}});
  (*runtime)->stop_for_exit();
  end_process(report_exit(result));
}
