#include "db/mssql_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "db/mssql_connection_string.h"

namespace monitor::odbc {

namespace {

using WideText = std::vector<SQLWCHAR>;

// A cell's text is refused past this many UTF-16 code units (64 MiB).
constexpr std::size_t kMaxTextUnits = 32u << 20;

WideText wide(std::string_view utf8) {
  WideText out;
  out.reserve(utf8.size() + 1);
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = next_code_point(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<SQLWCHAR>(cp));
    }
  }
  return out;
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
void append_narrow(std::string& out, const SQLWCHAR* units, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t ascii = i;
    while (ascii < n && units[ascii] < 0x80) ++ascii;
    if (ascii > i) {
      const std::size_t at = out.size();
      out.resize(at + (ascii - i));
      for (std::size_t k = i; k < ascii; ++k) out[at + (k - i)] = static_cast<char>(units[k]);
      i = ascii;
      continue;
    }
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      i += 2;
    } else {
      append_utf8(out, u);  // a lone surrogate gives U+FFFD
      ++i;
    }
  }
}

// "[FreeTDS][SQL Server]Login failed" -> "Login failed".
std::string without_vendor_prefix(std::string text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == '[') {
    const std::size_t close = text.find(']', at);
    if (close == std::string::npos) break;
    at = close + 1;
  }
  return text.substr(at);
}

bool is_tcp_failure(int native, const std::string& state) {
  // FreeTDS: 20009 "Unable to connect", 20013 "Unknown host machine name". Microsoft's driver
  // reports the TCP provider's Winsock error: refused, timed out, host not found.
  return native == 20009 || native == 20013 ||
         (state == "08001" && (native == 10060 || native == 10061 || native == 11001 || native == 11004));
}

Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  struct Record {
    std::string state, message;
    int native;
  };
  std::vector<Record> records;
  for (SQLSMALLINT i = 1; i <= 20; ++i) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[2048];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message, 2048, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    Record r;
    append_narrow(r.state, state, 5);
    append_narrow(r.message, message, std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), 2047));
    r.message = without_vendor_prefix(std::move(r.message));
    r.native = native;
    records.push_back(std::move(r));
  }
  Diagnostics d{Error("the ODBC driver reported a failure without a message")};
  std::string text;
  std::vector<std::string> seen;
  const Record* coded = nullptr;
  for (const Record& r : records) {
    d.tcp_phase = d.tcp_phase || is_tcp_failure(r.native, r.state);
    d.timed_out = d.timed_out || r.state == "HYT00" || r.state == "HYT01";
    if (!coded && r.native != 0) coded = &r;
    // The generic line of a failed connect says nothing the others do not.
    if (records.size() > 1 && r.native == 0 && r.state == "08001") continue;
    if (r.message.empty() || std::find(seen.begin(), seen.end(), r.message) != seen.end()) continue;
    seen.push_back(r.message);
    if (!text.empty()) text += "; ";
    text += r.message;
  }
  if (!text.empty()) d.error = Error(text);
  if (coded) d.error.with_code({"mssql", coded->native, coded->state});
  return d;
}

Error timeout_error(std::chrono::seconds limit) {
  return Error("SQL Server did not answer within " + std::to_string(limit.count()) +
               " seconds; the statement was cancelled");
}

Error statement_error(SQLHSTMT statement, std::chrono::seconds limit) {
  Diagnostics d = diagnostics(SQL_HANDLE_STMT, statement);
  if (d.timed_out) return timeout_error(limit).with_code({"mssql", 0, "HYT00"});
  return std::move(d.error);
}

// The ODBC handles of one connection, shared by the session and the results it returned.
struct Connection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  std::chrono::seconds statement_timeout{120};

  ~Connection() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

enum class Kind { kInteger, kFloat, kText };

// One executed statement: its handle and the kinds of its columns.
struct Statement {
  std::shared_ptr<Connection> connection;
  SQLHSTMT handle = SQL_NULL_HSTMT;
  std::vector<Kind> kinds;
  bool finished = false;
  bool closed = false;  // a later statement took the connection

  void close() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
    handle = SQL_NULL_HSTMT;
    closed = true;
  }
  ~Statement() { close(); }
};

Kind kind_of(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return Kind::kInteger;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return Kind::kFloat;
    default: return Kind::kText;
  }
}

class OdbcRows final : public MssqlRows {
 public:
  explicit OdbcRows(std::shared_ptr<Statement> statement) : statement_(std::move(statement)) {}

