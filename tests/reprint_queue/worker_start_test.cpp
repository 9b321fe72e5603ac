#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "common/env.h"
#include "support/env/scoped_override.h"
#include "diagnostics/error_log.h"
#include "printer_capture/print_archive.h"
#include "printer_capture/printer_capture.h"
#include "reprint_queue/reprint_worker.h"
#include "settings/settings.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// Both printer workers find the archive under the working directory, and neither starts when the
// working directory cannot be read. Without the printer's address neither starts either.
TEST(PrinterWorkerStart, ArchiveRootFollowsTheWorkingDirectory) {
  env::ScopedOverride no_printer(std::string(kReceiptPrinterSetting), std::nullopt);
  const fs::path before = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("printer-start-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  const fs::path here = fs::current_path();

  struct Start {
    const char* name;
    std::function<std::string()> run;  // the start error's display text
  };
  const Start starts[] = {
      {"reprint", [] { auto s = start_reprint_worker(); return s ? std::string() : s.error().display(); }},
      {"printer capture", [] { auto s = start_printer_capture(); return s ? std::string() : s.error().display(); }},
  };

  auto root = print_archive_root();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, here / "map" / "print_archive");
  for (const auto& s : starts) EXPECT_EQ(s.run(), "RECEIPT_PRINTER_IP is not configured") << s.name;

#ifdef _WIN32
  // Windows cannot remove a process's working directory.
  fs::current_path(before);
  fs::remove(dir);
  return;
#endif
  fs::remove(dir);  // the working directory is gone
  root = print_archive_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().display(), "No such file or directory (os error 2)");
  for (const auto& s : starts) EXPECT_EQ(s.run(), "No such file or directory (os error 2)") << s.name;

  fs::current_path(before);
}

}  // namespace
}  // namespace monitor

namespace monitor {
namespace {

// Releasing a handle sets the worker's stop flag, waits for it, and records a failed thread once.
TEST(PrinterWorkerStop, StopsWaitsAndRecordsAFailedThreadOnce) {
  struct Case {
    const char* name;
    bool thread_fails;
    std::function<void(std::shared_ptr<std::atomic<bool>>, std::thread, std::shared_ptr<std::atomic<bool>>)> stop;
    const char* message;
  };
  const Case cases[] = {
      {"reprint worker fails", true,
       [](auto flag, std::thread t, auto failed) {
         ReprintWorkerHandle h(flag, std::move(t), failed);
         stop_reprint_worker(h);
         stop_reprint_worker(h);  // the second stop does nothing
       },
       "[PRINTER-QUEUE] Reprint worker failed during shutdown"},
      {"printer capture fails", true,
       [](auto flag, std::thread t, auto failed) { PrinterCaptureHandle h(flag, std::move(t), failed); },
       "[PRINTER] Capture worker failed during shutdown"},
      {"printer capture ends well", false,
       [](auto flag, std::thread t, auto failed) {
         PrinterCaptureHandle h(flag, std::move(t), failed);
         stop_printer_capture(h);
       },
       "[PRINTER] Capture worker failed during shutdown"},
  };
  // A generation no log has yet, so a snapshot is always returned.
  auto log_text = [] { return error_log_snapshot(std::numeric_limits<std::uint64_t>::max())->text; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = log_text();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([flag, failed, fails = c.thread_fails] {
      while (!flag->load()) std::this_thread::yield();  // runs until told to stop
      if (fails) failed->store(true);
    });
    c.stop(flag, std::move(worker), failed);
    EXPECT_TRUE(flag->load());
    auto after = log_text();
    auto count = [&](const std::string& text) {
      size_t n = 0;
      for (size_t at = text.find(c.message); at != std::string::npos; at = text.find(c.message, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(after) - count(before), c.thread_fails ? 1u : 0u);
  }
}

}  // namespace
}  // namespace monitor
