// Orders that left the day's window in SQL Server: those that still exist are re-read into the
// mirror; those that are gone are marked deleted in the mirror only after two reads at least 10
// seconds apart.
#pragma once

#include <span>
#include <string>

#include "common/result.h"
#include "monitor/hash_snapshot.h"
#include "monitor/mirror_context.h"

namespace monitor {

// For each order number (list order): a present order is re-read and upserted, an absent one
// counts a miss. Returns the orders that still exist but could not be mirrored (their messages
// recorded once); the first other failure ends the call.
Result<OrderNumberSet> process_missing_orders(MirrorContext& m, std::span<const std::string> order_numbers,
                                              bool record_sync_events);

// Takes up the orders that have a miss on record and are due for their second read.
Status poll_pending_source_deletions(MirrorContext& m);

}  // namespace monitor
