#include "monitor/day_window.h"

namespace monitor {

Result<DayWindowState> reconcile_day_window(MirrorContext& m, const ChecksumColumns& columns, BusinessDay day) {
  auto window = eastern_day_utc_range(day);
  if (!window) return std::move(window).error();
  DayWindowState state;
  state.day = day;
  state.order_window = *window;
  state.delivery_window = eastern_day_local_range(day);

  auto aggregate = poll_order_summary_aggregate(m.session, columns, state.order_window);
  if (!aggregate) return std::move(aggregate).error();
  state.order_count = aggregate->order_count;
  state.order_checksum = aggregate->order_checksum;
  auto hashes = poll_order_row_hashes(m.session, columns, state.order_window);
  if (!hashes) return std::move(hashes).error();

  const auto orders = sorted_keys(*hashes);
  auto report = sync_orders(m, orders, false, &*hashes);
  if (!report)
    return std::move(report).error().context("failed to reconcile detailed orders for " + format_business_day(day));
  // Orders that could not be mirrored stay out of the baseline, so the first pass tries them again.
  for (const auto& failure : report->failures) hashes->erase(failure.order);
  state.row_hashes = std::move(*hashes);
  return state;
}

}  // namespace monitor
