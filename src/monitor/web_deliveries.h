// Completed web deliveries (type "7", status "4", a display number above 1, promised inside the
// day's delivery window) and their address rows in the day's legacy delivery table.
#pragma once

#include <span>
#include <string>

#include "common/result.h"
#include "common/store_time.h"
#include "monitor/hash_snapshot.h"
#include "monitor/mirror_context.h"

namespace monitor {

// The hashes of the completed web deliveries promised inside the window.
Result<OrderHashSnapshot> poll_web_delivery_hashes(MirrorContext& m, const LocalWindow& window);

// The web deliveries of the day that MySQL already knows (hashes 0).
Result<OrderHashSnapshot> list_day_web_deliveries(MirrorContext& m, BusinessDay day);

// Writes or refreshes the address rows of the orders; returns the orders whose row was written.
Result<OrderNumberSet> upsert_web_delivery_addresses(MirrorContext& m, std::span<const std::string> order_numbers,
                                                     const LocalWindow& window, BusinessDay day);

// Handles the known web deliveries that `current` no longer lists and brings `known` up to date.
Status refresh_removed_web_deliveries(MirrorContext& m, std::span<const std::string> removed, OrderHashSnapshot& known,
                                      const OrderHashSnapshot& current, const LocalWindow& window, BusinessDay day,
                                      bool record_sync_events);

}  // namespace monitor
