// Known web deliveries that the latest poll no longer lists as completed for their day. Each is
// one of three cases: still a completed web delivery (only missed by the read: kept for another
// check), still in the POS but no longer a completed web delivery (its row is deactivated at once
// and the order re-read into the mirror), or gone from the POS (its row is deactivated, and the
// mirror's order marked deleted, only at a second read at least 10 seconds after the first).
#pragma once

#include <span>
#include <string>

#include "common/result.h"
#include "common/store_time.h"
#include "monitor/hash_snapshot.h"
#include "monitor/mirror_context.h"

namespace monitor {

// Clears the missing counter of the monitor's rows of every order `current` holds, handles the
// removed orders in list order, and rewrites `known` as `current` plus the removed orders still
// pending (with their old values). On failure `known` is left as it was.
Status refresh_removed_web_deliveries(MirrorContext& m, std::span<const std::string> removed, OrderHashSnapshot& known,
                                      const OrderHashSnapshot& current, const LocalWindow& window, BusinessDay day,
                                      bool record_sync_events);

}  // namespace monitor
