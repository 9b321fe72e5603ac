// One run of the monitor (start-up and passes) through the POS double into the test MariaDB, and
// the task that repeats runs.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <mutex>

#include "common/env.h"
#include "support/env/scoped_override.h"
#include "common/thread_name.h"
#include "mirror_fixture.h"
#include "monitor/monitor_task.h"
#include "settings/mysql_url.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::FakeClock;
using testing::Line;
using testing::PosCall;
using testing::PosData;
using testing::PosDouble;
using testing::PosFault;
using testing::PosStatement;
using testing::RecordedErrors;

MonitorConfig config_for(const std::string& server_url, const std::string& database) {
  auto url = parse_mysql_url(server_url);
  MonitorConfig c{"pos-host", "pos", "secret", "POS", "", "", "", database};
  if (url) {
    c.mysql_host = url->host + ":" + std::to_string(url->port);
    c.mysql_user = url->user;
    c.mysql_password = url->password;
  }
  return c;
}

class MonitorRunTest : public testing::MirrorTest {
 protected:
  void SetUp() override {
    testing::MirrorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    orders_url_ = std::make_unique<env::ScopedOverride>("ZARN_ORDERS_DATABASE_URL", db().url());
    config_ = config_for(*testing::test_mysql_server_url(), legacy().name());
  }
  void TearDown() override {
    orders_url_.reset();
    testing::MirrorTest::TearDown();
  }

  MssqlSessionOpener opener() {
    return [this](const MonitorConfig&) -> Result<std::unique_ptr<MssqlSession>> {
      ++opened_;
      return pos_.shared_session();
    };
  }
  std::unique_ptr<MonitorRun> start() {
    auto run = MonitorRun::start(config_, opener(), clock_);
    EXPECT_TRUE(run.ok()) << run.error().chain();
    return run.ok() ? std::move(*run) : nullptr;
  }
  void pass(MonitorRun& run) {
    Status s = run.pass();
    ASSERT_TRUE(s.ok()) << s.error().chain();
  }

  std::unique_ptr<env::ScopedOverride> orders_url_;
  MonitorConfig config_;
  int opened_ = 0;
};

TEST_F(MonitorRunTest, StartUpMirrorsTheDayAndAQuietPassReReadsNothing) {
  ASSERT_TRUE(conn().execute("ALTER TABLE order_items DROP COLUMN source_sequence").ok());
  add_order(5);
  add_order(6, {{"A"}, {"B"}});
  add_order(7, {{"Yesterday"}}, UtcTime(date::sys_days(testing::kJuly4) + 3h));  // 23:00 on 3 July
  pos().definitions = {{55, 5, 1}};
  pos().menus = {{5, 1, "Spring Roll"}};
  auto run = start();
  ASSERT_TRUE(run);
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE source_sequence IS NOT NULL"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM menus"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events"), 0);  // reconciliation writes no journal
  EXPECT_EQ(run->day_state().day, testing::kJuly4);
  EXPECT_EQ(run->day_state().row_hashes.size(), 2u);
  EXPECT_EQ(run->day_state().order_count, 2);

  pos_.clear_log();
  pass(*run);
  // Today's checksums, then the web deliveries of today and of yesterday.
  EXPECT_EQ(pos_.log(), (std::vector<PosStatement>{PosStatement::aggregate, PosStatement::row_hashes,
                                                   PosStatement::web_hashes, PosStatement::web_hashes}));

  // A changed and a new order are re-read, once each, and journaled.
  pos().details.push_back(
      {.orderNumber = 5, .orderDetailId = 599, .displayName = "Extra", .quantity = 1, .price = 1, .isDeleted = "N"});
  pos().order(5)->itemCount = std::int64_t{2};
  add_order(8);
  pos_.clear_log();
  pass(*run);
  EXPECT_EQ(pos_.count(PosStatement::summary), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE order_number = 5"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events WHERE event_type = 'mssql_monitor_upsert'"), 2);
  EXPECT_EQ(run->day_state().order_count, 3);
}

