#include "app/main_task.h"

#include <gtest/gtest.h>

#include <deque>

#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "support/clock/fake_clock.h"

namespace monitor {
namespace {

using Journal = std::vector<std::string>;

// A clock that, after a given number of waits, sets a flag (the user choosing Exit meanwhile).
class FlagSettingClock final : public Clock {
 public:
  FlagSettingClock(std::atomic<bool>& flag, int waits_before_flag) : flag_(flag), left_(waits_before_flag) {}
  Utc utc_now() override { return inner_.utc_now(); }
  Steady steady_now() override { return inner_.steady_now(); }
  void sleep_for(Duration d) override {
    sleeps.push_back(d);
    inner_.sleep_for(d);
    if (--left_ == 0) flag_.store(true);
  }
  std::vector<Duration> sleeps;

 private:
  testing::FakeClock inner_;
  std::atomic<bool>& flag_;
  int left_;
};

struct FakeSetup {
  std::optional<std::string> tray_error = std::nullopt;
  std::optional<std::string> directory_error = std::nullopt;
  std::optional<std::string> update_error = std::nullopt;
  std::optional<std::string> reprint_error = std::nullopt;
  std::optional<std::string> printer_error = std::nullopt;
  std::optional<std::string> open_error = std::nullopt;
  std::optional<std::string> persistence_error = std::nullopt;
  std::optional<std::string> loop_error = std::nullopt;
  // Outcomes of successive openings and loop runs (error text, or none for success), before the
  // fixed ones above apply.
  std::deque<std::optional<std::string>> open_results{};
  std::deque<std::optional<std::string>> loop_results{};
  // Pending orders seen on each read after the queue closed; the last value repeats.
  std::deque<std::size_t> pending{0};
};

class FakeServices final : public MainTaskServices {
 public:
  FakeServices(FakeSetup setup, Journal& journal) : setup_(std::move(setup)), journal_(journal) {}

  std::shared_ptr<std::atomic<bool>> update_flag;

  Status start_tray() override { return step("start_tray", setup_.tray_error); }
  Status enter_application_directory() override { return step("enter_application_directory", setup_.directory_error); }
  Result<std::shared_ptr<std::atomic<bool>>> start_auto_update() override {
    if (Status s = step("start_auto_update", setup_.update_error); !s) return std::move(s).error();
    update_flag = std::make_shared<std::atomic<bool>>(false);
    return update_flag;
  }
  Result<std::unique_ptr<StartedWorker>> start_reprint_worker() override {
    return worker("reprint", setup_.reprint_error);
  }
  Result<std::unique_ptr<StartedWorker>> start_printer_capture() override {
    return worker("printer", setup_.printer_error);
  }
  void confirm_update_health() override { journal_.push_back("confirm_update_health"); }
  void spawn_monitor_task() override { journal_.push_back("spawn_monitor_task"); }
  Result<std::unique_ptr<OpenedCapture>> open_capture_interface(bool reopening) override {
    if (on_open) on_open();
    const std::optional<std::string> error = next(setup_.open_results, setup_.open_error);
    if (Status s = step(reopening ? "open_capture_interface again" : "open_capture_interface", error); !s)
      return std::move(s).error();
    return std::unique_ptr<OpenedCapture>(std::make_unique<Capture>(journal_));
  }
  Result<std::unique_ptr<PersistenceState>> start_order_persistence_worker() override {
    if (Status s = step("start_order_persistence_worker", setup_.persistence_error); !s) return std::move(s).error();
    return std::unique_ptr<PersistenceState>(std::make_unique<Persistence>(journal_, setup_.pending));
  }
  Status run_capture_loop(OpenedCapture&, PersistenceState&, const StopFlags&) override {
    if (loop_time) loop_time();
    return step("run_capture_loop", next(setup_.loop_results, setup_.loop_error));
  }

  // Called at each opening, and as each loop runs (to let time pass).
  std::function<void()> on_open;
  std::function<void()> loop_time;

