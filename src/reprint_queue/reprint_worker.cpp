// Reprints are not built yet: start_reprint_worker finds the archive root as the real worker
// does, then starts no thread, and a debug event says so. The handle already stops and waits as
// the real worker needs.
#include "reprint_queue/reprint_worker.h"

#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "printer_capture/print_archive.h"

namespace monitor {

void ReprintWorkerHandle::stop() {
  if (worker_.stop_and_join()) record_error("[PRINTER-QUEUE] Reprint worker failed during shutdown");
}

Result<ReprintWorkerHandle> start_reprint_worker() {
  if (auto root = print_archive_root(); !root) return std::move(root).error();
  record_debug_event([] { return "[PRINTER-QUEUE] Reprints are not part of this build; no worker was started"; });
  return ReprintWorkerHandle(std::make_shared<std::atomic<bool>>(false), std::thread(), nullptr);
}

}  // namespace monitor
