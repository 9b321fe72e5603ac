#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "printer_capture/print_archive.h"
#include "printer_capture/printer_capture.h"
#include "reprint_queue/reprint_worker.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// Both printer workers find the archive under the working directory, and neither starts when the
// working directory cannot be read.
TEST(PrinterWorkerStart, ArchiveRootFollowsTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("printer-start-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  const fs::path here = fs::current_path();

  struct Start {
    const char* name;
    std::function<std::string()> run;  // "" when started, else the error's display text
  };
  const Start starts[] = {
      {"reprint", [] { auto s = start_reprint_worker(); return s ? std::string() : s.error().display(); }},
      {"printer capture", [] { auto s = start_printer_capture(); return s ? std::string() : s.error().display(); }},
  };

  auto root = print_archive_root();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, here / "map" / "print_archive");
  for (const auto& s : starts) EXPECT_EQ(s.run(), "") << s.name;

  fs::remove(dir);  // the working directory is gone
  root = print_archive_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().display(), "No such file or directory (os error 2)");
  for (const auto& s : starts) EXPECT_EQ(s.run(), "No such file or directory (os error 2)") << s.name;

  fs::current_path(before);
}

}  // namespace
}  // namespace monitor
