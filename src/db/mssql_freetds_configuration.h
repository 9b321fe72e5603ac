// FreeTDS's configuration file for the session (internal to db, Linux only): an anonymous
// in-memory file that the driver finds through FREETDSCONF as /proc/self/fd/N. Nothing of it
// reaches the disk, and no other process can read it.
#pragma once

#include <string>

#include "common/result.h"
#include "db/mssql_odbc.h"

namespace monitor::freetds {

// Creates the file and sets FREETDSCONF; later calls do nothing. Before any thread starts.
Status prepare_configuration();

// Writes the configuration and connects while no other connect can rewrite it.
Result<odbc::Connected> connect_with_configuration(const std::string& configuration,
                                                    const odbc::ConnectOptions& options);

}  // namespace monitor::freetds
