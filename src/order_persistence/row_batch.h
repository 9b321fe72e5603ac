// Rows of one table waiting to be upserted inside a save's transaction: written in the order they
// were added, several rows per statement. A save flushes them before it reads the table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/mysql_connection.h"
#include "order_persistence/capture_statements.h"

namespace monitor {

class RowBatch {
 public:
  explicit RowBatch(const RowUpsert& upsert) : upsert_(upsert) {}

  // One row's values, one per column in the column order.
  void add(SqlParams row) { rows_.push_back(std::move(row)); }
  bool empty() const { return rows_.empty(); }

  // Writes the waiting rows in statements of 32, 16, 8, 4, 2 or 1 rows (so a connection keeps
  // only a few statement texts prepared) and forgets them. The first error ends the flush.
  Status flush(MysqlConnection& tx);

 private:
  const RowUpsert& upsert_;
  std::vector<SqlParams> rows_;
};

}  // namespace monitor
