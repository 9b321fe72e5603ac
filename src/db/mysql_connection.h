// One MySQL connection (MariaDB Connector/C). Used by one thread at a time; it may move between
// threads. Every statement with parameters runs as a prepared statement (cached per connection by
// its text); values are always bound, never spliced.
//
// Sessions use utf8mb4, the time zone UTC (+00:00), and no automatic reconnect. Time-outs come
// from the URL options connect_timeout, read_timeout and write_timeout (seconds); the defaults are
// 10 s, 30 s and 30 s. Further URL options: ssl-mode (DISABLED, PREFERRED, REQUIRED, VERIFY_CA,
// VERIFY_IDENTITY) and ssl-ca (a file); others are ignored.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/sql_value.h"
#include "settings/mysql_url.h"

namespace monitor {

struct MysqlConnectOptions {
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  std::string ssl_mode;  // empty: the client's default
  std::string ssl_ca;
};

// The options that a URL's query sets, over the defaults above. Errors name the option, never
// its value.
Result<MysqlConnectOptions> mysql_connect_options(const MysqlUrl& url);

class MysqlConnection {
 public:
  // Opens a connection. Errors carry the client's or server's code (mysql_error.h).
  static Result<std::unique_ptr<MysqlConnection>> open(const MysqlUrl& url, const MysqlConnectOptions& options);
  static Result<std::unique_ptr<MysqlConnection>> open(std::string_view url);

  ~MysqlConnection();
  MysqlConnection(const MysqlConnection&) = delete;
  MysqlConnection& operator=(const MysqlConnection&) = delete;

  // A statement that returns no rows, with positional "?" or named ":name" parameters.
  Result<SqlExecResult> execute(std::string_view sql, const SqlParams& params = {});
  Result<SqlExecResult> execute(std::string_view sql, const NamedParams& params);
  // A statement that returns rows (all of them, read into memory).
  Result<SqlRows> query(std::string_view sql, const SqlParams& params = {});
  Result<SqlRows> query(std::string_view sql, const NamedParams& params);

  // Prepares a statement without running it (it stays cached for later runs): the server checks
  // its syntax and the tables and columns it names. prepare_named takes ":name" parameters.
  Status prepare(std::string_view sql);
  Status prepare_named(std::string_view sql);

  // A text of one or more statements separated by ";" without parameters (schema files,
  // session settings); every result is read and dropped. Stops at the first failing statement.
  Status execute_script(std::string_view sql);

  // Transaction control; see MysqlTransaction for the usual RAII form.
  Status begin();
  Status commit();
  Status rollback();
  // True between begin() and commit()/rollback(), and whenever the server reports an open
  // transaction.
  bool in_transaction() const;

  // A round trip to the server. Marks the connection broken when it fails.
  Status ping();
  // True once a failure showed that the connection cannot be used any more (lost, killed, ...).
  bool broken() const;
  // The server's id of this session (for KILL).
  uint64_t server_thread_id() const;

  // Drops the cached prepared statements.
  void clear_statement_cache();

  struct Impl;

 private:
  explicit MysqlConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace monitor
