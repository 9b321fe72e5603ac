#include "order_persistence/capture_statements.h"

namespace monitor {

size_t row_upsert_columns(const RowUpsert& upsert) {
  size_t columns = 1;
  for (char c : upsert.columns) columns += c == ',';
  return columns;
}

std::string row_upsert_sql(const RowUpsert& upsert, size_t rows) {
  std::string group = "(";
  for (size_t i = 0, n = row_upsert_columns(upsert); i < n; ++i) group += i ? ", ?" : "?";
  group += ")";
  std::string sql = "INSERT INTO " + std::string(upsert.table) + " (" + std::string(upsert.columns) + ") VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    sql += group;
  }
  return sql + " ON DUPLICATE KEY UPDATE " + std::string(upsert.update);
}

}  // namespace monitor
