// Orders that left the day's window in SQL Server: those that still exist are re-read into the
// mirror; those that are gone are marked deleted in the mirror only after two reads at least 10
// seconds apart (a miss is counted in the order's row; the second miss writes the tombstone).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "common/store_time.h"
#include "db/sql_value.h"
#include "monitor/hash_snapshot.h"
#include "monitor/mirror_context.h"

namespace monitor {

// A missing counter and the time of the first miss of its series.
struct MissingCheck {
  std::uint16_t checks = 0;
  std::optional<UtcTime> since;
};

// The counter after one more miss at `now`: the first miss gives (1, now); a miss less than 10
// whole seconds after the first (or before it) keeps the count, at least 1; a later one adds 1,
// held at 2. The time of the first miss never changes.
MissingCheck missing_check_step(std::uint16_t checks, std::optional<UtcTime> since, UtcTime now);

// A stored counter (an unsigned count, held at 65535) and first-miss time (DATETIME, or NULL).
Result<MissingCheck> read_missing_counter(const SqlValue& checks, const SqlValue& since);

// The time cut to the milliseconds the DATETIME(3) columns keep.
UtcTime millisecond_time(std::chrono::system_clock::time_point t);

// Counts one miss of an order in the mirror in one transaction; true when this call confirmed the
// deletion (is_source_deleted, source_deleted_at and the "mssql_monitor_tombstone" journal row).
// An order the mirror does not hold, or holds as deleted already, is left alone.
Result<bool> record_source_absence(MirrorContext& m, std::int32_t order_number);

// For each order number (list order): a present order is re-read and upserted, an absent one
// counts a miss. Returns the orders that still exist but could not be mirrored (their messages
// recorded once); the first other failure ends the call.
Result<OrderNumberSet> process_missing_orders(MirrorContext& m, std::span<const std::string> order_numbers,
                                              bool record_sync_events);

// Takes up the orders that have a miss on record at least 10 seconds old (by the MySQL server's
// clock) for their next read.
Status poll_pending_source_deletions(MirrorContext& m);

}  // namespace monitor
