// Reading the POS's SQL Server database: the session seam, the read-only query guard and the
// values that travel both ways. The ODBC client (mssql_session.h) implements MssqlSession for the
// program; tests put an in-process double of the POS database behind the same seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "db/sql_value.h"

namespace monitor {

// A typed parameter of a statement, written "@P1", "@P2", ... in its text. Texts go as nvarchar,
// SqlDateTime as datetime2.
using MssqlParam = std::variant<std::int32_t, std::int64_t, double, std::string, SqlDateTime>;

// One received cell: NULL, an integer (the integer types and bit), a floating value (float and
// real) or UTF-8 text (everything else, converted by the server's rules: decimal, money and date
// kinds arrive as their text).
using MssqlCell = std::variant<std::monostate, std::int64_t, double, std::string>;

// One result row, read by position. NULL reads as no value; a position past the row's end or a
// cell that does not convert is an error naming the column position.
class MssqlRow {
 public:
  std::vector<MssqlCell> cells;

  std::size_t size() const { return cells.size(); }
  bool is_null(std::size_t column) const;
  // An integer cell; a floating cell or a text cell only when it holds an exact integer in range.
  Result<std::optional<std::int64_t>> get_int64(std::size_t column) const;
  Result<std::optional<std::int32_t>> get_int32(std::size_t column) const;
  // An integer or floating cell, or a text cell that reads as a finite number.
  Result<std::optional<double>> get_double(std::size_t column) const;
  // A text cell as received; an integer cell as its decimal text; a floating cell as its
  // shortest round-trip text.
  Result<std::optional<std::string>> get_text(std::size_t column) const;
};

// The rows of one statement, read once from the first to the last.
class MssqlRows {
 public:
  virtual ~MssqlRows() = default;
  // Fills `row` with the next row and returns true; false after the last row. An error (a broken
  // connection, a server error among the rows) ends the result.
  virtual Result<bool> next(MssqlRow& row) = 0;
};

// One SQL Server session: one request at a time; the rows of a statement are read (or dropped)
// before the next statement is sent.
class MssqlSession {
 public:
  virtual ~MssqlSession() = default;
  // Sends the text unchanged with its parameters and waits for the first response. The text has
  // passed guard_mssql_query; callers go through query_mssql.
  virtual Result<std::unique_ptr<MssqlRows>> execute(std::string_view sql, std::span<const MssqlParam> params) = 0;
};

// The identifier tokens of a text in upper case, in order: runs of ASCII letters, digits and "_".
std::vector<std::string> sql_identifier_tokens(std::string_view text);

// Refuses any text that is not one read-only SELECT (or WITH ... SELECT): "refused an empty MSSQL
// query", "refused a compound or commented MSSQL query", "refused a non-SELECT MSSQL statement",
// "refused MSSQL query containing forbidden token {}".
Status guard_mssql_query(std::string_view sql);

// The guard, then the statement. A refusal comes back unchanged and nothing is sent; a failure to
// send or of the first response gets the context "MSSQL query failed".
Result<std::unique_ptr<MssqlRows>> query_mssql(MssqlSession& session, std::string_view sql,
                                                std::span<const MssqlParam> params);

// Reads every remaining row of a result.
Result<std::vector<MssqlRow>> read_all_rows(MssqlRows& rows);

}  // namespace monitor
