#include "db/mysql_transaction.h"

#include "db/mysql_error.h"

namespace monitor {

Result<MysqlTransaction> MysqlTransaction::begin(MysqlConnection& conn) {
  Status s = conn.begin();
  if (!s) return std::move(s).error();
  return MysqlTransaction(conn);
}

MysqlTransaction::MysqlTransaction(MysqlTransaction&& other) noexcept : conn_(other.conn_), active_(other.active_) {
  other.active_ = false;
}

MysqlTransaction::~MysqlTransaction() {
  if (active_ && !conn_->broken()) {
    // A failure leaves the server's transaction open or the connection broken; either way the
    // pool closes the connection instead of reusing it.
    (void)conn_->rollback();
  }
}

Status MysqlTransaction::commit() {
  if (!active_) return Error("MySQL transaction already ended").with_code({kMysqlPoolDomain, kMysqlPoolUsage, ""});
  active_ = false;
  return conn_->commit();
}

Status MysqlTransaction::rollback() {
  if (!active_) return Error("MySQL transaction already ended").with_code({kMysqlPoolDomain, kMysqlPoolUsage, ""});
  active_ = false;
  return conn_->rollback();
}

}  // namespace monitor
