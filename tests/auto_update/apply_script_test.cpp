// The apply script as the program carries it, with a stand-in monitor (fake_monitor.cpp) as the
// running parent, the staged candidate and the programs the helper starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <thread>

#include "auto_update/update_scripts.h"
#include "update_test_kit.h"

namespace monitor::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::update::eventually;
using testing::update::read_file;
using testing::update::kExecutablePerms;
using testing::update::sha256_hex;
using testing::update::TempDir;
using testing::update::write_file;

// The flags of the stand-in's starts in the folder, in no particular order.
std::multiset<std::string> starts_in(const fs::path& folder) {
  std::multiset<std::string> flags;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("started-")) flags.insert(read_file(entry.path()));
  }
  return flags;
}

struct HelperRun {
  int exit_code = -1;
  std::string err;
  bool saw_ready = false;
};

class ApplyScript : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::update::become_subreaper();
    old_bytes_ = read_file(FAKE_MONITOR);
    new_bytes_ = old_bytes_ + "new version";  // still runs: the loader ignores what follows
    app_ = dir_.path() / "app";
    fs::create_directories(app_ / ".updates");
    target_ = app_ / "monitor";
    write_file(target_, old_bytes_, kExecutablePerms);
    stage_ = app_ / ".updates" / "pending-1-2";
    stage_candidate(new_bytes_);
    write_file(app_ / "new-version", "0.2.0");
    behave("confirm");
  }
  void TearDown() override { testing::update::end_children(); }

  void stage_candidate(const std::string& bytes) {
    fs::create_directories(stage_);
    write_file(stage_ / "monitor", bytes);
    write_file(stage_ / "apply.sh", std::string(embedded::kApplySh));
  }
  void behave(const std::string& behavior) { write_file(app_ / "new-behavior", behavior); }

  // Starts the running monitor, as the update's parent.
  platform::ChildProcess start_parent() {
    auto parent = platform::spawn_process({target_, {}, {"PATH=/usr/bin:/bin"}, app_, false});
    EXPECT_TRUE(parent.ok());
    const int pid = parent->pid();
    EXPECT_TRUE(eventually([&] { return fs::exists(app_ / ("started-" + std::to_string(pid))); }, 10s));
    return std::move(*parent);
  }

  std::vector<std::string> parameters(int parent_pid, const std::string& hash) const {
    return {"-ParentId",        std::to_string(parent_pid), "-TargetPath",   target_.string(),
            "-StageDirectory",  stage_.string(),            "-ExpectedVersion", "0.2.0",
            "-ExpectedHash",    hash};
  }

  // Runs the helper to its end. The parent is killed (as the program would end) once the
  // readiness marker appears; prefix runs the helper under another program.
  HelperRun run_helper(platform::ChildProcess& parent, std::optional<std::string> hash = std::nullopt,
                       std::vector<std::string> prefix = {}, std::optional<int> parent_pid = std::nullopt) {
    std::vector<std::string> args = prefix;
    args.push_back("/bin/sh");
    args.push_back((stage_ / "apply.sh").string());
    for (auto& p : parameters(parent_pid.value_or(parent.pid()), hash.value_or(sha256_hex(new_bytes_)))) {
      args.push_back(p);
    }
    const std::string program = args.front();
    args.erase(args.begin());
    std::atomic<bool> done{false};
    HelperRun run;
    std::thread killer([&] {
      if (eventually([&] { return done.load() || fs::exists(stage_ / "helper-ready"); }, 60s) && !done.load()) {
        run.saw_ready = true;
        parent.kill();
        (void)parent.wait();
      }
    });
    auto output = platform::run_process({program, args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, app_, true}, {});
    done = true;
    killer.join();
    EXPECT_TRUE(output.ok());
    if (output) {
      run.exit_code = output->status.code.value_or(-1);
      run.err = output->standard_error;
    }
    return run;
  }

  TempDir dir_{"apply"};
  fs::path app_, target_, stage_;
  std::string old_bytes_, new_bytes_;
};

TEST_F(ApplyScript, SwapsTheExecutableAndLeavesTheConfirmedNewVersionRunning) {
  platform::ChildProcess parent = start_parent();
  HelperRun run = run_helper(parent);
  EXPECT_TRUE(run.saw_ready);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(target_), new_bytes_);
  EXPECT_EQ(read_file(app_ / "monitor.update-backup"), old_bytes_);
  EXPECT_EQ(fs::status(target_).permissions(), kExecutablePerms);
  EXPECT_FALSE(fs::exists(stage_));
  EXPECT_EQ(starts_in(app_), (std::multiset<std::string>{"none", "--monitor-update-restarted health"}));
  EXPECT_EQ(testing::update::children_with("--monitor-update-restarted").size(), 1u);
}