TEST_F(MonitorRunTest, AnOrderThatCannotBeMirroredIsRetriedEveryPassAndToldOnce) {
  add_order(5, {{"A"}, {"B"}});
  pos().details[1].orderDetailId.reset();  // SQL Server counts 2 rows, one comes without an id
  add_order(6);
  RecordedErrors errors;
  auto run = start();
  ASSERT_TRUE(run);
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_number = 6"), 1);
  for (int i = 0; i < 3; ++i) {
    pos_.clear_log();
    pass(*run);
    EXPECT_EQ(pos_.count(PosStatement::summary), 1u) << "pass " << i;
  }
  const std::string message = "Order 5 detail rows are not complete yet (captured 1, expected 2)";
  EXPECT_EQ(errors.messages(), std::vector<std::string>{message});

  // The order changes and still fails: told again, once.
  pos().order(5)->orderStatusCode = "4";
  pass(*run);
  pass(*run);
  EXPECT_EQ(errors.count_containing(message), 2u);

  pos().details[1].orderDetailId = 501;
  pass(*run);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE order_number = 5"), 2);
  pos_.clear_log();
  pass(*run);
  EXPECT_EQ(pos_.count(PosStatement::summary), 0u);
}

TEST_F(MonitorRunTest, AValueTheOrderDatabaseRefusesDoesNotStopTheMirror) {
  // A database whose column is narrower than the value (strict mode refuses it).
  ASSERT_TRUE(conn().execute("ALTER TABLE orders MODIFY order_type_code TEXT NULL").ok());
  add_order(5).orderTypeCode = std::string(70'000, '7');
  add_order(6);
  RecordedErrors errors;
  auto run = start();
  ASSERT_TRUE(run);
  pass(*run);
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_EQ(errors.messages(),
            std::vector<std::string>{"zarn_orders upsert failed for order 5: failed to upsert zarn_orders.orders"});
}

TEST_F(MonitorRunTest, ASessionFailureEndsTheRunWithTheStepsContext) {
  add_order(5);
  auto run = start();
  ASSERT_TRUE(run);
  pos_.set_hook([](const PosCall& call, PosData&) -> std::optional<PosFault> {
    if (call.kind == PosStatement::row_hashes) return PosFault{Error("Communication link failure"), {}};
    return std::nullopt;
  });
  Status s = run->pass();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(),
            "failed to poll per-order source hashes: MSSQL query failed: Communication link failure");

  // A session failure while re-reading a changed order ends the run after the other orders.
  pos_.set_hook([](const PosCall& call, PosData&) -> std::optional<PosFault> {
    if (call.kind == PosStatement::summary && std::get<std::int32_t>(call.params[0]) == 6) return PosFault{};
    return std::nullopt;
  });
  add_order(6);
  add_order(7);
  s = run->pass();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(),
            "failed to process changed detailed orders: 1 order(s) could not be synchronized: "
            "Failed to fetch order 6 details: MSSQL query failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_number = 7"), 1);
}

