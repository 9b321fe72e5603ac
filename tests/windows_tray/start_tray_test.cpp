#include "windows_tray/start_tray.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/stop_flags.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "support/clock/fake_clock.h"
#include "windows_tray/fake_tray_backend.h"

namespace monitor::tray {
namespace {

using testing::FakeTrayBackend;

// A factory whose backend is configured by `setup` and reports its release through `released`.
TrayBackendFactory factory(std::function<void(FakeTrayBackend&)> setup, std::shared_ptr<std::promise<void>> released) {
  return [setup, released] {
    auto backend = std::make_unique<FakeTrayBackend>();
    if (setup) setup(*backend);
    backend->on_destroy = [released] { released->set_value(); };
    return backend;
  };
}

void wait_released(const std::shared_ptr<std::promise<void>>& released) {
  ASSERT_EQ(released->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(StartTray, ReportsTheStartResult) {
  struct Case {
    std::optional<std::string> create_error;
    std::string want;  // "" for success
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"Shell_NotifyIconW failed: Access is denied. (os error 5)", "Shell_NotifyIconW failed: Access is denied. (os error 5)"},
  };
  for (const auto& c : cases) {
    exit_requested.store(true);
    auto released = std::make_shared<std::promise<void>>();
    Status s = start_tray(factory([&](FakeTrayBackend& b) { b.create_error = c.create_error; }, released));
    wait_released(released);
    EXPECT_EQ(s.ok() ? "" : s.error().display(), c.want);
    EXPECT_FALSE(exit_requested.load()) << "start_tray clears the exit flag";
  }
}

TEST(StartTray, TimesOutAfterFiveSecondsOnTheClock) {
  testing::FakeClock clock;
  auto go = std::make_shared<std::promise<void>>();
  auto released = std::make_shared<std::promise<void>>();
  std::shared_future<void> go_future = go->get_future().share();
  const auto start = clock.steady_now();
  Status s = start_tray(factory([go_future](FakeTrayBackend& b) { b.on_create = [go_future] { go_future.wait(); }; }, released),
                        clock);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "tray initialization timed out: timed out waiting on channel");
  EXPECT_EQ(clock.steady_now() - start, std::chrono::seconds(5));
  go->set_value();
  wait_released(released);
}

TEST(StartTray, ThreadThatEndsWithoutAResult) {
  Status s = start_tray([]() -> std::unique_ptr<platform::TrayBackend> { throw std::runtime_error("no backend"); });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "tray initialization timed out: channel is empty and sending half is closed");
}

TEST(StartTray, LoopFailureAfterStartIsRecordedAndEndsTheDebugSession) {
  struct Case {
    std::optional<std::string> loop_error;
    bool loop_throws;
    std::string want;
  };
  const Case cases[] = {
      {"GetMessageW failed: The handle is invalid. (os error 6)", false,
       "ERROR: System tray stopped: GetMessageW failed: The handle is invalid. (os error 6)"},
      {std::nullopt, true, "ERROR: System tray stopped: unexpected failure of the tray thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    set_debug_session(true);
    const auto generation = error_log_snapshot(~0ull)->generation;
    auto released = std::make_shared<std::promise<void>>();
    Status s = start_tray(factory(
                              [&](FakeTrayBackend& b) {
                                b.loop_error = c.loop_error;
                                b.loop_throws = c.loop_throws;
                              },
                              released));
    ASSERT_TRUE(s.ok()) << s.error().display();
    wait_released(released);
    bool seen = false;
    for (int i = 0; i < 5000 && !seen; ++i) {
      auto log = error_log_snapshot(~0ull);
      seen = log->generation > generation && log->text.ends_with(c.want);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(debug_session_active(), 0u) << "a failed loop ends the debug session";
  }
}

}  // namespace
}  // namespace monitor::tray
