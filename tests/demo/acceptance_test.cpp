// The acceptance test of the whole program: the demonstration's scenario (scripts/demo.sh) with
// this build's Monitor and stand-ins. The orders, receipts, reprint and update check of the
// demonstration network must each have their result in MariaDB, in the print archive, at the
// printer and at the update feed (demo_report checks each one and fails the run on any missing),
// and Monitor must stop on SIGTERM with status 0 and nothing on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace monitor {
namespace {

namespace fs = std::filesystem;

int shell(const std::string& command) { return std::system(("{ " + command + "\n} >/dev/null 2>&1").c_str()); }

TEST(Acceptance, TheDemonstrationScenarioLeavesEverySubsystemsResultAndMonitorStopsCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and live capture";
  for (const char* tool : {"ip", "ss", "curl", "jq", "mariadb-install-db"}) {
    if (shell(std::string("command -v ") + tool) != 0) GTEST_SKIP() << "needs " << tool << " (scripts/setup.sh)";
  }
  const fs::path output = fs::temp_directory_path() / ("monitor-acceptance-" + std::to_string(::getpid()));
  fs::remove_all(output);
  const std::string command = "MONITOR_DEMO_BUILD_DIR='" MONITOR_BUILD_DIR "' MONITOR_DEMO_OUTPUT='" + output.string() +
                              "' timeout 300 bash '" MONITOR_PROJECT_DIR "/scripts/demo.sh' 2>&1";
  std::string text;
  int status = -1;
  if (FILE* run = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, run)) > 0;) text.append(buffer, n);
    status = ::pclose(run);
  }
  fs::remove_all(output);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("exit status 0, nothing on standard error"), std::string::npos) << text;
}

}  // namespace
}  // namespace monitor
