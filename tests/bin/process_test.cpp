// The monitor program as a whole: started in a network namespace of its own with one veth
// interface, stopped with SIGTERM; and refusing a broken deployment profile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSetupFailed = 77;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard error without the lines of the workers that find no server in these tests: the database
// monitor's failed runs (no SQL Server answers) and the reprint worker's retries (no MySQL answers).
std::string without_monitor_failures(const std::string& err) {
  std::string kept;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string_view line(err.data() + pos, end - pos);
    if (line.find("] ERROR: Database monitor failed: ") == std::string_view::npos &&
        line.find("] ERROR: [PRINTER-QUEUE] Reprint connection failed: ") == std::string_view::npos) {
      kept += line;
    }
    pos = end;
  }
  return kept;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Polls (never longer than the limit) until the condition holds.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// This process's environment with MONITOR_PROFILE naming the given file.
std::vector<std::string> environment_with_profile(const fs::path& profile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("MONITOR_PROFILE=")) env.emplace_back(*e);
  }
  env.push_back("MONITOR_PROFILE=" + profile.string());
  return env;
}

// Starts the program with standard input and output on /dev/null and standard error into a file;
// -1 when it cannot fork.
pid_t spawn(const char* program, std::vector<std::string> args, std::vector<std::string> env, const fs::path& err_path) {
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(in, 1);
    ::dup2(err, 2);
    ::execve(program, argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

class MonitorProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    dir_ = fs::temp_directory_path() / ("monitor-process-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::ofstream(dir_ / "monitor.profile") << "mssql_host=10.77.0.2\nmssql_user=pos\nmssql_password=Ms-Secret-1\n"
                                               "mssql_database=POS\nmysql_address=10.77.0.2\nmysql_user=app\n"
                                               "mysql_password=My-Secret-1\nprinter_ip=10.77.0.30\n";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts monitor in a new network namespace whose only interface besides lo is t0
  // (10.77.0.1/24, its peer t1), optionally without capture rights: still root, so that it can
  // reach its executable wherever the checkout lies, but without any capability.
  void start(bool without_capture_rights) {
    std::string script =
        "ip link add t0 type veth peer name t1 && ip addr add 10.77.0.1/24 dev t0 && ip link set t0 up && "
        "ip link set t1 up && ip link set lo up || exit " + std::to_string(kSetupFailed) + "; exec ";
    if (without_capture_rights) script += "setpriv --bounding-set -all --inh-caps -all ";
    script += MONITOR_BINARY;
    pid_ = spawn("/usr/bin/unshare", {"unshare", "-n", "/bin/sh", "-c", script},
                 environment_with_profile(dir_ / "monitor.profile"), dir_ / "stderr");
    ASSERT_GE(pid_, 0);
  }

  // True once the program itself runs and has taken over SIGTERM (the tray is up).
  bool handles_sigterm() {
    if (read_text("/proc/" + std::to_string(pid_) + "/comm") != "monitor\n") return false;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
  }

  // Waits for the ready condition, sends SIGTERM and returns the exit status.
  int stop_when(const std::function<bool()>& ready) {
    bool ok = eventually([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status) && (WEXITSTATUS(status) == kSetupFailed || WEXITSTATUS(status) >= 126)) {
          setup_failed_ = true;  // no veth pair, or unshare/sh could not run
        }
        return true;
      }
      return ready();
    });
    if (setup_failed_ || pid_ < 0) return -1;
    EXPECT_TRUE(ok) << "the program did not get ready; stderr:\n" << stderr_text();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // True once the program holds an open packet socket (its capture handle) in its namespace.
  bool capture_open() {
    std::ifstream sockets("/proc/" + std::to_string(pid_) + "/net/packet");
    std::string header, first;
    return std::getline(sockets, header) && std::getline(sockets, first) && !first.empty();
  }

  std::string stderr_text() { return read_text(dir_ / "stderr"); }

  fs::path dir_;
  pid_t pid_ = -1;
  bool setup_failed_ = false;
};

TEST_F(MonitorProcess, SigtermWhileCapturingEndsWithStatusZeroAndNothingOnStandardError) {
  start(false);
  int status = stop_when([&] { return handles_sigterm() && capture_open(); });
  if (setup_failed_) GTEST_SKIP() << "could not create a veth pair in a network namespace";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(without_monitor_failures(stderr_text()), "");
}

TEST_F(MonitorProcess, WithoutSqlServerTheMirrorRetriesEveryFiveSecondsWhileCaptureGoesOn) {
  start(false);
  const std::string failed = "] ERROR: Database monitor failed: ";
  int status = stop_when([&] { return handles_sigterm() && count_of(stderr_text(), failed) >= 2; });
  if (setup_failed_) GTEST_SKIP() << "could not create a veth pair in a network namespace";
  EXPECT_EQ(status, 0);
  const std::string err = stderr_text();
  EXPECT_GE(count_of(err, failed), 2u) << err;
  EXPECT_EQ(without_monitor_failures(err), "");
  EXPECT_EQ(err.find("Secret"), std::string::npos);
}

TEST_F(MonitorProcess, WithoutCaptureRightsTheAttemptsAreReportedAndTheStatusIsOne) {
  start(true);
  int status = stop_when([&] { return handles_sigterm() && stderr_text().find("Monitor stopped: ") != std::string::npos; });
  if (setup_failed_) GTEST_SKIP() << "could not create a veth pair in a network namespace";
  EXPECT_EQ(status, 1);
  const std::string err = stderr_text();
  const std::string failure =
      "No usable local IPv4 packet-capture interface was found (preferred host IP: 10.77.0.1). Attempts: ";
  EXPECT_NE(err.find("] ERROR: Monitor stopped: " + failure), std::string::npos) << err;
  EXPECT_NE(err.find("\nError: \"" + failure), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\"\n")) << err;
  EXPECT_EQ(err.find("Secret"), std::string::npos);
}

TEST(MonitorStart, ABrokenProfileEndsStartUpWithStatusOneAndSaysWhy) {
  const fs::path dir = fs::temp_directory_path() / ("monitor-broken-profile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path profile = dir / "monitor.profile";
  std::ofstream(profile) << "mssql_host=10.77.0.2\nmysql_password My-Secret-1\n";
  const fs::path err_path = dir / "stderr";

  const pid_t pid = spawn(MONITOR_BINARY, {MONITOR_BINARY}, environment_with_profile(profile), err_path);
  ASSERT_GE(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = read_text(err_path);
  EXPECT_EQ(err, "Error: \"Monitor did not start: its deployment profile cannot be used: " + profile.string() +
                     ":2: expected key=value; " + profile.string() +
                     ": missing keys mssql_user, mssql_password, mssql_database, mysql_address, mysql_user, "
                     "mysql_password, printer_ip\"\n");
  fs::remove_all(dir);
}

}  // namespace
