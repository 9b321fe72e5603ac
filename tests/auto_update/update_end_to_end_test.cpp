// The whole update road: the monitor program (version 0.1.1) runs in a network namespace whose
// update feed is a local HTTPS server; its first check finds a newer build, the helper swaps the
// executable and starts that build (0.1.2), which confirms its start. A broken build is rolled
// back and the previous version started again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "update_test_kit.h"

namespace monitor::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::update::eventually;
using testing::update::FeedNetwork;
using testing::update::read_file;
using testing::update::kExecutablePerms;
using testing::update::sha256_hex;
using testing::update::TempDir;
namespace https = testing::https;

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = testing::update::feed_network_missing(); !missing.empty()) GTEST_SKIP() << missing;
    testing::update::become_subreaper();
    feed_.emplace("uen");
    ASSERT_TRUE(feed_->problem().empty()) << feed_->problem();
    fs::create_directories(app_);
    fs::permissions(dir_.path(), kExecutablePerms);
    old_bytes_ = read_file(MONITOR_BINARY);
    testing::update::write_file(target_, old_bytes_, kExecutablePerms);
  }
  void TearDown() override {
    testing::update::end_children();
    if (program_.joinable()) program_.join();
  }

  // Publishes the build as version 0.1.2.
  void publish(const std::string& bytes) {
    const std::string url = FeedNetwork::url("/files/monitor-0.1.2");
    feed_->server().serve("/linux/latest.json",
                          https::ok(nlohmann::json{{"schema_version", 1},
                                                   {"version", "0.1.2"},
                                                   {"url", url},
                                                   {"sha256", sha256_hex(bytes)}}
                                        .dump()));
    feed_->server().serve("/files/monitor-0.1.2", https::ok(std::make_shared<const std::string>(bytes)));
  }

  // Runs the installed program in the client namespace until it ends; its standard error is kept.
  void start_program() {
    program_ = std::thread([this] {
      platform::ProcessOptions options = feed_->in_client(target_.string(), {});
      options.working_directory = app_;
      for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) options.environment.push_back(std::string(name) + "=" + value);
      }
      auto output = platform::run_process(options, {});
      if (output) {
        exit_code_ = output->status.code.value_or(-1);
        stderr_ = output->standard_error;
      }
      ended_ = true;
    });
  }

  // The one program running from the installed path with this flag, once the helper is done.
  std::optional<int> settled_with(const std::string& flag) {
    if (!testing::update::children_with("apply.sh").empty()) return std::nullopt;
    auto found = testing::update::children_with(target_.string() + " " + flag);
    if (found.size() != 1) return std::nullopt;
    return found.front();
  }

  bool stage_gone() const {
    std::error_code ec;
    return fs::is_empty(app_ / ".updates", ec) && !ec;
  }

  TempDir dir_{"update-e2e"};
  std::optional<FeedNetwork> feed_;
  fs::path app_ = dir_.path() / "app";
  fs::path target_ = app_ / "monitor";
  std::string old_bytes_;
  std::thread program_;
  std::atomic<bool> ended_{false};
  int exit_code_ = -1;
  std::string stderr_;
};

TEST_F(UpdateEndToEnd, OneBuildReplacesItselfByTheNextAndTheNextConfirmsItsStart) {
  const std::string next = read_file(MONITOR_NEXT_BINARY);
  ASSERT_NE(next, old_bytes_);
  publish(next);
  start_program();
  // The first check is due 30 seconds after start.
  ASSERT_TRUE(eventually([&] { return ended_.load(); }, 60s)) << "the program did not shut down for the update";
  EXPECT_EQ(exit_code_, 0) << stderr_;
  EXPECT_EQ(stderr_.find("[UPDATE]"), std::string::npos) << stderr_;
  std::optional<int> pid;
  EXPECT_TRUE(eventually([&] { return (pid = settled_with("--monitor-update-restarted")).has_value(); }, 30s));
  EXPECT_EQ(read_file(target_), next);
  EXPECT_EQ(read_file(app_ / "monitor.update-backup"), old_bytes_);
  EXPECT_TRUE(stage_gone());
  EXPECT_EQ(feed_->server().requests().size(), 2u);
}

TEST_F(UpdateEndToEnd, ABuildThatDoesNotConfirmItsStartIsRolledBack) {
  publish(read_file("/bin/false"));  // a valid executable that ends at once
  start_program();
  ASSERT_TRUE(eventually([&] { return ended_.load(); }, 60s)) << "the program did not shut down for the update";
  std::optional<int> pid;
  EXPECT_TRUE(eventually([&] { return (pid = settled_with("--monitor-update-rolled-back")).has_value(); }, 30s));
  EXPECT_EQ(read_file(target_), old_bytes_);
  EXPECT_TRUE(stage_gone());
}

}  // namespace
}  // namespace monitor::update
