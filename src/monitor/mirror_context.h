// What the steps of one monitor run share: the SQL Server session, the two MySQL pools (the
// monitoring pool holds the legacy delivery tables, the orders pool zarn_orders), the clock and
// the run's memory of orders that could not be mirrored. Owned by the run; used by one step at a
// time.
#pragma once

#include "common/clock.h"
#include "db/mssql_query.h"
#include "db/mysql_pool.h"
#include "monitor/order_failures.h"

namespace monitor {

struct MirrorContext {
  MssqlSession& session;
  MysqlPool& monitoring_pool;
  MysqlPool& orders_pool;
  Clock& clock;
  OrderFailureLog& failures;
};

// Mirrors the orders (sync_detailed_orders) and settles their failures (OrderFailureLog::settle
// with `hashes`): the report, or the error of a failure that ends the run.
Result<OrderSyncReport> sync_orders(MirrorContext& m, std::span<const std::string> order_numbers,
                                    bool record_sync_events, const OrderHashSnapshot* hashes);

}  // namespace monitor
