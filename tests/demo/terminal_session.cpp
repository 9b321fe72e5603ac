#include "demo/terminal_session.h"

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "support/tds/tds_wire.h"

namespace monitor::demo {

struct TerminalSession::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  ~Handles() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

namespace {

std::vector<SQLWCHAR> wide(const std::string& utf8) {
  const std::string units = testing::tds::utf16le(utf8);
  std::vector<SQLWCHAR> out(units.size() / 2 + 1, 0);
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    out[i / 2] = static_cast<SQLWCHAR>(static_cast<unsigned char>(units[i]) |
                                       (static_cast<unsigned char>(units[i + 1]) << 8));
  }
  return out;
}

// The driver's messages about the handle, joined.
Error diagnostics(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  std::string text;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) break;
    if (!text.empty()) text += "; ";
    text += reinterpret_cast<const char*>(message);
  }
  return Error(what + ": " + (text.empty() ? "no message from the driver" : text));
}

// A braced connection-string value; FreeTDS ends one at the first "}".
std::string braced(const std::string& value) { return "{" + value + "}"; }

}  // namespace

Result<std::unique_ptr<TerminalSession>> TerminalSession::connect(const std::string& host, const std::string& user,
                                                                  const std::string& password,
                                                                  const std::string& database) {
  for (const std::string* value : {&user, &password, &database}) {
    if (value->find('}') != std::string::npos) return Error("a login value holds \"}\"");
  }
  std::unique_ptr<TerminalSession> session(new TerminalSession());
  session->handles_ = std::make_unique<Handles>();
  Handles& h = *session->handles_;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env))) {
    h.env = SQL_NULL_HENV;
    return Error("could not set up the ODBC environment");
  }
  SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc))) {
    h.dbc = SQL_NULL_HDBC;
    return diagnostics(SQL_HANDLE_ENV, h.env, "could not set up the ODBC connection");
  }
  SQLSetConnectAttr(h.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{20}), 0);
  // Encryption "request" is what FreeTDS asks for when nothing else is said: encryption off in
  // the pre-login, so a server that does not force it encrypts the login only.
  std::vector<SQLWCHAR> text =
      wide("DRIVER={FreeTDS};SERVER=" + host + ";PORT=1433;TDS_Version=7.4;Encryption=request;APP=POS Terminal;" +
           "DATABASE=" + braced(database) + ";UID=" + braced(user) + ";PWD=" + braced(password) + ";");
  if (!SQL_SUCCEEDED(
          SQLDriverConnectW(h.dbc, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    return diagnostics(SQL_HANDLE_DBC, h.dbc, "could not log in to the SQL Server at " + host);
  }
  h.connected = true;
  return session;
}

TerminalSession::~TerminalSession() = default;

Status TerminalSession::execute(const std::string& sql) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, handles_->dbc, &statement))) {
    return diagnostics(SQL_HANDLE_DBC, handles_->dbc, "could not make a statement");
  }
  std::vector<SQLWCHAR> text = wide(sql);
  SQLRETURN rc = SQLExecDirectW(statement, text.data(), SQL_NTS);
  Status status;
  if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
    status = diagnostics(SQL_HANDLE_STMT, statement, "the statement failed");
  } else {
    do {
      while (SQL_SUCCEEDED(SQLFetch(statement))) {
      }
    } while (SQL_SUCCEEDED(SQLMoreResults(statement)));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return status;
}

}  // namespace monitor::demo
