// The real worker with the database steps on a MariaDB of the test's own (the shared test server
// is never restarted or reconfigured): a restart in the middle of a burst of orders loses none of
// them, and a server that refuses an order's packets gives up that order only.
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

class PrivateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::test_mysql_server_url()) GTEST_SKIP() << "MONITOR_TEST_MYSQL_URL is not set";
    server_ = std::make_unique<PrivateServer>();
    ASSERT_FALSE(server_->url().empty()) << "could not start a private MariaDB";
    db_url_ = server_->url() + "persist_private";
    {
      auto admin = MysqlConnection::open(server_->url());
      ASSERT_TRUE(admin.ok()) << admin.error().chain();
      ASSERT_TRUE((*admin)->execute_script("CREATE DATABASE persist_private").ok());
    }
    auto conn = MysqlConnection::open(db_url_);
    ASSERT_TRUE(conn.ok()) << conn.error().chain();
    conn_ = std::move(*conn);
    std::string schema = run("cat '" + testing::project_sql_file("zarn_orders.sql") + "'");
    ASSERT_TRUE(conn_->execute_script(schema).ok());
    delivery_pool_ = std::make_unique<testing::TestPoolSlot>(db_url_);
    orders_pool_ = std::make_unique<testing::TestPoolSlot>(db_url_);
    names_ = std::make_unique<ModifierNameCache>(clock_);
  }

  CaptureState start_worker() {
    CaptureJudgement judgement{[](const CapturedOrder&) { return std::string("{}"); },
                               [](const CapturedOrder&) { return false; }};
    auto steps = std::make_unique<DatabaseSaveSteps>(delivery_pool_->slot(), orders_pool_->slot(), *names_, clock_,
                                                     judgement);
    auto started = start_order_persistence_worker(std::move(steps), clock_);
    EXPECT_TRUE(started.ok());
    return std::move(started).value();
  }
  void send(CaptureState& state, CapturedOrder order) {
    state.pending->fetch_add(1);
    ASSERT_FALSE(state.order_sender.send(std::move(order)).has_value());
  }
  static bool drained(CaptureState& state) {
    for (int i = 0; i < 24000 && state.pending->load() > 0; ++i) std::this_thread::sleep_for(5ms);
    return state.pending->load() == 0;
  }
  int64_t legacy_rows() {
    auto check = MysqlConnection::open(db_url_);
    if (!check) return -1;
    auto tables = (*check)->query(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
        "AND table_name REGEXP '^[0-9]{6}$'");
    if (!tables) return -1;
    int64_t rows = 0;
    for (const auto& t : tables->rows) rows += count(**check, "SELECT COUNT(*) FROM `" + *t[0].as_text() + "`");
    return rows;
  }

  testing::YieldingClock clock_;
  std::unique_ptr<PrivateServer> server_;
  std::string db_url_;
  std::unique_ptr<MysqlConnection> conn_;
  std::unique_ptr<testing::TestPoolSlot> delivery_pool_, orders_pool_;
  std::unique_ptr<ModifierNameCache> names_;
};

CapturedOrder delivery_order(int i) {
  CapturedOrder order;
  order.attrs = {{"ordernumber", std::to_string(9000 + i)}, {"displayordernumber", std::to_string(i)},
                 {"ordertypecode", "2"}, {"address1", std::to_string(i) + " Main St"}};
  order.items.push_back(testing::item("Egg Roll", "1", "1.50", "row:" + std::to_string(i)));
  return order;
}

TEST_F(PrivateServerTest, BurstOf50SurvivesAServerRestart) {
  testing::RecordedErrors errors;
  CaptureState state = start_worker();
  for (int i = 1; i <= 50; ++i) send(state, delivery_order(i));
  // Restart once a few orders are in.
  for (int i = 0; i < 2000 && state.pending->load() > 45; ++i) std::this_thread::sleep_for(5ms);
  conn_.reset();
  server_->restart();
  ASSERT_TRUE(drained(state)) << "the worker did not finish the burst";

  auto check = MysqlConnection::open(db_url_);
  ASSERT_TRUE(check.ok()) << check.error().chain();
  EXPECT_EQ(count(**check, "SELECT COUNT(*) FROM orders"), 50);
  EXPECT_EQ(count(**check, "SELECT COUNT(*) FROM order_items"), 50);
  EXPECT_EQ(legacy_rows(), 50);
  EXPECT_EQ(errors.count_containing("was not fully saved"), 0u);
  EXPECT_GE(errors.count_containing("waits for MySQL"), 1u) << "the restart was not noticed";
  EXPECT_GE(errors.count_containing("MySQL answers again for"), 1u);
}

// With max_allowed_packet at 1 MiB the server drops the connection that sends a 1.5 MiB order;
// losing it again right after uses the order's attempts (no endless back-off), and the next order
// is saved.
TEST_F(PrivateServerTest, PacketTooLargeUsesAttempts) {
  ASSERT_TRUE(conn_->execute("SET GLOBAL max_allowed_packet = 1048576").ok());
  testing::RecordedErrors errors;
  CaptureState state = start_worker();
  CapturedOrder big = delivery_order(1);
  big.attrs["customernotes"] = std::string(1536 * 1024, 'n');
  send(state, std::move(big));
  send(state, delivery_order(2));
  ASSERT_TRUE(drained(state));
  EXPECT_EQ(count(*conn_, "SELECT COUNT(*) FROM orders"), 1);
  EXPECT_EQ(count(*conn_, "SELECT COUNT(*) FROM orders WHERE order_number = 9002"), 1);
  EXPECT_EQ(legacy_rows(), 2);  // the delivery rows are small
  EXPECT_EQ(errors.count_containing("zarn_orders save failed for display order 1 (attempt 3/3)"), 1u);
  EXPECT_EQ(errors.count_containing(
                "Display order 1 was not fully saved after 3 attempts; delivery address complete=true; detailed "
                "order complete=false"),
            1u);
  EXPECT_LE(errors.count_containing("waits for MySQL (connection lost)"), 1u);
}

}  // namespace
}  // namespace monitor