TEST_F(ApplyScript, ANewVersionThatExitsIsRolledBackAndTheNextUpdateStillWorks) {
  behave("exit");
  platform::ChildProcess parent = start_parent();
  HelperRun run = run_helper(parent);
  EXPECT_EQ(run.err, "The updated monitor did not confirm startup.\n");
  EXPECT_EQ(read_file(target_), old_bytes_);
  EXPECT_FALSE(fs::exists(stage_));
  EXPECT_EQ(starts_in(app_),
            (std::multiset<std::string>{"none", "--monitor-update-restarted health", "--monitor-update-rolled-back"}));
  const std::vector<int> restarted = testing::update::children_with("--monitor-update-rolled-back");
  ASSERT_EQ(restarted.size(), 1u);

  // The restored executable and its backup are one file now; the next update replaces it all the same.
  behave("confirm");
  stage_candidate(new_bytes_);
  platform::ChildProcess again = start_parent();
  run = run_helper(again);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(target_), new_bytes_);
  EXPECT_EQ(read_file(app_ / "monitor.update-backup"), old_bytes_);
}

TEST_F(ApplyScript, ANewVersionWithoutTheRightMarkerIsRolledBack) {
  behave("wrong");
  platform::ChildProcess parent = start_parent();
  HelperRun run = run_helper(parent);
  EXPECT_EQ(run.err, "The updated monitor did not confirm startup.\n");
  EXPECT_EQ(read_file(target_), old_bytes_);
  EXPECT_EQ(testing::update::children_with("--monitor-update-rolled-back").size(), 1u);
}

TEST_F(ApplyScript, AReplaceThatKeepsFailingRestartsTheUntouchedOldVersion) {
  if (::geteuid() != 0 || !testing::netns::have_command("unshare")) GTEST_SKIP() << "needs root and unshare";
  platform::ChildProcess parent = start_parent();
  // The stage on a mount of its own: no hard link crosses into the application folder.
  HelperRun run = run_helper(parent, std::nullopt,
                             {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                              "mount --bind \"$1\" \"$1\" && shift && exec \"$@\"", "sh", stage_.string()});
  EXPECT_TRUE(run.saw_ready);
  EXPECT_EQ(run.err, "The executable could not be replaced.\n");
  EXPECT_EQ(read_file(target_), old_bytes_);
  EXPECT_EQ(starts_in(app_), (std::multiset<std::string>{"none", "--monitor-update-replace-failed"}));
}

struct EarlyFailure {
  const char* name;
  std::function<void(fs::path& target, fs::path& stage, std::string& hash, int& parent_pid)> change;
  const char* message;
  bool stage_kept;
};

TEST_F(ApplyScript, ChecksBeforeReadinessStartNothingAndLeaveTheParentRunning) {
  const std::vector<EarlyFailure> cases = {
      {"CandidateChangedAfterTheCheck", [](fs::path&, fs::path&, std::string& hash, int&) { hash = std::string(64, 'a'); },
       "Update payload verification failed before replacement.", false},
      {"VersionOrHashNotWhole",
       [](fs::path&, fs::path&, std::string& hash, int&) { hash += "\n"; },
       "Update payload verification failed before replacement.", false},
      {"ExecutableNotNamedMonitor",
       [](fs::path& target, fs::path&, std::string&, int&) { target = target.parent_path() / "monitor-old"; },
       "Unexpected update staging or executable path.", false},
      {"StageOutsideTheUpdatesFolder",
       [](fs::path& target, fs::path& stage, std::string&, int&) { stage = target.parent_path() / "pending-9-9"; },
       "Unexpected update staging or executable path.", true},
      {"ParentIsAnotherProgram", [](fs::path&, fs::path&, std::string&, int& pid) { pid = ::getpid(); },
       "The update parent is not the installed monitor executable.", false},
  };
  platform::ChildProcess parent = start_parent();
  for (const EarlyFailure& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = target_, stage = stage_;
    std::string hash = sha256_hex(new_bytes_);
    int pid = parent.pid();
    c.change(target, stage, hash, pid);
    const fs::path saved_target = target_, saved_stage = stage_;
    target_ = target;
    stage_ = stage;
    if (target_ != saved_target) write_file(target_, old_bytes_, kExecutablePerms);
    stage_candidate(new_bytes_);
    HelperRun run = run_helper(parent, hash, {}, pid);
    EXPECT_FALSE(run.saw_ready);
    EXPECT_EQ(run.err, std::string(c.message) + "\n");
    EXPECT_EQ(fs::exists(stage_), c.stage_kept);
    EXPECT_EQ(read_file(saved_target), old_bytes_);
    target_ = saved_target;
    stage_ = saved_stage;
  }
  EXPECT_FALSE(parent.try_wait().value().has_value()) << "the parent was left running";
  EXPECT_EQ(starts_in(app_), (std::multiset<std::string>{"none"}));
}

}  // namespace
}  // namespace monitor::update
