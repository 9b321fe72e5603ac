// The baseline of one business day from which the monitor's passes go on: the day's windows, the
// accepted order-hash snapshots and the day's aggregate. Built by the reconciliation of the day
// at start-up and at each day change.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "common/store_time.h"
#include "monitor/checksums.h"
#include "monitor/hash_snapshot.h"
#include "monitor/mirror_context.h"

namespace monitor {

struct DayWindowState {
  BusinessDay day;
  UtcWindow order_window;       // bounds OrderSummary.startTime (UTC)
  LocalWindow delivery_window;  // bounds OrderSummary.promisedDateTime (store time)
  std::int64_t order_count = 0;
  std::int32_t order_checksum = 0;
  OrderHashSnapshot row_hashes;            // accepted row hashes of the order window
  OrderHashSnapshot web_hashes;            // completed web deliveries whose address and detailed rows were written
  OrderHashSnapshot known_web_deliveries;  // web deliveries of the day that MySQL holds (hashes 0)
};

// Makes SQL Server and the mirror agree for the day and returns the day's baseline.
Result<DayWindowState> reconcile_day_window(MirrorContext& m, const ChecksumColumns& columns, BusinessDay day);

}  // namespace monitor
