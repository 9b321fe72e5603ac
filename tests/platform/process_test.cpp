// Child processes: what reaches them (arguments, the environment given, nothing else of ours) and
// how their output and their end are taken.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace monitor::platform {
namespace {

TEST(Process, GetsExactlyItsArgumentsEnvironmentAndFolderAndNoOtherDescriptor) {
  const int ours = ::open("/dev/null", O_RDONLY);  // not close-on-exec: still not inherited
  ASSERT_GE(ours, 0);
  auto output = run_process({"/bin/sh",
                             {"-c", "printf '%s|' \"$@\"; env; pwd; ls /proc/self/fd", "sh", "a b", "", "*"},
                             {"ONLY=this one"},
                             "/tmp",
                             false},
                            {});
  ::close(ours);
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_TRUE(output->status.success());
  // "ls" sees its own 0, 1 and 2, and the descriptor it reads /proc/self/fd through.
  EXPECT_EQ(output->standard_output, "a b||*|ONLY=this one\nPWD=/tmp\n/tmp\n0\n1\n2\n3\n");
}

TEST(Process, KeepsTheFirst64KiBOfEachOutputAndReportsHowTheChildEnded) {
  auto output = run_process({"/bin/sh", {"-c", "head -c 100000 /dev/zero; echo oops >&2; exit 7"}, {}, {}, false}, {});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->standard_output, std::string(kMaxCapturedOutput, '\0'));
  EXPECT_EQ(output->standard_error, "oops\n");
  EXPECT_EQ(output->status.describe(), "exit status: 7");
  EXPECT_FALSE(output->stopped);
}

TEST(Process, GivingUpEndsTheChildAndWhatItStarted) {
  std::atomic<int> asked{0};
  auto output = run_process({"/bin/sh", {"-c", "sleep 1000 & echo $!; sleep 1000; echo never"}, {}, {}, false},
                            [&] { return ++asked >= 3; });
  ASSERT_TRUE(output.ok());
  EXPECT_TRUE(output->stopped);
  EXPECT_EQ(output->status.describe(), "signal: 9");
  // The background sleep went with it: gone, or a zombie waiting for its new parent.
  const std::string background = "/proc/" + std::to_string(std::stoi(output->standard_output)) + "/stat";
  auto running = [&] {
    std::string stat;
    try {  // a process that ends while its stat is read fails the read, and the stream throws
      std::ifstream in(background);
      stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      return false;
    }
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running());
}

TEST(Process, AProgramThatCannotStartIsTheSystemsError) {
  auto started = spawn_process({"/nonexistent/program", {}, {}, {}, false});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().display(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace monitor::platform
