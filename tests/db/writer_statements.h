// The statement texts that the writers and readers of the order database, the legacy delivery
// table and the printer tables run, so the schema can be checked against them: the capture
// path's from its own constants, the others written out here until their writers exist.
#pragma once

#include <string>
#include <vector>

namespace monitor::testing {

struct WriterStatement {
  std::string who;  // the writer or reader, for messages
  std::string sql;
  bool named;  // ":name" parameters; otherwise positional "?"
  std::vector<std::string> columns = {};  // for positional upserts: the column of each parameter
};

// Statements on the order database (sql/zarn_orders.sql).
std::vector<WriterStatement> order_database_statements();
// Statements on a legacy delivery table; "{table}" stands for its backquoted name.
std::vector<WriterStatement> legacy_table_statements();
// Statements on the printer tables (sql/printer_tables.sql).
std::vector<WriterStatement> printer_statements();

// "INSERT INTO t (a, b) VALUES (:a, :b) ON DUPLICATE KEY UPDATE b = VALUES(b)" with named
// parameters (or "?" when positional), updating every column after the first `keys` ones.
std::string upsert_text(const std::string& table, const std::vector<std::string>& columns, bool named,
                        size_t keys = 1);

}  // namespace monitor::testing
