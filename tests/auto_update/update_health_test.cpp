// The new version's health confirmation: the path and token rules, and the two variables.
#include <gtest/gtest.h>

#include "auto_update/auto_update.h"
#include "auto_update/update_health.h"
#include "common/env.h"
#include "support/env/scoped_override.h"
#include "diagnostics/error_log.h"
#include "update_test_kit.h"

namespace monitor::update {
namespace {

namespace fs = std::filesystem;
using testing::update::read_file;
using testing::update::TempDir;

const std::string kToken = "0123456789abcdefABCDEF0123456789";

class HealthMarker : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(stage_);
    fs::create_directories(app_ / "elsewhere");
  }
  Status write(const fs::path& marker, const std::string& token = kToken) {
    return write_health_marker(marker.string(), token, "0.1.1", app_ / "monitor");
  }

  TempDir dir_{"health"};
  fs::path app_ = dir_.path() / "app";
  fs::path stage_ = app_ / ".updates" / "pending-1-2";
};

TEST_F(HealthMarker, WritesVersionAndTokenIntoTheStage) {
  testing::update::write_file(stage_ / "health.txt", "older and longer content");
  ASSERT_TRUE(write(stage_ / "health.txt").ok());
  EXPECT_EQ(read_file(stage_ / "health.txt"), "0.1.1|" + kToken);
  // The path is taken as the variable names it, a detour through the folder included.
  fs::create_directories(app_ / ".updates" / "x");
  ASSERT_TRUE(write(app_ / ".updates" / "x" / ".." / "pending-1-2" / "health.txt").ok());
}

TEST_F(HealthMarker, RefusesWhatTheHelperWouldNeverHandOver) {
  struct Case {
    const char* name;
    fs::path marker;
    std::string token;
    std::string error;
  };
  fs::create_directory_symlink(app_ / "elsewhere", app_ / ".updates" / "link");
  fs::create_symlink(app_ / "elsewhere" / "target", stage_ / "health.txt");
  const Case cases[] = {
      {"CapitalName", stage_ / "Health.txt", kToken, "invalid update health token/path"},
      {"ShortToken", stage_ / "health.txt", kToken.substr(1), "invalid update health token/path"},
      {"NonHexToken", stage_ / "health.txt", kToken.substr(1) + "g", "invalid update health token/path"},
      {"DirectlyInUpdates", app_ / ".updates" / "health.txt", kToken, "health marker is outside update staging"},
      {"OutsideUpdates", app_ / "elsewhere" / "health.txt", kToken, "health marker is outside update staging"},
      {"ClimbsOut", stage_ / ".." / ".." / "health.txt", kToken, "health marker is outside update staging"},
      {"FolderLinkOut", app_ / ".updates" / "link" / "health.txt", kToken, "health marker is outside update staging"},
      {"MissingFolder", stage_ / "gone" / "health.txt", kToken, "No such file or directory (os error 2)"},
      {"MarkerIsALink", stage_ / "health.txt", kToken, "Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = write(c.marker, c.token);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().display(), c.error);
  }
  EXPECT_FALSE(fs::exists(app_ / "elsewhere" / "health.txt"));
  EXPECT_FALSE(fs::exists(app_ / "elsewhere" / "target"));
  EXPECT_FALSE(fs::exists(app_ / ".updates" / "health.txt"));
}

TEST_F(HealthMarker, NeedsTheUpdatesFolderAndAnApplicationFolder) {
  Status relative = write_health_marker("health.txt", kToken, "0.1.1", app_ / "monitor");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().display(), "no health marker directory");
  fs::remove_all(app_ / ".updates");
  Status missing = write(stage_ / "health.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  Status no_folder = write_health_marker((stage_ / "health.txt").string(), kToken, "0.1.1", fs::path("monitor"));
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().display(), "no application directory");
}

TEST(ConfirmUpdateHealth, RemovesBothVariablesAndLogsAFailureOnce) {
  env::ScopedOverride file("MONITOR_UPDATE_HEALTH_FILE", "/nowhere/Health.txt");
  env::ScopedOverride token("MONITOR_UPDATE_HEALTH_TOKEN", kToken);
  const std::uint64_t before = error_log_snapshot(~0ull)->generation;
  confirm_update_health("0.1.1");
  EXPECT_FALSE(env::is_set("MONITOR_UPDATE_HEALTH_FILE"));
  EXPECT_FALSE(env::is_set("MONITOR_UPDATE_HEALTH_TOKEN"));
  auto log = error_log_snapshot(before);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->generation, before + 1);
  EXPECT_TRUE(log->text.ends_with("ERROR: [UPDATE] Could not confirm updated app startup: invalid update health "
                                  "token/path"));
}

TEST(ConfirmUpdateHealth, AStartWithoutBothVariablesDoesNothing) {
  for (bool with_file : {false, true}) {
    env::ScopedOverride file("MONITOR_UPDATE_HEALTH_FILE",
                             with_file ? std::optional<std::string>("/x/health.txt") : std::nullopt);
    env::ScopedOverride token("MONITOR_UPDATE_HEALTH_TOKEN", std::nullopt);
    const std::uint64_t before = error_log_snapshot(~0ull)->generation;
    confirm_update_health("0.1.1");
    EXPECT_FALSE(error_log_snapshot(before).has_value());
    EXPECT_EQ(env::is_set("MONITOR_UPDATE_HEALTH_FILE"), with_file);
  }
}

}  // namespace
}  // namespace monitor::update
