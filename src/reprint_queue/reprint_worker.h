// Reprints: the worker thread "windows-reprint-monitor" that joins the print archive to the
// reprint database. It configures itself (retrying every 5 s), then in every pass closes its own
// stale claims (every 60 s), reports its status while a debug session is open (every 5 s), starts
// a new store day (deleting earlier days' published captures), publishes today's archived jobs
// (every 5 s) and serves at most one reprint request.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "common/result.h"
#include "common/worker_thread.h"
#include "printer_capture/own_print_connections.h"
#include "reprint_queue/reprint_config.h"

namespace monitor {

// The worker's stop flag and its thread. Releasing the handle stops the worker and waits for it.
class ReprintWorkerHandle {
 public:
  ReprintWorkerHandle(std::shared_ptr<std::atomic<bool>> stop_flag, std::thread thread,
                      std::shared_ptr<std::atomic<bool>> failed)
      : worker_(std::move(stop_flag), std::move(thread), std::move(failed)) {}
  ReprintWorkerHandle(ReprintWorkerHandle&&) noexcept = default;
  ~ReprintWorkerHandle() { stop(); }

  // Sets the stop flag and waits, without a time limit, for the thread (the pass under way ends
  // first); a thread that ended through an unexpected failure is recorded as
  // "[PRINTER-QUEUE] Reprint worker failed during shutdown". Does nothing the second time.
  void stop();

 private:
  WorkerThread worker_;
};

// Starts the worker over the archive root of print_archive_root, for the receipt printer of
// RECEIPT_PRINTER_IP. Errors: those two operations' errors, or the operating system's error when
// the thread cannot be started.
Result<ReprintWorkerHandle> start_reprint_worker();

inline void stop_reprint_worker(ReprintWorkerHandle& handle) { handle.stop(); }

// The loop; returns when it finds the stop flag set at the start of a pass.
void run_reprint_worker(const ReprintQueueConfig& config, const std::atomic<bool>& stop_flag,
                        const std::filesystem::path& archive_root, Clock& clock,
                        OwnPrintConnections& own_connections = own_print_connections());

// The thread body: configures (retrying every 5 s, failures logged at most once a minute each),
// then runs the loop. An unexpected failure is logged and sets `failed`.
void reprint_worker_thread(const std::string& printer_host, const std::filesystem::path& archive_root,
                           const std::atomic<bool>& stop_flag, std::atomic<bool>& failed, Clock& clock);

}  // namespace monitor
