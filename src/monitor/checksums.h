// Change detection on the POS database: the probe of the OrderSummary columns that enter each
// row's checksum, the checksum expression, and the two polls of a business day's order window
// (the day's count and aggregate checksum, and one hash per order that also covers the order's
// customers and detail lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/store_time.h"
#include "db/mssql_query.h"
#include "monitor/hash_snapshot.h"

namespace monitor {

using ChecksumColumns = std::vector<std::string>;

// The OrderSummary columns of the checksum: every INFORMATION_SCHEMA row of a table named
// OrderSummary with a checksum-able type and a name outside the excluded set, trimmed, in arrival
// order. A name that the read-only guard would refuse inside the polls is left out (recorded once
// per process and name), so that it cannot make every poll fail.
Result<ChecksumColumns> probe_checksum_columns(MssqlSession& session);

// "os.[name]" for each name, "]" doubled.
std::vector<std::string> checksum_column_refs(const ChecksumColumns& columns);
// "BINARY_CHECKSUM(BINARY_CHECKSUM({}), customer.customerCount, ...)" over the columns, "*" when
// there is none.
std::string binary_checksum_expression(const ChecksumColumns& columns);
// The two OUTER APPLY clauses (aliases customer and details) that the polls join to each row.
std::string_view checksum_apply_clauses();

struct OrderAggregate {
  std::int64_t order_count = 0;
  std::int32_t order_checksum = 0;
};

// The count and aggregate checksum of the orders whose UTC start lies in the window. A row
// without a count records "Warning: Failed to get count from database row" and counts 0.
Result<OrderAggregate> poll_order_summary_aggregate(MssqlSession& session, const ChecksumColumns& columns,
                                                    const UtcWindow& window);

// The hash of every order whose UTC start lies in the window.
Result<OrderHashSnapshot> poll_order_row_hashes(MssqlSession& session, const ChecksumColumns& columns,
                                                const UtcWindow& window);

// Reads rows of (order number, hash) into a snapshot: a row without an order number is skipped, a
// NULL hash counts 0, a later row of the same order replaces an earlier one.
Result<OrderHashSnapshot> read_order_hashes(MssqlRows& rows);

}  // namespace monitor
