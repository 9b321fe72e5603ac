// How MySQL failures are told apart. Every error of the MySQL layer carries an Error::Code:
//   domain "mysql-server": the server's error number and SQLSTATE (1062 duplicate entry, ...);
//   domain "mysql-client": Connector/C's own error number (2002, 2003, 2006, 2013, ...);
//   domain "mysql-pool":   the pool's own failures (acquire time-out, bad URL, closed pool).
// Messages name the server error as "ERROR {number} ({state}): {server text}" and never hold the
// URL, the user name or the password.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace monitor {

inline constexpr const char* kMysqlServerDomain = "mysql-server";
inline constexpr const char* kMysqlClientDomain = "mysql-client";
inline constexpr const char* kMysqlPoolDomain = "mysql-pool";

// Server error numbers the writers look at.
inline constexpr int kMysqlErrBadField = 1054;      // unknown column
inline constexpr int kMysqlErrDupFieldName = 1060;  // duplicate column name
inline constexpr int kMysqlErrDupKeyName = 1061;    // duplicate key name
inline constexpr int kMysqlErrDupEntry = 1062;      // duplicate entry for a unique key

// Pool error numbers (domain "mysql-pool").
inline constexpr int kMysqlPoolAcquireTimeout = 1;  // no connection became free in time
inline constexpr int kMysqlPoolBadConfig = 2;       // the URL or an option could not be used
inline constexpr int kMysqlPoolUsage = 3;           // a misuse of the API (no such parameter, ...)

// The server's error number, when the error came from the server.
std::optional<int> mysql_server_error(const Error& e);
// True when the error is the server error `number`.
bool is_mysql_server_error(const Error& e, int number);

// Connection-class failures: the server could not be reached or the connection was lost
// (client errors 2002, 2003, 2005, 2006, 2013, 2026, 2055, ...), a pool acquire time-out, and the
// server's refusals of a connection as such (too many connections 1040, shutdown 1053, connection
// killed 1927). SQL errors (syntax, unknown column, duplicate entry, lock waits, ...), access
// denied and bad configuration are not.
bool is_mysql_connection_failure(const Error& e);

// The context that MysqlConnection::open puts around every failure to open a connection:
// "MySQL connection to {host}:{port} failed".
inline constexpr const char* kMysqlConnectContextStart = "MySQL connection to ";
inline constexpr const char* kMysqlConnectContextEnd = " failed";
std::string mysql_connect_context(const std::string& host_and_port);
// True when the error arose while a connection was being opened (not on a statement of an open
// connection): a lost connection there means the server did not let the client in.
bool is_mysql_connect_failure(const Error& e);

// A few words for why a connection failed, for messages: "connection refused", "unknown host",
// "timed out", "access denied", "unknown database", "connection lost", ... None when the error
// is not a connection or login failure.
std::optional<std::string> mysql_failure_cause(const Error& e);

}  // namespace monitor
