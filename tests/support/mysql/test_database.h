// Fresh MySQL databases for tests on the private test server (MONITOR_TEST_MYSQL_URL, as printed by
// scripts/start-mariadb.sh). Each TestDatabase has a unique name, optionally gets the project's
// schema files loaded, and is dropped when it goes away. Tests skip when the variable is unset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/mysql_connection.h"

namespace monitor::testing {

enum class TestSchema {
  none,            // an empty database
  zarn_orders,     // sql/zarn_orders.sql
  printer_tables,  // sql/printer_tables.sql
  all,             // both files
};

// The server URL without a database, or nullopt when MONITOR_TEST_MYSQL_URL is unset or empty.
std::optional<std::string> test_mysql_server_url();

// The path of a file of the project's sql folder.
std::string project_sql_file(std::string_view name);

class TestDatabase {
 public:
  static Result<std::unique_ptr<TestDatabase>> create(TestSchema schema = TestSchema::none);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  // The server URL with this database as its path (options of the server URL kept).
  std::string url() const;
  // A connection to this database for the test's own setup and checks.
  MysqlConnection& connection() { return *conn_; }
  // Runs a file of statements (a schema file) on the connection.
  Status load_file(const std::string& path);

 private:
  TestDatabase() = default;
  std::string server_url_;
  std::string name_;
  std::unique_ptr<MysqlConnection> conn_;
};

// A fixture whose every test gets its own database; skips when no test server is configured.
class MysqlDatabaseTest : public ::testing::Test {
 protected:
  virtual TestSchema schema() const { return TestSchema::all; }
  void SetUp() override;
  void TearDown() override { db_.reset(); }
  TestDatabase& db() { return *db_; }
  MysqlConnection& conn() { return db_->connection(); }

 private:
  std::unique_ptr<TestDatabase> db_;
};

}  // namespace monitor::testing