TEST_F(MonitorRunTest, AFailedCatalogSyncIsRecordedAndTheRunGoesOn) {
  pos().definitions = {{55, 5, 1}};
  ASSERT_TRUE(conn()
                  .execute("CREATE TRIGGER refuse_menus BEFORE INSERT ON menus FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no menus today'")
                  .ok());
  add_order(5);
  RecordedErrors errors;
  auto run = start();
  ASSERT_TRUE(run);
  EXPECT_EQ(errors.messages(),
            std::vector<std::string>{"Menu catalog sync failed; packet capture will keep unresolved "
                                     "menuDefinitionId values: failed to sync zarn_orders.menus catalog"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(MonitorRunTest, TheFirstPassAfterMidnightReconcilesTheNewDay) {
  add_order(5);
  auto run = start();
  ASSERT_TRUE(run);
  add_order(6, {{"Tomorrow"}}, UtcTime(date::sys_days(testing::kJuly4) + 24h + 5h));  // 01:00 on 5 July
  clock_.set_utc(date::sys_days(testing::kJuly4) + 24h + 4h + 1min);                  // 00:01 on 5 July
  pos_.clear_log();
  pass(*run);
  EXPECT_EQ(run->day_state().day, BusinessDay(date::year{2024} / 7 / 5));
  EXPECT_EQ(run->previous_day().day, testing::kJuly4);
  EXPECT_EQ(run->day_state().row_hashes, (OrderHashSnapshot{{"6", run->day_state().row_hashes.at("6")}}));
  // The old day's window is swept once more before the new day is reconciled.
  ASSERT_GE(pos_.log().size(), 2u);
  EXPECT_EQ(pos_.log()[0], PosStatement::row_hashes);
  EXPECT_EQ(pos_.log()[1], PosStatement::web_hashes);
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_number = 6"), 1);
}

TEST_F(MonitorRunTest, TheDayChangeAcrossBothDaylightSavingTransitions) {
  struct Case {
    BusinessDay day;  // the new day
    std::chrono::hours length;
  };
  for (const Case& c : {Case{date::year{2024} / 3 / 10, 23h}, Case{date::year{2024} / 11 / 3, 25h}}) {
    SCOPED_TRACE(format_business_day(c.day));
    pos() = {};
    const date::local_days day(c.day);
    auto utc = [](date::local_seconds t) { return *eastern_to_utc(t); };
    add_order(70, {{"Old day"}}, utc(day - 2h));
    add_order(71, {{"Just after midnight"}}, utc(day + 30min));
    add_order(72, {{"Late"}}, utc(day + 23h + 30min));
    clock_.set_utc(utc(day - 12h));
    auto run = start();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->day_state().day, BusinessDay(date::sys_days(c.day) - date::days{1}));
    pass(*run);

    // Edited after the last pass of the old day.
    pos().details.push_back({.orderNumber = 70,
                             .orderDetailId = 7099,
                             .displayName = "Dessert",
                             .quantity = 1,
                             .price = 1,
                             .isDeleted = "N"});
    pos().order(70)->itemCount = std::int64_t{2};
    clock_.set_utc(utc(day + 30s));
    pass(*run);
    EXPECT_EQ(run->day_state().day, c.day);
    EXPECT_EQ(run->day_state().order_window.end - run->day_state().order_window.start, c.length);
    EXPECT_EQ(sorted_keys(run->day_state().row_hashes), (std::vector<std::string>{"71", "72"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE order_number = 70"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_number IN (71, 72)"), 2);
  }
}

TEST_F(MonitorRunTest, PassesKeepWebDeliveriesInStep) {
  auto run = start();
  ASSERT_TRUE(run);
  add_web_delivery(50);
  pos_.clear_log();
  pass(*run);
  // Re-read once for its row hash; the web-delivery step does not read it again.
  EXPECT_EQ(pos_.count(PosStatement::summary), 1u);
  EXPECT_EQ(legacy_table("SELECT source_order_number, is_active FROM `070424`"),
            (std::vector<std::vector<std::string>>{{"50", "1"}}));
  EXPECT_TRUE(run->day_state().web_hashes.contains("50"));
  EXPECT_TRUE(run->day_state().known_web_deliveries.contains("50"));

  // Deleted in the POS: the mirror's order and the address row go after the second miss.
  pos().erase_order(50);
  pass(*run);
  EXPECT_EQ(value("SELECT CONCAT(mssql_missing_checks, '/', is_source_deleted) FROM orders WHERE order_number = 50"),
            "1/0");
  EXPECT_FALSE(run->day_state().web_hashes.contains("50"));
  clock_.advance(15s);
  pass(*run);
  EXPECT_EQ(value("SELECT CONCAT(mssql_missing_checks, '/', is_source_deleted) FROM orders WHERE order_number = 50"),
            "2/1");
  EXPECT_EQ(legacy_table("SELECT is_active, inactive_reason FROM `070424`"),
            (std::vector<std::vector<std::string>>{{"0", "source_deleted"}}));
  EXPECT_FALSE(run->day_state().known_web_deliveries.contains("50"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_sync_events WHERE event_type = 'mssql_monitor_tombstone'"), 1);
}

TEST_F(MonitorRunTest, StartUpStepsFailWithTheirContexts) {
  MonitorConfig no_mysql = config_;
  no_mysql.mysql_host = "127.0.0.1:1";
  auto unreachable = MonitorRun::start(no_mysql, opener(), clock_);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().display(), "MySQL monitoring connection failed");

  env::ScopedOverride bad_orders("ZARN_ORDERS_DATABASE_URL", "");
  auto no_orders = MonitorRun::start(config_, opener(), clock_);
  ASSERT_FALSE(no_orders.ok());
  EXPECT_EQ(no_orders.error().display(), "MySQL detailed-orders connection failed");

  pos_.fail_statement(pos_.log().size() + 1);  // the next probe
  auto no_probe = MonitorRun::start(config_, opener(), clock_);
  ASSERT_FALSE(no_probe.ok());
  EXPECT_EQ(no_probe.error().chain(), "MSSQL query failed: Communication link failure");

  auto failing = [](const MonitorConfig&) -> Result<std::unique_ptr<MssqlSession>> {
    return Error("connection refused").context("SQL Server TCP connection failed");
  };
  std::atomic<bool> stop{false};
  Error ended = run_monitor(config_, failing, clock_, stop);
  EXPECT_EQ(ended.chain(), "SQL Server TCP connection failed: connection refused");
}

TEST(MonitorPools, UrlsFromTheSettings) {
  MonitorConfig c{"", "", "", "", "db.local:3307", "ad@min", "p:w/%", "delivery_monitor"};
  EXPECT_EQ(monitoring_pool_url(c), "mysql://ad%40min:p%3Aw%2F%25@db.local:3307/delivery_monitor");
  env::ScopedOverride none1("ZARN_ORDERS_DATABASE_URL", std::nullopt);
  env::ScopedOverride none2("ZARN_ORDERS_MYSQL_URL", std::nullopt);
  EXPECT_EQ(detailed_orders_pool_url(c), "mysql://ad%40min:p%3Aw%2F%25@db.local:3307/zarn_orders");
  env::ScopedOverride second("ZARN_ORDERS_MYSQL_URL", "mysql://b@h/second");
  EXPECT_EQ(detailed_orders_pool_url(c), "mysql://b@h/second");
  env::ScopedOverride first("ZARN_ORDERS_DATABASE_URL", "mysql://a@h/first");
  EXPECT_EQ(detailed_orders_pool_url(c), "mysql://a@h/first");
}

// The settings the task reads, set for one test.
class MonitorSettings {
 public:
  explicit MonitorSettings(std::optional<std::string> mssql_host) {
    const std::pair<const char*, std::optional<std::string>> values[] = {
        {"MSSQL_HOST", mssql_host},    {"MSSQL_USER", "pos"},
        {"MSSQL_PASSWORD", "secret"},  {"MSSQL_DATABASE", "POS"},
        {"MYSQL_HOST", "127.0.0.1:1"}, {"MYSQL_USER", "app"},
        {"MYSQL_PASSWORD", "pw"},      {"MYSQL_DATABASE", "delivery_monitor"}};
    for (const auto& [name, value] : values) overrides_.push_back(std::make_unique<env::ScopedOverride>(name, value));
  }

 private:
  std::vector<std::unique_ptr<env::ScopedOverride>> overrides_;
};

TEST(MonitorTask, WithoutSettingsTheMonitorStopsForGood) {
  MonitorSettings settings(std::nullopt);
  FakeClock clock;
  int opened = 0;
  RecordedErrors errors;
  std::atomic<bool> stop{false};
  run_monitor_task({[&](const MonitorConfig&) -> Result<std::unique_ptr<MssqlSession>> {
                      ++opened;
                      return Error("unused");
                    },
                    clock},
                   stop);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Database monitor stopped: MSSQL_HOST is not configured"});
}

TEST(MonitorTask, AFailedRunIsToldWithItsChainAndRetriedFiveSecondsLater) {
  MonitorSettings settings("pos-host");
  FakeClock clock;
  std::atomic<bool> stop{false};
  std::vector<Clock::Utc> attempts;
  RecordedErrors errors;
  run_monitor_task({[&](const MonitorConfig& config) -> Result<std::unique_ptr<MssqlSession>> {
                      EXPECT_EQ(config.mssql_host, "pos-host");
                      attempts.push_back(clock.utc_now());
                      if (attempts.size() == 3) stop = true;
                      return Error("connection refused").context("SQL Server TCP connection failed");
                    },
                    clock},
                   stop);
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[1] - attempts[0], 5s);
  EXPECT_EQ(attempts[2] - attempts[1], 5s);
  EXPECT_EQ(errors.count_containing("Database monitor failed: SQL Server TCP connection failed: connection refused"),
            2u);
}

TEST(MonitorTask, RunsOnAThreadOfItsOwn) {
  MonitorSettings settings("pos-host");
  // The thread outlives the test (it retries every 5 seconds until the process ends).
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::string thread;
  };
  auto seen = std::make_shared<Seen>();
  asio::io_context runtime;
  asio::co_spawn(runtime,
                 monitor_task({[seen](const MonitorConfig&) -> Result<std::unique_ptr<MssqlSession>> {
                                 std::lock_guard lock(seen->mu);
                                 if (seen->thread.empty()) seen->thread = current_thread_name();
                                 seen->cv.notify_all();
                                 return Error("SQL Server client not built");
                               },
                               system_clock()}),
                 asio::detached);
  runtime.run();  // the task only starts the thread
  std::unique_lock lock(seen->mu);
  ASSERT_TRUE(seen->cv.wait_for(lock, 30s, [&] { return !seen->thread.empty(); }));
  EXPECT_EQ(seen->thread, "database-monitor");
}

}  // namespace
}  // namespace monitor
