// Writing one re-read order into the order database, statement by statement on one connection
// without a transaction: the orders row (marked as the monitor's, its source-presence columns
// reset), the customer, the menus and definitions its live lines name, every line, and with
// record_sync_events one journal row. Each statement is an insert that updates on a duplicate key,
// so writing an order again brings its rows up to date; columns a statement does not name (those
// only the capture path writes) keep their values.
#pragma once

#include "common/result.h"
#include "db/mysql_pool.h"
#include "monitor/detailed_order.h"

namespace monitor {

// The first failing statement ends the write with "failed to upsert zarn_orders.{table}" over the
// client's error; the statements before it stay written. A failed journal row is only recorded
// ("Order {} was persisted, but its sync event could not be recorded: {}").
Status upsert_order_to_mysql(MysqlPool& orders_pool, const DetailedOrder& order, bool record_sync_events);

// True when an upsert error shows the connection or the pool failed (the run cannot go on),
// rather than the server refusing this order's values.
bool upsert_failure_ends_run(const Error& error);

}  // namespace monitor
