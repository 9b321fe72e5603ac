// The ODBC side of the SQL Server session (internal to db): connecting with a connection string,
// the driver's diagnostics as errors, statements with typed parameters and the rows they return.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "db/mssql_query.h"

namespace monitor::odbc {

// What the driver reported about a failure.
struct Diagnostics {
  Error error;            // the messages, "[vendor][component]" prefixes removed
  bool tcp_phase = false;  // the driver could not reach the server (unknown host, no connection)
  bool timed_out = false;  // SQLSTATE HYT00 / HYT01
};

struct ConnectOptions {
  std::string connection_string;
  std::chrono::seconds login_timeout{120};
  std::chrono::seconds statement_timeout{120};
};

// A session, or the driver's diagnostics of why there is none.
struct Connected {
  std::unique_ptr<MssqlSession> session;
  Diagnostics failure{Error("not connected")};
};
Connected connect(const ConnectOptions& options);

}  // namespace monitor::odbc
