#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <asio/post.hpp>

#include "app/application_directory.h"
#include "app/process_exit.h"
#include "app/runtime.h"
#include "app/startup_settings.h"
#include "common/env.h"
#include "common/os_error.h"
#include "support/env/scoped_override.h"
#include "settings/settings.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("app-startup-" + std::to_string(::getpid()) + "-" + name);
  fs::create_directories(dir);
  return dir;
}

TEST(ApplicationDirectory, EntersTheExecutablesFolderOrSaysWhy) {
  const auto dir = temp_dir("dir");
  const auto before = fs::current_path();
#ifdef _WIN32
  // The system's wording differs between Windows and wine.
  const std::string no_such_folder = os_error_text(2), denied = os_error_text(13);
#else
  const std::string no_such_folder = "No such file or directory (os error 2)", denied = "Permission denied (os error 13)";
#endif
  struct Case {
    Result<fs::path> executable;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {dir / "monitor", ""},
      {fs::path("monitor"), "Could not determine the application directory"},
      {dir / "missing" / "monitor", no_such_folder},
      {Error::from_os(13), denied},
  };
  for (const auto& c : cases) {
    fs::current_path(before);
    Status s = enter_directory_of(c.executable);
    EXPECT_EQ(s.ok() ? "" : s.error().display(), c.error);
    if (s.ok()) {
      EXPECT_EQ(fs::current_path(), dir);
    }
  }
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(StartupSettings, WritesTheSettingsOnlyFromACompleteProfileAndRefusesABrokenOne) {
  const auto dir = temp_dir("profile");
  const auto path = dir / "monitor.profile";
  const std::string good =
      "mssql_host=10.0.0.9\nmssql_user=pos\nmssql_password=Ms-Secret1\nmssql_database=POSDB\n"
      "mysql_address=10.0.0.7\nmysql_user=app\nmysql_password=My-Secret1\nprinter_ip=10.0.0.30\n";
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    std::string notice;               // recorded later; the settings are not written
    std::string error;                // start of the error that ends start-up
  };
  const Case cases[] = {
      {"absent", std::nullopt, "No deployment profile at " + path.string() + "; the connection settings were not set", ""},
      {"malformed", "mssql_host=10.0.0.9\nmysql_password My-Secret1\n", "",
       "Monitor did not start: its deployment profile cannot be used: " + path.string() + ":2: expected key=value"},
      {"complete", good, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.text) std::ofstream(path) << *c.text;
    std::vector<std::unique_ptr<env::ScopedOverride>> saved;
    for (auto name : kBuiltinSettingNames) saved.push_back(std::make_unique<env::ScopedOverride>(std::string(name), "inherited"));

    auto outcome = apply_deployment_profile(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_TRUE(outcome.error().chain().starts_with(c.error)) << outcome.error().chain();
      EXPECT_EQ(outcome.error().chain().find("Secret1"), std::string::npos);
    } else {
      ASSERT_TRUE(outcome.ok()) << outcome.error().chain();
      EXPECT_EQ(outcome->value_or(""), c.notice);
    }
    if (c.notice.empty() && c.error.empty()) {
      EXPECT_EQ(env::get("PCAP_MYSQL_URL"), "mysql://app:My-Secret1@10.0.0.7:3306/delivery_monitor");
      EXPECT_EQ(env::get("ORDER_REPRINT_CAPTURE_PRINTER_IPS"), "10.0.0.30");
    } else {
      for (auto name : kBuiltinSettingNames) EXPECT_EQ(env::get(name), "inherited") << name;
    }
  }
  fs::remove_all(dir);
}

TEST(ProcessExit, StatusAndStandardErrorLine) {
  struct Case {
    Status result;
    int status;
    std::string written;
  };
  const Case cases[] = {
      {ok_status(), 0, ""},
      {Error("Failed to create the system tray icon: tray initialization timed out: timed out waiting on channel"), 1,
       "Error: \"Failed to create the system tray icon: tray initialization timed out: timed out waiting on channel\"\n"},
      {Error("line one\nsaid \"two\""), 1, "Error: \"line one\\nsaid \\\"two\\\"\"\n"},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(report_exit(c.result, f), c.status);
    std::rewind(f);
    char buf[512] = {};
    auto n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), c.written);
  }
}

TEST(Runtime, RunsSpawnedWorkOnItsThreads) {
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime.ok());
  EXPECT_EQ((*runtime)->thread_count(), 2u);
  std::promise<std::thread::id> ran;
  asio::post((*runtime)->context(), [&] { ran.set_value(std::this_thread::get_id()); });
  auto id = ran.get_future();
  ASSERT_EQ(id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(Runtime, ItsClockReadsTheRealClocksAndWaitsAtLeastTheTimeAsked) {
  auto runtime = Runtime::build(1);
  ASSERT_TRUE(runtime.ok());
  RuntimeClock clock(**runtime);
  // Each reading lies between two readings of the real clock it stands for.
  const auto utc_before = std::chrono::system_clock::now();
  const auto utc = clock.utc_now();
  const auto steady_before = std::chrono::steady_clock::now();
  const auto steady = clock.steady_now();
  EXPECT_LE(utc_before, utc);
  EXPECT_LE(utc, std::chrono::system_clock::now());
  EXPECT_LE(steady_before, steady);
  EXPECT_LE(steady, std::chrono::steady_clock::now());
  // The wait, measured on the real steady clock, not on the clock under test.
  for (auto wait : {std::chrono::milliseconds(1), std::chrono::milliseconds(20)}) {
    const auto start = std::chrono::steady_clock::now();
    clock.sleep_for(wait);
    EXPECT_GE(std::chrono::steady_clock::now() - start, wait);
  }
}

}  // namespace
}  // namespace monitor