  Result<bool> next(MssqlRow& row) override {
    Statement& s = *statement_;
    if (s.closed) return Error("the result was closed by a later statement");
    if (s.finished) return false;
    const SQLRETURN rc = SQLFetch(s.handle);
    if (rc == SQL_NO_DATA) return finish();
    if (!SQL_SUCCEEDED(rc)) return fail();
    row.cells.resize(s.kinds.size());
    for (std::size_t i = 0; i < s.kinds.size(); ++i) {
      Status read = read_cell(static_cast<SQLUSMALLINT>(i + 1), s.kinds[i], row.cells[i]);
      if (!read) {
        s.finished = true;
        return std::move(read).error();
      }
    }
    return true;
  }

 private:
  Error fail() {
    statement_->finished = true;
    return statement_error(statement_->handle, statement_->connection->statement_timeout);
  }

  // After the last row: an error that the server sent after the rows surfaces here.
  Result<bool> finish() {
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(statement_->handle);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return fail();
    }
    statement_->finished = true;
    return false;
  }

  Status read_cell(SQLUSMALLINT column, Kind kind, MssqlCell& cell) {
    SQLHSTMT h = statement_->handle;
    SQLLEN indicator = 0;
    if (kind == Kind::kInteger) {
      SQLBIGINT v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, column, SQL_C_SBIGINT, &v, 0, &indicator))) return fail();
      cell = indicator == SQL_NULL_DATA ? MssqlCell() : MssqlCell(static_cast<std::int64_t>(v));
      return ok_status();
    }
    if (kind == Kind::kFloat) {
      SQLDOUBLE v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, column, SQL_C_DOUBLE, &v, 0, &indicator))) return fail();
      cell = indicator == SQL_NULL_DATA ? MssqlCell() : MssqlCell(static_cast<double>(v));
      return ok_status();
    }
    // A text cell of the row's previous use keeps its buffer.
    if (!std::holds_alternative<std::string>(cell)) cell.emplace<std::string>();
    std::string& text = std::get<std::string>(cell);
    text.clear();
    std::size_t units = 0;
    for (;;) {
      const SQLRETURN rc = SQLGetData(h, column, SQL_C_WCHAR, buffer_, sizeof buffer_, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return fail();
      if (indicator == SQL_NULL_DATA) {
        cell = MssqlCell();
        return ok_status();
      }
      constexpr std::size_t kRoom = kBufferUnits - 1;  // one unit for the terminator
      const bool whole = indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) <= kRoom;
      const std::size_t got = whole ? static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) : kRoom;
      units += got;
      if (units > kMaxTextUnits) {
        return Error("column " + std::to_string(column - 1) + ": the text is longer than 64 MiB");
      }
      append_narrow(text, buffer_, got);
      if (whole) break;
    }
    return ok_status();
  }

  static constexpr std::size_t kBufferUnits = 4096;
  std::shared_ptr<Statement> statement_;
  SQLWCHAR buffer_[kBufferUnits];
};

// A parameter's value where the driver reads it during execution.
struct BoundParam {
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f = 0;
  WideText text;
  SQL_TIMESTAMP_STRUCT timestamp{};
  SQLLEN indicator = 0;
};

SQLRETURN bind(SQLHSTMT h, SQLUSMALLINT n, const MssqlParam& param, BoundParam& b) {
  if (const auto* v = std::get_if<std::int32_t>(&param)) {
    b.i32 = *v;
    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.i32, 0, &b.indicator);
  }
  if (const auto* v = std::get_if<std::int64_t>(&param)) {
    b.i64 = *v;
    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.i64, 0, &b.indicator);
  }
  if (const auto* v = std::get_if<double>(&param)) {
    b.f = *v;
    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &b.f, 0, &b.indicator);
  }
  if (const auto* v = std::get_if<std::string>(&param)) {
    b.text = wide(*v);
    const std::size_t units = b.text.size();
    b.indicator = static_cast<SQLLEN>(units * sizeof(SQLWCHAR));
    b.text.push_back(0);
    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, units > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                            std::max<std::size_t>(units, 1), 0, b.text.data(), b.indicator, &b.indicator);
  }
  const SqlDateTime& t = std::get<SqlDateTime>(param);
  b.timestamp.year = static_cast<SQLSMALLINT>(t.year);
  b.timestamp.month = static_cast<SQLUSMALLINT>(t.month);
  b.timestamp.day = static_cast<SQLUSMALLINT>(t.day);
  b.timestamp.hour = static_cast<SQLUSMALLINT>(t.hour);
  b.timestamp.minute = static_cast<SQLUSMALLINT>(t.minute);
  b.timestamp.second = static_cast<SQLUSMALLINT>(t.second);
  b.timestamp.fraction = static_cast<SQLUINTEGER>(t.microsecond) * 1000;
  return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, &b.timestamp, 0,
                          &b.indicator);
}

