// The POS's SQL Server as the database monitor meets it over the wire: the SQL Server stand-in
// answers each of the monitor's statements with what the POS double answers for it.
#pragma once

#include "support/mssql/mssql_stand_in.h"
#include "support/pos_double/pos_double.h"

namespace monitor::testing {

// The double's answer to one request of the stand-in: its rows as one result set (each column
// typed by its first non-NULL cell), or its error as server error 50000. The caller keeps other
// threads away from the double meanwhile.
mssql::Reply reply_from_double(PosDouble& pos, const mssql::Request& request);

}  // namespace monitor::testing
