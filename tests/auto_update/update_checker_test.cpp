// The update checker with canned check and apply scripts: its timing, its messages, the staging
// folder's life, and what reaches the scripts.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "auto_update/update_checker.h"
#include "common/env.h"
#include "support/env/scoped_override.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "update_test_kit.h"

namespace monitor::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::update::read_file;
using testing::update::TempDir;

// Time passes only through sleeps (or advance); sleeps no longer than real_sleeps_up_to also wait
// for real, so that a script polled meanwhile gets its time.
class TestClock final : public Clock {
 public:
  Utc utc_now() override {
    std::lock_guard lock(mu_);
    return utc_;
  }
  Steady steady_now() override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  void sleep_for(Duration d) override {
    if (real_sleeps_up_to && d <= *real_sleeps_up_to) std::this_thread::sleep_for(d);
    Duration elapsed;
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      utc_ += std::chrono::duration_cast<Utc::duration>(d);
      steady_ += d;
      elapsed = steady_ - start_;
    }
    if (after_sleep) after_sleep(elapsed);
  }
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    utc_ += std::chrono::duration_cast<Utc::duration>(d);
    steady_ += d;
  }
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  std::optional<Duration> real_sleeps_up_to;
  std::function<void(Duration elapsed)> after_sleep;  // runs after each sleep, with the time since creation
  static constexpr std::int64_t kStartSeconds = 1'700'000'000;

 private:
  std::mutex mu_;
  Utc utc_{std::chrono::seconds(kStartSeconds)};
  Steady start_{std::chrono::hours(1)};
  Steady steady_{start_};
  std::vector<Duration> sleeps_;
};

class UpdateChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::update::become_subreaper();
    fs::create_directories(app_);
  }
  void TearDown() override {
    testing::update::end_children();
    set_debug_session(false);
  }

  UpdaterSetup setup(const std::string& check, const std::string& apply = "exit 1\n") {
    check_text_ = check;
    apply_text_ = apply;
    return UpdaterSetup{app_ / "monitor", "0.1.1",        "updates.monitor.test",
                        {"check.sh", check_text_, "apply.sh", apply_text_},
                        clock_,        exit_flag_,   restart_flag_};
  }
  // A path outside the staging folder, for what the canned scripts report.
  std::string out(const std::string& name) const { return (dir_.path() / name).string(); }
  std::vector<fs::path> stages() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app_ / ".updates", ec)) found.push_back(e.path());
    return found;
  }
  static std::string last_error() { return error_log_snapshot(~0ull)->text; }
  static std::string debug_text() {
    auto snapshot = debug_history_snapshot(~0ull);
    return snapshot ? snapshot->text : "";
  }

  TempDir dir_{"checker"};
  fs::path app_ = dir_.path() / "app";
  TestClock clock_;
  std::atomic<bool> exit_flag_{false}, restart_flag_{false};
  std::string check_text_, apply_text_;
};

// A canned check script line that answers with the JSON text.
std::string answer(const std::string& json) { return "printf '%s\\n' '" + json + "'\n"; }
const std::string kNoUpdate = answer("{\"available\":false}");
// The answer that offers version 1.2.3 with the checksum.
std::string offer(const std::string& sha) {
  return answer("{\"available\":true,\"version\":\"1.2.3\",\"sha256\":\"" + sha + "\"}");
}

