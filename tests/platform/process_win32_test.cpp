// Child processes on Windows: arguments as CommandLineToArgvW reads them back, exactly the
// environment given, the output taken, the exit code, and a stop that ends what the child started.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"

namespace monitor::platform {
namespace {

std::filesystem::path system_program(const char* name) {
  const char* root = std::getenv("SystemRoot");
  return std::filesystem::path(root ? root : "C:\\windows") / "system32" / name;
}

TEST(ProcessWin32, ArgumentsEnvironmentOutputAndExitCode) {
  // cmd prints its own command line back through %CMDCMDLINE%; a variable we give reaches it, and
  // one we did not give does not.
  auto output = run_process(
      {system_program("cmd.exe"), {"/c", "echo [%ONLY%][%PATH%] & exit 7"}, {"ONLY=this one"}, {}, false}, {});
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->standard_output, "[this one][%PATH%] \r\n");
  EXPECT_EQ(output->status.describe(), "exit status: 7");
  EXPECT_FALSE(output->stopped);
}

TEST(ProcessWin32, GivingUpEndsTheChild) {
  int asked = 0;
  // cmd waits for what it started; the stop ends both.
  const std::string ping = system_program("ping.exe").string();
  auto output = run_process({system_program("cmd.exe"), {"/c", ping + " -n 1000 127.0.0.1 >NUL"}, {}, {}, false},
                            [&] { return ++asked >= 3; });
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_TRUE(output->stopped);
  EXPECT_FALSE(output->status.success());
}

TEST(ProcessWin32, AProgramThatIsMissingIsTheSystemsError) {
  auto started = spawn_process({"C:\\no such folder\\none.exe", {}, {}, {}, false});
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().display().find("(os error 3)"), std::string::npos) << started.error().display();
}

}  // namespace
}  // namespace monitor::platform