class OdbcSession final : public MssqlSession {
 public:
  explicit OdbcSession(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  Result<std::unique_ptr<MssqlRows>> execute(std::string_view sql, std::span<const MssqlParam> params) override {
    if (auto previous = current_.lock()) previous->close();
    auto text = odbc_statement_text(sql, params.size());
    if (!text) return std::move(text).error();

    auto statement = std::make_shared<Statement>();
    statement->connection = connection_;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_->dbc, &statement->handle))) {
      statement->handle = SQL_NULL_HSTMT;
      return diagnostics(SQL_HANDLE_DBC, connection_->dbc).error;
    }
    SQLHSTMT h = statement->handle;
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connection_->statement_timeout.count())), 0);
    SQLSetStmtAttr(h, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_NOSCAN_ON)), 0);
    std::vector<BoundParam> bound(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (!SQL_SUCCEEDED(bind(h, static_cast<SQLUSMALLINT>(i + 1), params[i], bound[i]))) {
        return statement_error(h, connection_->statement_timeout);
      }
    }
    WideText wide_text = wide(*text);
    wide_text.push_back(0);
    SQLRETURN rc = SQLExecDirectW(h, wide_text.data(), SQL_NTS);
    if (rc == SQL_NO_DATA) {
      statement->finished = true;
    } else if (!SQL_SUCCEEDED(rc)) {
      return statement_error(h, connection_->statement_timeout);
    } else if (Status described = describe(*statement); !described) {
      return std::move(described).error();
    }
    current_ = statement;
    return std::unique_ptr<MssqlRows>(std::make_unique<OdbcRows>(std::move(statement)));
  }

 private:
  // The kinds of the first result's columns; results without columns (row counts) are skipped.
  Status describe(Statement& s) {
    SQLSMALLINT columns = 0;
    for (;;) {
      if (!SQL_SUCCEEDED(SQLNumResultCols(s.handle, &columns))) {
        return statement_error(s.handle, connection_->statement_timeout);
      }
      if (columns > 0) break;
      const SQLRETURN rc = SQLMoreResults(s.handle);
      if (rc == SQL_NO_DATA) {
        s.finished = true;
        return ok_status();
      }
      if (!SQL_SUCCEEDED(rc)) return statement_error(s.handle, connection_->statement_timeout);
    }
    for (SQLSMALLINT i = 1; i <= columns; ++i) {
      SQLSMALLINT type = 0, digits = 0, nullable = 0, name_length = 0;
      SQLULEN size = 0;
      SQLWCHAR name[256];
      if (!SQL_SUCCEEDED(SQLDescribeColW(s.handle, i, name, 256, &name_length, &type, &size, &digits, &nullable))) {
        return statement_error(s.handle, connection_->statement_timeout);
      }
      s.kinds.push_back(kind_of(type));
    }
    return ok_status();
  }

  std::shared_ptr<Connection> connection_;
  std::weak_ptr<Statement> current_;
};

}  // namespace

Connected connect(const ConnectOptions& options) {
  Connected result;
  auto connection = std::make_shared<Connection>();
  connection->statement_timeout = options.statement_timeout;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &connection->env))) {
    connection->env = SQL_NULL_HENV;
    result.failure.error = Error("could not set up the ODBC environment");
    return result;
  }
  SQLSetEnvAttr(connection->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, connection->env, &connection->dbc))) {
    connection->dbc = SQL_NULL_HDBC;
    result.failure = diagnostics(SQL_HANDLE_ENV, connection->env);
    return result;
  }
  SQLSetConnectAttr(connection->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options.login_timeout.count())), 0);
  WideText text = wide(options.connection_string);
  text.push_back(0);
  const SQLRETURN rc =
      SQLDriverConnectW(connection->dbc, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    result.failure = diagnostics(SQL_HANDLE_DBC, connection->dbc);
    return result;
  }
  connection->connected = true;
  result.session = std::make_unique<OdbcSession>(std::move(connection));
  return result;
}

}  // namespace monitor::odbc
