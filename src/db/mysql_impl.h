// Internal to the db library: the state behind a MysqlConnection.
#pragma once

#include <mysql.h>

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "db/mysql_connection.h"
#include "db/named_sql.h"

namespace monitor {

struct MysqlConnection::Impl {
  MYSQL* mysql = nullptr;
  std::string user;      // kept only to scrub server messages
  std::string password;  // kept only to scrub server messages
  bool broken = false;
  bool explicit_transaction = false;

  struct CachedStatement {
    std::string key;  // "N" or "P", then the statement text as given
    NamedSql named;   // the translation of a named statement
    MYSQL_STMT* stmt = nullptr;
  };
  static constexpr size_t kCacheLimit = 64;
  std::list<CachedStatement> cache;  // most recently used first
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> index;

  ~Impl();

  // The error of the last call on the connection or on a statement, with its code; a
  // connection-class error marks the connection broken.
  Error error_from_mysql();
  Error error_from_stmt(MYSQL_STMT* stmt);
  Error make_error(unsigned number, const char* state, const char* text);
  std::string scrub(std::string text) const;

  // The prepared statement for a text (prepared now when not cached).
  Result<CachedStatement*> statement(std::string_view sql, bool named);
  void drop_statement(CachedStatement* entry);
  void clear_cache();

  // Runs a prepared statement; fills rows when it returns a result set.
  Status run(MYSQL_STMT* stmt, const SqlParams& params, SqlRows* rows, SqlExecResult* exec);
  // A text statement without parameters and without a result set.
  Status simple(std::string_view sql);
};

}  // namespace monitor
