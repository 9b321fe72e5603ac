#include "db/mssql_query.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/text.h"

namespace monitor {

namespace {

Error column_error(std::size_t column, std::string_view what) {
  return Error("column " + std::to_string(column) + ": " + std::string(what));
}

Result<const MssqlCell*> cell_at(const MssqlRow& row, std::size_t column) {
  if (column >= row.cells.size()) {
    return column_error(column, "the row has only " + std::to_string(row.cells.size()) + " columns");
  }
  return &row.cells[column];
}

std::optional<std::int64_t> exact_integer(double v) {
  // 2^63 is exactly representable; every double below it in magnitude that is integral fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(v) || v != std::trunc(v) || v >= kLimit || v < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> integer_text(std::string_view text) {
  text = trim_ascii(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> number_text(std::string_view text) {
  text = trim_ascii(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_forbidden_token(std::string_view token) {
  static constexpr std::array<std::string_view, 19> kForbidden = {
      "SET",    "USE",    "DBCC",   "DENY",   "DROP",   "EXEC",    "INTO",    "ALTER",    "GRANT", "MERGE",
      "BACKUP", "CREATE", "DELETE", "INSERT", "REVOKE", "UPDATE", "EXECUTE", "RESTORE", "TRUNCATE"};
  for (std::string_view f : kForbidden) {
    if (f == token) return true;
  }
  return false;
}

}  // namespace

bool MssqlRow::is_null(std::size_t column) const {
  return column >= cells.size() || std::holds_alternative<std::monostate>(cells[column]);
}

Result<std::optional<std::int64_t>> MssqlRow::get_int64(std::size_t column) const {
  auto cell = cell_at(*this, column);
  if (!cell) return std::move(cell).error();
  const MssqlCell& c = **cell;
  if (std::holds_alternative<std::monostate>(c)) return std::optional<std::int64_t>();
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::optional<std::int64_t>(*i);
  if (const auto* d = std::get_if<double>(&c)) {
    if (auto v = exact_integer(*d)) return std::optional<std::int64_t>(*v);
    return column_error(column, "the value is not a 64-bit integer");
  }
  if (auto v = integer_text(std::get<std::string>(c))) return std::optional<std::int64_t>(*v);
  return column_error(column, "the text is not a 64-bit integer");
}

Result<std::optional<std::int32_t>> MssqlRow::get_int32(std::size_t column) const {
  auto wide = get_int64(column);
  if (!wide) return std::move(wide).error();
  if (!*wide) return std::optional<std::int32_t>();
  const std::int64_t v = **wide;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return column_error(column, "the value " + std::to_string(v) + " is out of the 32-bit range");
  }
  return std::optional<std::int32_t>(static_cast<std::int32_t>(v));
}

Result<std::optional<double>> MssqlRow::get_double(std::size_t column) const {
  auto cell = cell_at(*this, column);
  if (!cell) return std::move(cell).error();
  const MssqlCell& c = **cell;
  if (std::holds_alternative<std::monostate>(c)) return std::optional<double>();
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::optional<double>(static_cast<double>(*i));
  if (const auto* d = std::get_if<double>(&c)) return std::optional<double>(*d);
  if (auto v = number_text(std::get<std::string>(c))) return std::optional<double>(*v);
  return column_error(column, "the text is not a number");
}

Result<std::optional<std::string>> MssqlRow::get_text(std::size_t column) const {
  auto cell = cell_at(*this, column);
  if (!cell) return std::move(cell).error();
  const MssqlCell& c = **cell;
  if (std::holds_alternative<std::monostate>(c)) return std::optional<std::string>();
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::optional<std::string>(std::to_string(*i));
  if (const auto* d = std::get_if<double>(&c)) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    return std::optional<std::string>(std::string(buf, ec == std::errc() ? end : buf));
  }
  return std::optional<std::string>(std::get<std::string>(c));
}

std::vector<std::string> sql_identifier_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    const bool word = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    if (word) {
      current.push_back(u >= 'a' && u <= 'z' ? static_cast<char>(u - 'a' + 'A') : ch);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

Status guard_mssql_query(std::string_view sql) {
  const std::string_view trimmed = trim_unicode_whitespace(sql);
  if (trimmed.empty()) return Error("refused an empty MSSQL query");
  if (trimmed.find(';') != std::string_view::npos || trimmed.find("--") != std::string_view::npos ||
      trimmed.find("/*") != std::string_view::npos) {
    return Error("refused a compound or commented MSSQL query");
  }
  const std::vector<std::string> tokens = sql_identifier_tokens(trimmed);
  if (tokens.empty() || (tokens.front() != "SELECT" && tokens.front() != "WITH")) {
    return Error("refused a non-SELECT MSSQL statement");
  }
  for (const std::string& token : tokens) {
    if (is_forbidden_token(token)) return Error("refused MSSQL query containing forbidden token " + token);
  }
  return ok_status();
}

Result<std::unique_ptr<MssqlRows>> query_mssql(MssqlSession& session, std::string_view sql,
                                                std::span<const MssqlParam> params) {
  if (Status guard = guard_mssql_query(sql); !guard) return std::move(guard).error();
  return session.execute(sql, params).context("MSSQL query failed");
}

Result<std::vector<MssqlRow>> read_all_rows(MssqlRows& rows) {
  std::vector<MssqlRow> all;
  for (;;) {
    MssqlRow row;
    auto more = rows.next(row);
    if (!more) return std::move(more).error();
    if (!*more) return all;
    all.push_back(std::move(row));
  }
}

}  // namespace monitor
