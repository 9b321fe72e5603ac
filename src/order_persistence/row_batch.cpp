#include "order_persistence/row_batch.h"

namespace monitor {

Status RowBatch::flush(MysqlConnection& tx) {
  constexpr size_t kLargestStatement = 32;
  size_t next = 0;
  while (next < rows_.size()) {
    size_t n = kLargestStatement;
    while (n > rows_.size() - next) n /= 2;
    SqlParams values;
    values.reserve(n * rows_[next].size());
    for (size_t r = next; r < next + n; ++r)
      for (SqlValue& v : rows_[r]) values.push_back(std::move(v));
    if (auto done = tx.execute(row_upsert_sql(upsert_, n), values); !done) {
      rows_.clear();
      return std::move(done).error();
    }
    next += n;
  }
  rows_.clear();
  return ok_status();
}

}  // namespace monitor