TEST_F(UpdateChecker, FirstCheckAfterThirtySecondsThenOneAnHourFromEachStart) {
  struct Case {
    bool after_update;
    std::chrono::seconds first;
  };
  for (const Case c : {Case{false, 30s}, Case{true, 3600s}}) {
    SCOPED_TRACE(c.after_update);
    TestClock clock;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Each check takes 90 seconds, which does not move the next one: checks start an hour apart.
    clock.after_sleep = [&](Clock::Duration elapsed) {
      if (elapsed > c.first + 2h + 90s) stop->store(true);
    };
    const std::string folder = out("checks-" + std::to_string(c.after_update));
    fs::create_directories(folder);
    UpdaterSetup s = setup("cd " + folder + "; n=$(($(cat count 2>/dev/null || echo 0) + 1)); echo $n > count\n"
                           "echo \"${6##*/}\" >> log; touch started-$n\n"
                           "while [ ! -e go-$n ]; do sleep 0.01; done\n" + kNoUpdate);
    UpdaterSetup timed{s.executable, s.version, s.feed_host, s.scripts, clock, exit_flag_, restart_flag_};
    std::thread checks([&] { update_check_thread(timed, stop, c.after_update); });
    for (int n = 1; n <= 3; ++n) {
      const fs::path started = fs::path(folder) / ("started-" + std::to_string(n));
      const bool began = testing::update::eventually([&] { return fs::exists(started); }, 20s);
      EXPECT_TRUE(began) << "check " << n;
      if (!began) stop->store(true);
      clock.advance(90s);
      testing::update::write_file(fs::path(folder) / ("go-" + std::to_string(n)), "");
    }
    checks.join();
    const std::string log = folder + "/log";

    // The staging folders are named by the time of their check: pending-{pid}-{nanoseconds}.
    std::vector<std::int64_t> seconds;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("pending-" + std::to_string(::getpid()) + "-")) << line;
      seconds.push_back(std::stoll(line.substr(line.rfind('-') + 1)) / 1'000'000'000 - TestClock::kStartSeconds);
    }
    const std::int64_t first = c.first.count();
    EXPECT_EQ(seconds, (std::vector<std::int64_t>{first, first + 3600, first + 7200}));
    for (auto d : clock.sleeps()) EXPECT_LE(d, 250ms);
    EXPECT_TRUE(stages().empty());
  }
}

TEST_F(UpdateChecker, AnExitRequestDuringTheWaitEndsTheThreadWithinASlice) {
  Clock::Duration set_at{};
  clock_.after_sleep = [&](Clock::Duration elapsed) {
    if (elapsed >= 10s && !exit_flag_.load()) {
      exit_flag_.store(true);
      set_at = elapsed;
    }
  };
  UpdaterSetup s = setup("touch " + out("checked") + "\n" + kNoUpdate);
  update_check_thread(s, std::make_shared<std::atomic<bool>>(false), false);
  EXPECT_FALSE(fs::exists(out("checked")));
  const auto sleeps = clock_.sleeps();
  Clock::Duration total{};
  for (auto d : sleeps) total += d;
  EXPECT_EQ(total, set_at);  // no further sleep once the flag is set
  EXPECT_GE(set_at, 10s);
  EXPECT_LT(set_at, 10s + 250ms);
}

TEST_F(UpdateChecker, AFailedCheckLogsTheFirst1200CharactersOfItsErrorAndRetriesInAnHour) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  clock_.after_sleep = [&](Clock::Duration elapsed) {
    if (elapsed > 31s) stop->store(true);
  };
  // 5000 two-byte characters, then a line end.
  update_check_thread(setup("i=0; while [ $i -lt 5000 ]; do printf 'é' >&2; i=$((i+1)); done; echo >&2; exit 1\n"),
                      stop, false);
  std::string expected = "[UPDATE] ";
  for (int i = 0; i < 1200; ++i) expected += "é";
  expected += "; monitoring continues and updates will retry in one hour";
  EXPECT_TRUE(last_error().ends_with(expected)) << last_error().substr(last_error().size() - 200);
  EXPECT_TRUE(stages().empty());
}