 private:
  struct Worker final : StartedWorker {
    Worker(Journal& j, std::string n) : journal(j), name(std::move(n)) {}
    ~Worker() override { journal.push_back("stop " + name); }
    Journal& journal;
    std::string name;
  };
  struct Capture final : OpenedCapture {
    explicit Capture(Journal& j) : journal(j) {}
    ~Capture() override { journal.push_back("close capture handle"); }
    std::string interface_name() const override { return "eth7"; }
    std::string local_address_list() const override { return "[10.0.0.5, 192.168.1.20]"; }
    Journal& journal;
  };
  struct Persistence final : PersistenceState {
    Persistence(Journal& j, std::deque<std::size_t> p) : journal(j), pending(std::make_shared<std::deque<std::size_t>>(std::move(p))) {}
    ~Persistence() override { journal.push_back("close order queue"); }
    std::function<std::size_t()> pending_counter() const override {
      return [p = pending, &j = journal] {
        std::size_t v = p->front();
        if (p->size() > 1) p->pop_front();
        j.push_back("pending " + std::to_string(v));
        return v;
      };
    }
    Journal& journal;
    std::shared_ptr<std::deque<std::size_t>> pending;
  };

  static std::optional<std::string> next(std::deque<std::optional<std::string>>& results,
                                         const std::optional<std::string>& otherwise) {
    if (results.empty()) return otherwise;
    std::optional<std::string> result = std::move(results.front());
    results.pop_front();
    return result;
  }

  Status step(const std::string& name, const std::optional<std::string>& error) {
    journal_.push_back(name);
    if (error) return Error(*error);
    return ok_status();
  }
  Result<std::unique_ptr<StartedWorker>> worker(const std::string& name, const std::optional<std::string>& error) {
    if (Status s = step("start " + name, error); !s) return std::move(s).error();
    return std::unique_ptr<StartedWorker>(std::make_unique<Worker>(journal_, name));
  }

