// A MySQL restart in the middle of a burst of orders loses none of them. The test runs its own
// MariaDB (the shared test server is never restarted) and the real worker with the database steps.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "db/mysql_connection.h"
#include "order_persistence/database_save_steps.h"
#include "order_persistence/order_persistence_worker.h"
#include "persist_test_support.h"
#include "support/clock/yielding_clock.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

class PrivateServer {
 public:
  PrivateServer() {
    state_ = std::filesystem::temp_directory_path() / ("persist-mariadb-" + std::to_string(::getpid()));
    std::string out = run(command("start"));
    auto at = out.find("MONITOR_TEST_MYSQL_URL='");
    if (at == std::string::npos) return;
    at += 24;
    url_ = out.substr(at, out.find('\'', at) - at);
  }
  ~PrivateServer() { run(command("stop")); }
  const std::string& url() const { return url_; }
  void restart() { run(command("restart")); }

 private:
  std::string command(const char* verb) const {
    return "MONITOR_MARIADB_STATE='" + state_.string() + "' '" MONITOR_PROJECT_DIR "/scripts/start-mariadb.sh' " + verb +
           " 2>&1";
  }
  std::filesystem::path state_;
  std::string url_;
};

int64_t count(MysqlConnection& conn, const std::string& sql) {
  auto rows = conn.query(sql);
  if (!rows || rows->empty()) return -1;
  return rows->rows[0][0].as_int64().ok() ? *rows->rows[0][0].as_int64() : -1;
}

TEST(OrderPersistenceRestart, BurstOf50SurvivesAServerRestart) {
  if (!testing::test_mysql_server_url()) GTEST_SKIP() << "MONITOR_TEST_MYSQL_URL is not set";
  PrivateServer server;
  ASSERT_FALSE(server.url().empty()) << "could not start a private MariaDB";
  const std::string db_url = server.url() + "persist_restart";
  {
    auto admin = MysqlConnection::open(server.url());
    ASSERT_TRUE(admin.ok()) << admin.error().chain();
    ASSERT_TRUE((*admin)->execute_script("CREATE DATABASE persist_restart").ok());
  }
  auto conn = MysqlConnection::open(db_url);
  ASSERT_TRUE(conn.ok()) << conn.error().chain();
  std::string schema = run("cat '" + testing::project_sql_file("zarn_orders.sql") + "'");
  ASSERT_TRUE((*conn)->execute_script(schema).ok());

  testing::TestPoolSlot delivery_pool(db_url);
  testing::TestPoolSlot orders_pool(db_url);
  testing::YieldingClock clock;
  ModifierNameCache names(clock);
  CaptureJudgement judgement{[](const CapturedOrder&) { return std::string("{}"); },
                             [](const CapturedOrder&) { return false; }};
  auto steps = std::make_unique<DatabaseSaveSteps>(delivery_pool.slot(), orders_pool.slot(), names, clock, judgement);
  testing::RecordedErrors errors;
  auto started = start_order_persistence_worker(std::move(steps), clock);
  ASSERT_TRUE(started.ok());
  CaptureState state = std::move(started).value();

  for (int i = 1; i <= 50; ++i) {
    CapturedOrder order;
    order.attrs = {{"ordernumber", std::to_string(9000 + i)}, {"displayordernumber", std::to_string(i)},
                   {"ordertypecode", "2"}, {"address1", std::to_string(i) + " Main St"}};
    order.items.push_back(testing::item("Egg Roll", "1", "1.50", "row:" + std::to_string(i)));
    state.pending->fetch_add(1);
    ASSERT_FALSE(state.order_sender.send(std::move(order)).has_value());
  }
  // Restart once a few orders are in.
  for (int i = 0; i < 2000 && state.pending->load() > 45; ++i) std::this_thread::sleep_for(5ms);
  (*conn).reset();
  server.restart();
  for (int i = 0; i < 24000 && state.pending->load() > 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(state.pending->load(), 0u) << "the worker did not finish the burst";

  auto check = MysqlConnection::open(db_url);
  ASSERT_TRUE(check.ok()) << check.error().chain();
  EXPECT_EQ(count(**check, "SELECT COUNT(*) FROM orders"), 50);
  EXPECT_EQ(count(**check, "SELECT COUNT(*) FROM order_items"), 50);
  auto tables = (*check)->query(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
      "AND table_name REGEXP '^[0-9]{6}$'");
  ASSERT_TRUE(tables.ok() && tables->size() >= 1);
  int64_t legacy_rows = 0;
  for (const auto& t : tables->rows) legacy_rows += count(**check, "SELECT COUNT(*) FROM `" + *t[0].as_text() + "`");
  EXPECT_EQ(legacy_rows, 50);
  EXPECT_EQ(errors.count_containing("was not fully saved"), 0u);
  EXPECT_GE(errors.count_containing("waits for MySQL"), 1u) << "the restart was not noticed";
}

}  // namespace
}  // namespace monitor