TEST_F(UpdateChecker, ResultsThatScheduleNothingOrCannotBeTrustedEndTheAttemptAndDeleteTheStage) {
  struct Case {
    const char* name;
    std::string check;
    std::optional<std::string> error;  // none: nothing scheduled
  };
  const std::string sha(64, 'a');
  const Case cases[] = {
      {"NotAvailable", kNoUpdate, std::nullopt},
      {"NoVersion", answer("{\"available\":true,\"sha256\":\"" + sha + "\"}"), "update version is missing"},
      {"NoChecksum", answer("{\"available\":true,\"version\":\"1.2.3\"}"), "update checksum is missing"},
      {"VersionWithAnOption",
       answer("{\"available\":true,\"version\":\"1.2.3 -TargetPath /x\",\"sha256\":\"" + sha + "\"}"),
       "update version is invalid"},
      {"VersionWithALineEnd", answer("{\"available\":true,\"version\":\"1.2.3\\n\",\"sha256\":\"" + sha + "\"}"),
       "update version is invalid"},
      {"ChecksumTooShort", answer("{\"available\":true,\"version\":\"1.2.3\",\"sha256\":\"abc\"}"),
       "update checksum is invalid"},
      {"NotJson", "echo 'updated!'\n", "invalid update-check result: "},
      {"SilentFailure", "exit 2\n", "update check failed with exit status: 2"},
  };
  set_debug_session(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string apply_ran = out(std::string("apply-ran-") + c.name);
    auto result = run_update(setup(c.check, "touch " + apply_ran + "\n"), std::atomic<bool>(false));
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().display().starts_with(*c.error)) << result.error().display();
    } else {
      ASSERT_TRUE(result.ok()) << result.error().display();
      EXPECT_FALSE(*result);
      EXPECT_NE(debug_text().find("] DEBUG: [UPDATE] No update scheduled"), std::string::npos);
    }
    EXPECT_NE(debug_text().find("[UPDATE] Checking https://updates.monitor.test/linux/latest.json; installed version "
                                "0.1.1"),
              std::string::npos);
    EXPECT_TRUE(stages().empty());
    EXPECT_FALSE(fs::exists(apply_ran));
  }
  EXPECT_FALSE(restart_flag_.load());
}

TEST_F(UpdateChecker, AStopRequestedWhileTheCheckRanSchedulesNothing) {
  const std::string sha(64, 'a');
  auto result = run_update(setup(offer(sha), "touch " + out("apply-ran") + "\n"), std::atomic<bool>(true));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
  EXPECT_FALSE(fs::exists(out("apply-ran")));
}

TEST_F(UpdateChecker, ScriptsGetTheirParametersAndAnEnvironmentWithoutSecrets) {
  env::ScopedOverride password("MYSQL_PASSWORD", "My-Secret-1");
  env::ScopedOverride mssql_password("MSSQL_PASSWORD", "Ms/Secret 2");
  env::ScopedOverride url("PCAP_MYSQL_URL", "mysql://app:x@db:3306/delivery_monitor");
  env::ScopedOverride dsn("ORDERS_DSN", "mysql://app:other@db/zarn_orders");
  env::ScopedOverride copy("COPY_OF_IT", "prefix My-Secret-1 suffix");
  env::ScopedOverride encoded("ENCODED", "Ms%2FSecret%202");
  env::ScopedOverride health_file("MONITOR_UPDATE_HEALTH_FILE", "/x/health.txt");
  env::ScopedOverride kept("KEPT_SETTING", "kept value");
  env::ScopedOverride host("MONITOR_UPDATE_FEED_HOST", "elsewhere.example");
  const std::string sha = "0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789abcdef";
  const std::string report = "printf '%s\\n' \"$@\" > {out}.args; env > {out}.env; cp \"$0\" {out}.text\n";
  auto fill = [&](std::string text, const std::string& name) {
    for (std::size_t at; (at = text.find("{out}")) != std::string::npos;) text.replace(at, 5, out(name));
    return text;
  };
  const std::string check = fill(report, "check") + offer(sha);
  const std::string apply = fill(report, "apply") + "echo ready > \"$6/helper-ready\"; sleep 1000\n";
  clock_.real_sleeps_up_to = kHelperPoll;
  auto result = run_update(setup(check, apply), std::atomic<bool>(false));
  ASSERT_TRUE(result.ok()) << result.error().display();
  ASSERT_TRUE(*result);
  ASSERT_EQ(stages().size(), 1u);
  const std::string stage = stages()[0].string();

  EXPECT_EQ(read_file(out("check.args")), "-FeedUrl\nhttps://updates.monitor.test/linux/latest.json\n"
                                          "-CurrentVersion\n0.1.1\n-StageDirectory\n" + stage + "\n");
  EXPECT_EQ(read_file(out("apply.args")), "-ParentId\n" + std::to_string(::getpid()) + "\n-TargetPath\n" +
                                              (app_ / "monitor").string() + "\n-StageDirectory\n" + stage +
                                              "\n-ExpectedVersion\n1.2.3\n-ExpectedHash\n" + sha + "\n");
  // The staged scripts are the carried texts, byte for byte.
  EXPECT_EQ(read_file(out("check.text")), check);
  EXPECT_EQ(read_file(out("apply.text")), apply);
  for (const char* name : {"check.env", "apply.env"}) {
    const std::string env_text = read_file(out(name));
    SCOPED_TRACE(name);
    EXPECT_NE(env_text.find("KEPT_SETTING=kept value\n"), std::string::npos);
    EXPECT_NE(env_text.find("MONITOR_UPDATE_FEED_HOST=updates.monitor.test\n"), std::string::npos);
    for (const char* gone : {"My-Secret-1", "Ms/Secret 2", "Ms%2FSecret%202", "mysql://", "PASSWORD", "_URL=",
                             "MONITOR_UPDATE_HEALTH_FILE", "elsewhere.example"}) {
      EXPECT_EQ(env_text.find(gone), std::string::npos) << gone;
    }
  }
}

