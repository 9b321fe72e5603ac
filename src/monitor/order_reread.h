// Re-reading whole orders from the POS database and mirroring each complete one into the order
// database. For each order: its current status, then its summary row filtered by that status
// (so a status change between the two reads is seen), then every detail line; the rows must be
// complete (as many lines as SQL Server counts, quantities adding up to the item count) and the
// display number real (2 or more) before the order is upserted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/mssql_query.h"
#include "db/mysql_pool.h"
#include "monitor/hash_snapshot.h"

namespace monitor {

// Why one order was not mirrored.
struct OrderSyncFailure {
  std::string order;    // the order-number text as given
  std::string message;  // e.g. "Order 5 detail rows are not complete yet (captured 2, expected 3)"
  // The SQL Server session or a MySQL connection failed rather than this order's data: the run
  // cannot go on.
  bool ends_run = false;
};

struct OrderSyncReport {
  OrderNumberSet synced;                   // the texts, as given, of the orders upserted without error
  std::vector<OrderSyncFailure> failures;  // in the order they occurred, at most one per list entry
};

// Reads and mirrors the orders one after the other, in list order; every order is tried. Orders
// whose display number is not 2 or more are skipped silently. Records nothing itself: the caller
// settles the failures (OrderFailureLog). With record_sync_events each upsert also writes its
// journal row and the "[WEB ORDER CAPTURED]" debug event.
OrderSyncReport sync_detailed_orders(MssqlSession& session, MysqlPool& orders_pool,
                                     std::span<const std::string> order_numbers, bool record_sync_events);

// The trimmed status of the newest summary row of the order; none when there is no row or the
// status is NULL.
Result<std::optional<std::string>> fetch_order_status(MssqlSession& session, std::int32_t order_number);

}  // namespace monitor
