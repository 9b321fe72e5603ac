#include "support/pos_server/pos_server.h"

#include <cstdio>

namespace monitor::testing {
namespace {

// The stand-in's parameter as the double takes it.
MssqlParam to_param(const mssql::ParamValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* t = std::get_if<mssql::DateTimeText>(&value)) {
    // "YYYY-MM-DD HH:MM:SS.fffffff"
    SqlDateTime dt;
    unsigned fraction = 0;
    std::sscanf(t->text.c_str(), "%d-%u-%u %u:%u:%u.%u", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                &dt.second, &fraction);
    dt.microsecond = fraction / 10;
    return dt;
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return std::string();
}

mssql::ResultSet to_result_set(const std::vector<MssqlRow>& rows) {
  mssql::ResultSet set;
  const std::size_t width = rows.empty() ? 1 : rows.front().size();
  for (std::size_t c = 0; c < width; ++c) {
    mssql::Column column{"c" + std::to_string(c), mssql::ColumnType::kNVarChar};
    column.length = 4000;
    for (const MssqlRow& row : rows) {
      if (std::holds_alternative<std::int64_t>(row.cells[c])) column.type = mssql::ColumnType::kBigInt;
      if (std::holds_alternative<double>(row.cells[c])) column.type = mssql::ColumnType::kFloat;
      if (!row.is_null(c)) break;
    }
    set.columns.push_back(column);
  }
  for (const MssqlRow& row : rows) {
    std::vector<mssql::Cell> cells;
    for (const MssqlCell& cell : row.cells) {
      std::visit([&](const auto& v) { cells.emplace_back(v); }, cell);
    }
    set.rows.push_back(std::move(cells));
  }
  return set;
}

}  // namespace

mssql::Reply reply_from_double(PosDouble& pos, const mssql::Request& request) {
  std::vector<MssqlParam> params;
  for (const auto& p : request.params) params.push_back(to_param(p.value));
  auto rows = pos.execute(request.sql, params);
  if (!rows) return mssql::Reply::failure({50000, rows.error().chain()});
  auto all = read_all_rows(**rows);
  if (!all) return mssql::Reply::failure({50000, all.error().chain()});
  return mssql::Reply::rows(to_result_set(*all));
}

}  // namespace monitor::testing