  FakeSetup setup_;
  Journal& journal_;
};

const Journal kStartup = {"start_tray", "enter_application_directory", "start_auto_update", "start reprint",
                          "start printer", "confirm_update_health", "spawn_monitor_task", "open_capture_interface"};

Journal concat(Journal a, const Journal& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> error_entries_since(std::uint64_t generation) {
  auto snap = error_log_snapshot(~0ull);
  std::vector<std::string> out;
  std::string_view text = snap->text;
  // Entries are joined by a blank line; take the newest (snap->generation - generation) ones.
  std::vector<std::string> all;
  for (std::size_t at = 0; at <= text.size();) {
    auto end = text.find("\r\n\r\n[", at);
    all.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 4;
  }
  std::size_t n = snap->generation - generation;
  for (std::size_t i = all.size() - std::min(n, all.size()); i < all.size(); ++i) {
    out.push_back(all[i].substr(all[i].find("] ERROR: ") + 9));
  }
  return out;
}

struct Scenario {
  const char* name;
  FakeSetup setup;
  bool restart_instead_of_exit;
  Journal journal;
  std::string error_debug;  // "" for success
  std::vector<std::string> errors;
  bool monitoring_stopped_event;
};

class MainTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { set_debug_session(true); }
  void TearDown() override { set_debug_session(false); }
};

TEST_F(MainTaskTest, StartUpRunAndStopOrder) {
  const Journal kStopWorkers = {"stop reprint", "stop printer"};
  const Scenario scenarios[] = {
      {"tray error", {.tray_error = "Shell_NotifyIconW failed: denied"}, false, {"start_tray"},
       R"x("Failed to create the system tray icon: Shell_NotifyIconW failed: denied")x", {}, false},
      {"tray time-out", {.tray_error = "tray initialization timed out: timed out waiting on channel"}, false,
       {"start_tray"}, R"x("Failed to create the system tray icon: tray initialization timed out: timed out waiting on channel")x",
       {}, false},
      {"application directory", {.directory_error = "Could not determine the application directory"}, false,
       {"start_tray", "enter_application_directory"}, R"x("Could not determine the application directory")x",
       {"Monitor stopped: Could not determine the application directory"}, false},
      {"capture interface", {.open_error = "No packet-capture interfaces were found. Verify that Npcap is installed."}, false,
       concat(kStartup, kStopWorkers), R"x("No packet-capture interfaces were found. Verify that Npcap is installed.")x",
       {"Monitor stopped: No packet-capture interfaces were found. Verify that Npcap is installed."}, false},
      {"persistence start", {.persistence_error = "Resource temporarily unavailable (os error 11)"}, true,
       concat(kStartup, {"start_order_persistence_worker", "close capture handle", "stop reprint", "stop printer"}),
       R"x("Resource temporarily unavailable (os error 11)")x",
       {"Monitor stopped: Resource temporarily unavailable (os error 11)"}, false},
      {"capture read", {.loop_error = "Packet capture stopped: libpcap error: The interface went down"}, false,
       concat(kStartup, {"start_order_persistence_worker", "run_capture_loop", "close capture handle",
                         "close order queue", "pending 0", "stop reprint", "stop printer"}),
       R"x("Packet capture stopped: libpcap error: The interface went down")x",
       {"Monitor stopped: Packet capture stopped: libpcap error: The interface went down"}, false},
      {"exit", {}, false,
       concat(kStartup, {"start_order_persistence_worker", "run_capture_loop", "close order queue", "pending 0",
                         "close capture handle", "stop reprint", "stop printer"}),
       "", {}, true},
      {"update restart", {}, true,
       concat(kStartup, {"start_order_persistence_worker", "run_capture_loop", "close order queue", "pending 0",
                         "close capture handle", "stop reprint", "stop printer"}),
       "", {}, true},
      {"workers that fail to start are skipped", {.update_error = "no exe", .reprint_error = "no archive", .printer_error = "no thread"},
       false,
       {"start_tray", "enter_application_directory", "start_auto_update", "start reprint", "start printer",
        "confirm_update_health", "spawn_monitor_task", "open_capture_interface", "start_order_persistence_worker",
        "run_capture_loop", "close order queue", "pending 0", "close capture handle"},
       "",
       {"[UPDATE] Could not start update checks: no exe", "[PRINTER-QUEUE] Could not start reprint worker: no archive",
        "[PRINTER] Could not start capture worker: no thread"},
       true},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    set_debug_session(false);
    set_debug_session(true);
    std::atomic<bool> exit_flag{false}, restart_flag{false};
    FlagSettingClock clock(s.restart_instead_of_exit ? restart_flag : exit_flag, 3);
    if (s.setup.directory_error == std::nullopt && s.setup.open_error == std::nullopt &&
        s.setup.persistence_error == std::nullopt && s.setup.loop_error == std::nullopt) {
      (s.restart_instead_of_exit ? restart_flag : exit_flag).store(true);  // seen by the capture loop
    }
    Journal journal;
    FakeServices services(s.setup, journal);
    const auto generation = error_log_snapshot(~0ull)->generation;

    Status result = run_main_task(services, {clock, {exit_flag, restart_flag}});

    EXPECT_EQ(journal, s.journal);
    EXPECT_EQ(result.ok() ? "" : result.error().debug(), s.error_debug);
    EXPECT_EQ(error_entries_since(generation), s.errors);
    const std::string history = debug_history_snapshot(~0ull)->text;
    EXPECT_EQ(history.find("[CAPTURE] Monitoring stopped") != std::string::npos, s.monitoring_stopped_event);
    if (services.update_flag) {
      EXPECT_TRUE(services.update_flag->load()) << "the update thread is told to stop";
    }
    if (!s.errors.empty() && s.errors[0].starts_with("Monitor stopped")) {
      EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(3, std::chrono::milliseconds(250)))
          << "the idle wait, or the wait before capture is opened again";
    }
  }
}

TEST_F(MainTaskTest, MonitoringEventNamesTheInterfaceAndItsAddresses) {
  std::atomic<bool> exit_flag{true}, restart_flag{false};
  testing::FakeClock clock;
  Journal journal;
  FakeServices services({}, journal);
  ASSERT_TRUE(run_main_task(services, {clock, {exit_flag, restart_flag}}).ok());
  const std::string history = debug_history_snapshot(~0ull)->text;
  auto monitoring = history.find(
      "[CAPTURE] Monitoring this host on interface eth7; local SQL addresses: [10.0.0.5, 192.168.1.20]:1433");
  auto stopped = history.find("[CAPTURE] Monitoring stopped");
  EXPECT_NE(monitoring, std::string::npos) << history;
  EXPECT_LT(monitoring, stopped);
}

TEST_F(MainTaskTest, QueuedOrdersGetTimeToBeSavedBeforeTheStop) {
  struct Case {
    const char* name;
    std::deque<std::size_t> pending;
    std::size_t waits;
  };
  const Case cases[] = {
      {"drained at once", {0}, 0},
      {"drains after three slices", {4, 3, 1, 0}, 3},
      {"never drains: ten seconds at most", {2}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> exit_flag{true}, restart_flag{false};
    testing::FakeClock clock;
    Journal journal;
    FakeSetup setup;
    setup.pending = c.pending;
    FakeServices services(setup, journal);
    ASSERT_TRUE(run_main_task(services, {clock, {exit_flag, restart_flag}}).ok());
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>(c.waits, std::chrono::milliseconds(250)));
    auto closed = std::find(journal.begin(), journal.end(), "close order queue");
    auto handle = std::find(journal.begin(), journal.end(), "close capture handle");
    auto reprint = std::find(journal.begin(), journal.end(), "stop reprint");
    EXPECT_TRUE(closed < handle && handle < reprint) << "the wait comes after the queue closed, before the workers stop";
  }
}

TEST_F(MainTaskTest, CaptureIsOpenedAgainWithGrowingWaitsAndEachStopAndRecoveryIsRecordedOnce) {
  std::atomic<bool> exit_flag{false}, restart_flag{false};
  testing::FakeClock clock;
  Journal journal;
  FakeSetup setup;
  setup.open_results = {"no interface yet", "no interface yet", std::nullopt, std::nullopt, std::nullopt};
  setup.loop_results = {"Packet capture stopped: libpcap error: The interface went down",
                        "Packet capture stopped: capture interface eth7 is gone", std::nullopt};
  FakeServices services(setup, journal);
  int runs = 0;
  services.loop_time = [&] {
    // The second run lasts long: the waits start from 1 s again after it.
    if (++runs == 2) clock.advance(std::chrono::seconds(31));
  };
  std::vector<Clock::Steady> openings;
  services.on_open = [&] { openings.push_back(clock.steady_now()); };
  const auto generation = error_log_snapshot(~0ull)->generation;
  ASSERT_TRUE(run_main_task(services, {clock, {exit_flag, restart_flag}}).ok());

  EXPECT_EQ(journal, concat(kStartup, {"open_capture_interface again", "open_capture_interface again",
                                       "start_order_persistence_worker", "run_capture_loop", "close capture handle",
                                       "open_capture_interface again", "run_capture_loop", "close capture handle",
                                       "open_capture_interface again", "run_capture_loop", "close order queue",
                                       "pending 0", "close capture handle", "stop reprint", "stop printer"}));
  // Waits of 1 s, 2 s and 4 s; after the run of 31 s one of 1 s again.
  std::vector<Clock::Duration> gaps;
  for (std::size_t i = 1; i < openings.size(); ++i) gaps.push_back(openings[i] - openings[i - 1]);
  using std::chrono::seconds;
  EXPECT_EQ(gaps, (std::vector<Clock::Duration>{seconds(1), seconds(2), seconds(4), seconds(31 + 1)}));
  const std::string resumed =
      "[PCAP] Packet capture resumed on interface eth7; local SQL addresses [10.0.0.5, 192.168.1.20]";
  EXPECT_EQ(error_entries_since(generation),
            (std::vector<std::string>{"Monitor stopped: no interface yet", resumed,
                                      "Monitor stopped: Packet capture stopped: libpcap error: The interface went down",
                                      resumed, "Monitor stopped: Packet capture stopped: capture interface eth7 is gone",
                                      resumed}));
}

TEST_F(MainTaskTest, ExitWhileCaptureIsDownEndsWithItsLastErrorAfterWaitsOfAtMostThirtySeconds) {
  std::atomic<bool> exit_flag{false}, restart_flag{false};
  // Exit after 1 + 2 + 4 + 8 + 16 + 30 + 30 s of waits and 1 s into the next.
  FlagSettingClock clock(exit_flag, 4 * (1 + 2 + 4 + 8 + 16 + 30 + 30 + 1));
  Journal journal;
  FakeSetup setup;
  setup.open_results = {"first reason"};
  setup.open_error = "No packet-capture interfaces were found. Verify that Npcap is installed.";
  FakeServices services(setup, journal);
  const auto generation = error_log_snapshot(~0ull)->generation;
  Status result = run_main_task(services, {clock, {exit_flag, restart_flag}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().debug(), R"x("No packet-capture interfaces were found. Verify that Npcap is installed.")x");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "open_capture_interface again"), 7);
  EXPECT_EQ(error_entries_since(generation), std::vector<std::string>{"Monitor stopped: first reason"});
  EXPECT_TRUE(std::all_of(clock.sleeps.begin(), clock.sleeps.end(),
                          [](Clock::Duration d) { return d == std::chrono::milliseconds(250); }))
      << "Exit is seen within a quarter second";
}

}  // namespace
}  // namespace monitor
