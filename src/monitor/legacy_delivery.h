// The database monitor's side of the legacy delivery table: one table per business day, named by
// the day ("%m%d%y"), shared with the capture path. The monitor's rows carry capture_owner
// "mssql_web_monitor"; the monitor reads, updates and deactivates only those.
#pragma once

#include "common/result.h"
#include "common/store_time.h"
#include "db/mysql_pool.h"

namespace monitor {

// Creates the day's table with the monitor's definition (a table the capture path created keeps
// its own), adds the monitor's columns that are missing, gives the monitor the rows its payload
// names as its own and fills their order numbers. The four statements run on every call; the
// client's error of the first failing one is returned as it is.
Status ensure_legacy_delivery_table(MysqlPool& monitoring_pool, BusinessDay day);

}  // namespace monitor
