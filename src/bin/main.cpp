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
#include "platform/console_tray.h"
#include "platform/executable_path.h"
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

// ---- Wiring point: order persistence and the document scanner ----------------------------------
// The order-persistence worker (start_order_persistence_worker, returning a CaptureState) and the
// document scanner (scan_captured_payload over that CaptureState) are not in this build yet. Until
// they are, the capture part runs with this stand-in: it reads and reassembles the traffic but
// scans nothing, queues nothing and drops the bytes it is handed. To wire them, replace it with a
// PersistenceState that owns the CaptureState (pending_counter reads the state's shared `pending`
// counter, kept alive by its shared_ptr) and is a PayloadScanner whose scan() calls
// scan_captured_payload(state, buffer), and let start_order_persistence_worker below return it.
class UnwiredOrderPersistence final : public PersistenceState, public PayloadScanner {
 public:
  std::function<std::size_t()> pending_counter() const override {
    return [] { return std::size_t{0}; };
  }
  PayloadScan scan(std::string& buffer) override {
    buffer.clear();
    return {};
  }
  std::size_t pending_orders() const override { return 0; }
  AttributeCensus attribute_census(std::string_view) const override { return {}; }
};
// -------------------------------------------------------------------------------------------------

class MonitorServices final : public ProgramServices {
 public:
  MonitorServices(Runtime& runtime, Clock& clock)
      : ProgramServices(runtime, [] { return platform::make_console_tray(); }, clock), clock_(clock) {}

  Result<std::unique_ptr<OpenedCapture>> open_capture_interface() override {
    auto opened = monitor::open_capture_interface();
    if (!opened) return std::move(opened).error();
    return std::unique_ptr<OpenedCapture>(std::make_unique<OpenedInterface>(std::move(*opened)));
  }

  Result<std::unique_ptr<PersistenceState>> start_order_persistence_worker() override {
    record_debug_event([] {
      return "[CAPTURE] Order persistence is not part of this build; captured traffic is read but no order is saved";
    });
    return std::unique_ptr<PersistenceState>(std::make_unique<UnwiredOrderPersistence>());
  }

  Status run_capture_loop(OpenedCapture& capture, PersistenceState& state) override {
    auto& scanner = static_cast<UnwiredOrderPersistence&>(state);
    CaptureLoopControl control{clock_, [this](std::chrono::milliseconds d) { clock_.sleep_for(d); }};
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
  Status result = run_main_task(services, MainTaskControl{clock, exit_requested, update_restart_requested});
  (*runtime)->stop_for_exit();
  end_process(report_exit(result));
}
