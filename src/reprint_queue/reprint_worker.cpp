#include "reprint_queue/reprint_worker.h"

#include <set>

#include "common/store_time.h"
#include "common/thread_name.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "printer_capture/print_archive.h"
#include "printer_capture/printer_capture.h"
#include "printer_capture/printer_flows.h"
#include "reprint_queue/capture_publication.h"
#include "reprint_queue/repeated_message.h"
#include "reprint_queue/reprint_requests.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto kStaleSweepPeriod = 60s;
constexpr auto kStatusPeriod = 5s;
constexpr auto kSyncPeriod = 5s;
constexpr auto kIdlePause = 500ms;
constexpr auto kFailurePause = 2s;
constexpr auto kConfigureSlice = 100ms;
constexpr int kConfigureSlices = 50;

const char kCloseStaleClaims[] =
    "UPDATE printer_reprint_requests AS request INNER JOIN printer_capture_jobs AS capture ON "
    "capture.capture_id=request.capture_id SET request.status='failed', request.completed_at_utc=UTC_TIMESTAMP(6), "
    "request.error_message='Reprint status was not confirmed. Check the printer before retrying.' WHERE "
    "request.status='processing' AND request.claimed_by=:monitor_id AND request.claimed_at_utc < UTC_TIMESTAMP(6) - "
    "INTERVAL 5 MINUTE AND FIND_IN_SET(capture.printer_ip, :capture_printer_ips) > 0";

const char kDeleteEarlierDays[] =
    "DELETE FROM printer_capture_jobs WHERE archive_day < :current_day AND FIND_IN_SET(printer_ip, "
    ":capture_printer_ips) > 0";

// Runs one statement on a pooled connection; the failure text, if any.
std::optional<std::string> execute_step(const ReprintQueueConfig& config, const char* sql, const NamedParams& params,
                                        const char* failure) {
  auto connection = config.pool->acquire();
  if (!connection) return "reprint database connection failed: " + connection.error().chain();
  if (auto done = (*connection)->execute(sql, params); !done) return std::string(failure) + done.error().chain();
  return std::nullopt;
}

bool due(const std::optional<Clock::Steady>& last, Clock::Duration period, Clock::Steady now) {
  return !last || now - *last >= period;
}

void named_reprint_thread(std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<std::atomic<bool>> failed,
                          std::string printer_host, std::filesystem::path archive_root) {
  set_current_thread_name("windows-reprint-monitor");
  reprint_worker_thread(printer_host, archive_root, *stop_flag, *failed, system_clock());
}

}  // namespace

void run_reprint_worker(const ReprintQueueConfig& config, const std::atomic<bool>& stop_flag,
                        const std::filesystem::path& archive_root, Clock& clock, OwnPrintConnections& own_connections) {
  std::string current_day;
  std::set<std::string> synchronized_today;
  RepeatedMessageSuppressor suppressor;
  RecentMessages damaged_entries;
  std::optional<Clock::Steady> last_sweep, last_status, last_sync;
  std::uint64_t status_session = 0;
  const NamedParams own_claims{{"monitor_id", config.monitor_id}, {"capture_printer_ips", config.capture_printer_list}};
  auto log = [&](const std::string& message) { log_unless_repeated(suppressor, message, clock.steady_now()); };

  while (!stop_flag.load()) {
    if (due(last_sweep, kStaleSweepPeriod, clock.steady_now())) {
      if (auto failure = execute_step(config, kCloseStaleClaims, own_claims, "could not close stale reprint requests: "))
        log(*failure);
      last_sweep = clock.steady_now();
    }

    // A session that opens (or opens anew) hears from the worker at its first pass.
    if (const std::uint64_t session = debug_session_active();
        session != 0 && (session != status_session || due(last_status, kStatusPeriod, clock.steady_now()))) {
      const std::size_t count = synchronized_today.size();
      record_debug_event([&] {
        return debug_events::printer_queue_status(config.monitor_id, config.destination_host, config.destination_port,
                                                  config.capture_printer_list, count);
      });
      last_status = clock.steady_now();
      status_session = session;
    }

    bool sync_now = false;
    if (const std::string today = format_business_day(eastern_today(clock.utc_now())); today != current_day) {
      synchronized_today.clear();
      damaged_entries.clear();
      current_day = today;
      if (auto failure = execute_step(config, kDeleteEarlierDays,
                                      NamedParams{{"current_day", current_day},
                                                  {"capture_printer_ips", config.capture_printer_list}},
                                      "could not delete expired database captures: "))
        log(*failure);
      sync_now = true;
    }

    if (sync_now || due(last_sync, kSyncPeriod, clock.steady_now())) {
      if (Status synced = sync_capture_archive(config, archive_root, current_day, synchronized_today, damaged_entries,
                                               clock);
          !synced)
        log(synced.error().display());
      last_sync = clock.steady_now();
    }

    Result<ReprintStep> step = process_next_reprint(config, clock, own_connections);
    if (!step) {
      log(step.error().display());
      clock.sleep_for(kFailurePause);
    } else if (*step == ReprintStep::none_pending) {
      clock.sleep_for(kIdlePause);
    }
  }
}

void reprint_worker_thread(const std::string& printer_host, const std::filesystem::path& archive_root,
                           const std::atomic<bool>& stop_flag, std::atomic<bool>& failed, Clock& clock) {
  try {
    RepeatedMessageSuppressor configuration_failures;
    while (!stop_flag.load()) {
      Result<ReprintQueueConfig> config = load_reprint_config(printer_host, kPrinterPort);
      if (config) {
        const std::string root = archive_root.string();
        record_debug_event([&] { return debug_events::printer_queue_enabled(printer_host, kPrinterPort, root); });
        run_reprint_worker(*config, stop_flag, archive_root, clock);
        return;
      }
      if (stop_flag.load()) return;  // stopping: the failure no longer matters
      log_unless_repeated(configuration_failures,
                          "Reprint connection failed: " + config.error().display() + "; retrying in 5 seconds",
                          clock.steady_now());
      for (int slice = 0; slice < kConfigureSlices && !stop_flag.load(); ++slice) clock.sleep_for(kConfigureSlice);
    }
  } catch (...) {
    failed.store(true);
    record_error("[PRINTER-QUEUE] Reprint worker panicked; restart Monitor to resume reprints");
  }
}

void ReprintWorkerHandle::stop() {
  if (worker_.stop_and_join()) record_error("[PRINTER-QUEUE] Reprint worker failed during shutdown");
}

Result<ReprintWorkerHandle> start_reprint_worker() {
  auto root = print_archive_root();
  if (!root) return std::move(root).error();
  auto printer = receipt_printer_address();
  if (!printer) return std::move(printer).error();
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_thread(named_reprint_thread, stop_flag, failed, to_string(*printer), std::move(*root));
  if (!thread) return std::move(thread).error();
  return ReprintWorkerHandle(stop_flag, std::move(*thread), failed);
}

}  // namespace monitor
