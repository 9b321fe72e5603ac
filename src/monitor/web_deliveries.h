// Completed web deliveries: OrderSummary rows of type "7" with status "4" and a display number
// above 1, whose promised time (store time) lies in a day's delivery window. The monitor keeps one
// address row for each in that day's legacy delivery table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "common/store_time.h"
#include "monitor/hash_snapshot.h"
#include "monitor/mirror_context.h"

namespace monitor {

// The hashes of the completed web deliveries promised inside the window.
Result<OrderHashSnapshot> poll_web_delivery_hashes(MssqlSession& session, const LocalWindow& window);

// The web deliveries of the day that MySQL already knows (hashes 0): the order numbers of the
// monitor's active rows in the day's legacy table, then the mirror's orders of type "7" of the day.
Result<OrderHashSnapshot> list_day_web_deliveries(MirrorContext& m, BusinessDay day);

// Writes or refreshes the address row of each order that is still a completed web delivery of
// the window and has an address; returns the orders whose row was written. An insert that the
// table's unique key refuses (a display number another row already holds) skips the order: it is
// recorded at most once a minute per order and tried again by the caller's next pass.
Result<OrderNumberSet> upsert_web_delivery_addresses(MirrorContext& m, std::span<const std::string> order_numbers,
                                                     const LocalWindow& window, BusinessDay day);

// True for an owner text that, trimmed and in any ASCII case, is "mssql_web_monitor".
bool is_web_monitor_source(const std::optional<std::string>& owner);

struct WebDeliveryEligibility {
  bool eligible = false;                // the order is a completed web delivery of the window
  std::optional<std::int32_t> display;  // its display order number
};
// Whether one order is a completed web delivery of the window.
Result<WebDeliveryEligibility> read_web_delivery_eligibility(MssqlSession& session, std::int32_t order_number,
                                                             const LocalWindow& window);

}  // namespace monitor
