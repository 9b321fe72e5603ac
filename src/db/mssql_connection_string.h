// The texts that configure an ODBC connection to SQL Server, one pure function per driver, and the
// statement text as the driver takes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/mssql_session.h"

namespace monitor {

// The section of FreeTDS's configuration file that the FreeTDS connection string names: the
// driver takes the TLS settings (encryption, trusted roots, host-name check) only from there.
inline constexpr std::string_view kFreeTdsSection = "monitor-mssql";

// FreeTDS: "DRIVER={FreeTDS};SERVERNAME=monitor-mssql;DATABASE={..};UID={..};PWD={..};APP=Monitor;
// ApplicationIntent=ReadOnly;". FreeTDS ends a braced value at the first "};", so a database,
// user or password containing "};" is refused (the message names the setting, not its value).
Result<std::string> freetds_connection_string(const MssqlSessionSettings& settings);

// FreeTDS's configuration file for the session: the section above with the host, the port, TDS
// 7.4, encryption required, read-only intent, the trusted roots ("system" for the operating system's) and the
// host-name check; neither checked in skip mode. Holds no secret. A host that is not a plain
// name or address (it would change the file) is refused.
Result<std::string> freetds_configuration(const MssqlSessionSettings& settings);

// Microsoft's ODBC Driver 18: "Driver={ODBC Driver 18 for SQL Server};Server=tcp:HOST,PORT;..."
// with Encrypt=yes, TrustServerCertificate=no (yes in skip mode), read-only intent, no silent
// reconnection and TCP keep-alive. Braced values double their "}".
Result<std::string> microsoft_connection_string(const MssqlSessionSettings& settings);

// The statement as the driver takes it: each "@Pn" marker outside literals, quoted names and
// comments becomes "?"; the markers must be @P1 to @Pn, each once and in that order, n being the
// number of parameters. A "?" outside literals is refused (the driver would take it for a marker).
Result<std::string> odbc_statement_text(std::string_view sql, std::size_t parameters);

}  // namespace monitor
