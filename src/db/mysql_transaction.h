// A transaction on one connection: START TRANSACTION at begin, COMMIT on commit(), ROLLBACK when
// dropped without commit (a failed rollback marks nothing; the pool then closes the connection
// because the server still reports the transaction open or the connection is broken).
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/mysql_connection.h"
#include "db/sql_value.h"

namespace monitor {

class MysqlTransaction {
 public:
  // Starts a transaction with the server's default isolation level and access mode.
  static Result<MysqlTransaction> begin(MysqlConnection& conn);

  MysqlTransaction(MysqlTransaction&& other) noexcept;
  MysqlTransaction& operator=(MysqlTransaction&&) = delete;
  MysqlTransaction(const MysqlTransaction&) = delete;
  ~MysqlTransaction();

  Result<SqlExecResult> execute(std::string_view sql, const SqlParams& params = {}) {
    return conn_->execute(sql, params);
  }
  Result<SqlExecResult> execute(std::string_view sql, const NamedParams& params) { return conn_->execute(sql, params); }
  Result<SqlRows> query(std::string_view sql, const SqlParams& params = {}) { return conn_->query(sql, params); }
  Result<SqlRows> query(std::string_view sql, const NamedParams& params) { return conn_->query(sql, params); }

  // Ends the transaction; afterwards the object only releases. Calling either twice is an error.
  Status commit();
  Status rollback();
  bool active() const { return active_; }
  MysqlConnection& connection() { return *conn_; }

 private:
  explicit MysqlTransaction(MysqlConnection& conn) : conn_(&conn) {}
  MysqlConnection* conn_;
  bool active_ = true;
};

}  // namespace monitor
