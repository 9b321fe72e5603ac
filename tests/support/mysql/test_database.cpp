#include "support/mysql/test_database.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "common/env.h"
#include "settings/mysql_url.h"

namespace monitor::testing {
namespace {

// The URL with its path replaced by `database` (the query, if any, kept).
std::string with_database(const std::string& server_url, const std::string& database) {
  const size_t scheme_end = server_url.find("://");
  const size_t authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t path = server_url.find_first_of("/?", authority_start);
  std::string base = server_url.substr(0, path);
  std::string query;
  if (path != std::string::npos) {
    size_t q = server_url.find('?', path);
    if (q != std::string::npos) query = server_url.substr(q);
  }
  return base + "/" + database + query;
}

std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return "monitor_test_" + std::to_string(::getpid()) + "_" + std::to_string(micros % 1'000'000'000'000) + "_" +
         std::to_string(counter++);
}

}  // namespace

std::optional<std::string> test_mysql_server_url() {
  auto url = env::get("MONITOR_TEST_MYSQL_URL");
  if (!url || url->empty()) return std::nullopt;
  return url;
}

std::string project_sql_file(std::string_view name) { return std::string(MONITOR_PROJECT_SQL_DIR) + "/" + std::string(name); }

Result<std::unique_ptr<TestDatabase>> TestDatabase::create(TestSchema schema) {
  auto server = test_mysql_server_url();
  if (!server) return Error("MONITOR_TEST_MYSQL_URL is not set");
  std::unique_ptr<TestDatabase> db(new TestDatabase());
  db->server_url_ = *server;
  db->name_ = unique_name();
  {
    auto admin = MysqlConnection::open(with_database(*server, ""));
    if (!admin) return std::move(admin).error().context("could not reach the test MySQL server");
    Status s = (*admin)->execute_script("CREATE DATABASE `" + db->name_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    if (!s) return std::move(s).error().context("could not create a test database");
  }
  auto conn = MysqlConnection::open(db->url());
  if (!conn) return std::move(conn).error().context("could not open the test database");
  db->conn_ = std::move(conn).value();
  if (schema == TestSchema::zarn_orders || schema == TestSchema::all) {
    Status s = db->load_file(project_sql_file("zarn_orders.sql"));
    if (!s) return std::move(s).error();
  }
  if (schema == TestSchema::printer_tables || schema == TestSchema::all) {
    Status s = db->load_file(project_sql_file("printer_tables.sql"));
    if (!s) return std::move(s).error();
  }
  return db;
}

TestDatabase::~TestDatabase() {
  conn_.reset();
  if (name_.empty()) return;
  auto admin = MysqlConnection::open(with_database(server_url_, ""));
  if (admin) (void)(*admin)->execute_script("DROP DATABASE IF EXISTS `" + name_ + "`");
}

std::string TestDatabase::url() const { return with_database(server_url_, name_); }

Status TestDatabase::load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("could not read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return conn_->execute_script(text.str()).context("could not load " + path);
}

void MysqlDatabaseTest::SetUp() {
  if (!test_mysql_server_url()) GTEST_SKIP() << "MONITOR_TEST_MYSQL_URL is not set";
  auto db = TestDatabase::create(schema());
  ASSERT_TRUE(db.ok()) << db.error().chain();
  db_ = std::move(db).value();
}

}  // namespace monitor::testing