TEST_F(UpdateChecker, AReadyHelperRequestsTheRestartAndKeepsItsStage) {
  set_debug_session(true);
  clock_.real_sleeps_up_to = kHelperPoll;
  const std::string sha(64, 'b');
  auto stop = std::make_shared<std::atomic<bool>>(false);
  update_check_thread(setup(offer(sha), "sleep 0.3; echo ready > \"$6/helper-ready\"; sleep 1000\n"),
                      stop, /*after_update=*/false);  // returns only because the restart was asked for
  EXPECT_TRUE(restart_flag_.load());
  EXPECT_EQ(stages().size(), 1u);
  EXPECT_NE(debug_text().find("[UPDATE] Version 1.2.3 downloaded and verified; restarting silently"),
            std::string::npos);
  // The helper was polled every 100 ms after the first check's 30-second wait.
  auto sleeps = clock_.sleeps();
  std::size_t polls = std::count(sleeps.begin(), sleeps.end(), Clock::Duration(100ms));
  EXPECT_GE(polls, 2u);
  EXPECT_EQ(testing::update::children_with("apply.sh").size(), 1u) << "the helper runs on";
}

TEST_F(UpdateChecker, AHelperThatEndsOrNeverGetsReadyLeavesTheExecutableInPlace) {
  const std::string check = offer(std::string(64, 'c'));
  clock_.real_sleeps_up_to = kHelperPoll;
  auto ended = run_update(setup(check, "exit 1\n"), std::atomic<bool>(false));
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().display(), "update helper exited before replacement: exit status: 1");
  EXPECT_TRUE(stages().empty());

  clock_.real_sleeps_up_to.reset();  // the 20 seconds pass at once
  auto stuck = run_update(setup(check, "exec sleep 1000\n"), std::atomic<bool>(false));
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().display(), "update helper did not become ready; existing executable was retained");
  EXPECT_TRUE(stages().empty());
  EXPECT_TRUE(testing::update::children_with("sleep 1000").empty()) << "the helper was stopped";
  EXPECT_FALSE(restart_flag_.load());
}

TEST_F(UpdateChecker, ACheckThatOutlivesItsDeadlinesIsStopped) {
  const std::string started = out("check-started");
  std::thread later([&] {
    if (testing::update::eventually([&] { return fs::exists(started); }, 10s)) clock_.advance(kCheckHardLimit);
  });
  auto result = run_update(setup("touch " + started + "; exec sleep 1000\n"), std::atomic<bool>(false));
  later.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "update check did not finish within 8 minutes and was stopped");
  EXPECT_TRUE(testing::update::children_with("sleep 1000").empty());
  EXPECT_TRUE(stages().empty());
}

TEST_F(UpdateChecker, AnExecutableWithoutAFolderOrAClockBefore1970FailsTheAttempt) {
  UpdaterSetup s = setup(kNoUpdate);
  s.executable = "monitor";
  auto no_folder = run_update(s, std::atomic<bool>(false));
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().display(), "no application directory");

  clock_.advance(-std::chrono::seconds(TestClock::kStartSeconds + 1));
  auto early = run_update(setup(kNoUpdate), std::atomic<bool>(false));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().display(), "the system clock is set before 1970");
  EXPECT_TRUE(stages().empty());
}

}  // namespace
}  // namespace monitor::update
