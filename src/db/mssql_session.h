// The program's SQL Server session: one ODBC connection per monitor run (FreeTDS's driver here,
// Microsoft's ODBC driver on Windows), read-only intent, TLS for the whole session, the database
// named in the login. A plain blocking object: its calls wait for the network on the caller's
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "db/mssql_query.h"
#include "settings/settings.h"

namespace monitor {

struct MssqlSessionSettings {
  std::string host;  // "." is already "localhost"
  std::uint16_t port = 1433;
  std::string database;
  std::string user;
  std::string password;
  // Chain and host name of the server's certificate checked against trusted roots: the operating
  // system's, or those of trusted_roots_file when it is set (FreeTDS only; tests use it).
  bool validate_certificate = true;
  std::string trusted_roots_file;
  // Bounds on the login (connect, TLS, login) and on each statement's wait for the server.
  std::chrono::seconds login_timeout{120};
  std::chrono::seconds statement_timeout{120};
};

// The settings of the monitor's session: MSSQL_HOST ("." for this machine), port 1433, the
// database, user and password of the configuration, and certificate validation unless the
// environment variable MSSQL_SKIP_CERTIFICATE_VALIDATION is "true" in any letter case now.
MssqlSessionSettings mssql_session_settings(const MonitorConfig& config);

// Points the FreeTDS driver at the program's own configuration file. Call once, before any thread
// starts (the driver reads the environment without our lock). Nothing to do on Windows.
Status prepare_mssql_driver();

// Opens the session. Failures: "SQL Server TCP connection failed" (the connect error, or "could
// not resolve to any address", as the cause) and "SQL Server TLS/login failed" (the driver's or
// the server's message as the cause); a credential or host that cannot be written into the
// driver's settings is refused before anything is sent.
Result<std::unique_ptr<MssqlSession>> open_mssql_session(const MonitorConfig& config);
Result<std::unique_ptr<MssqlSession>> open_mssql_session(const MssqlSessionSettings& settings);

}  // namespace monitor
