// The previous delivery day: its completed web deliveries can still change after midnight, so
// every pass keeps their address rows and detailed rows in step as well.
#pragma once

#include "common/result.h"
#include "common/store_time.h"
#include "monitor/hash_snapshot.h"
#include "monitor/mirror_context.h"

namespace monitor {

struct PreviousDayState {
  BusinessDay day;                         // the calendar day before the current business day
  LocalWindow delivery_window;             // that day's store-time bounds
  OrderHashSnapshot web_hashes;            // accepted hashes of its completed web deliveries
  OrderHashSnapshot known_web_deliveries;  // its web deliveries that MySQL held at set-up
};

// Sets the repair up for the current business day and runs its first repair pass.
Result<PreviousDayState> run_previous_day_repair(MirrorContext& m, BusinessDay current_day);

// One repair pass over the previous delivery day.
Status repair_previous_delivery_day(MirrorContext& m, PreviousDayState& state);

}  // namespace monitor
