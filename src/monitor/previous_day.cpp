#include "monitor/previous_day.h"

#include "monitor/removed_web_deliveries.h"
#include "monitor/web_deliveries.h"

namespace monitor {

Result<PreviousDayState> run_previous_day_repair(MirrorContext& m, BusinessDay current_day) {
  const date::sys_days current(current_day);
  if (current_day == BusinessDay(date::year::min() / date::January / 1)) return no_previous_day_error(current_day);
  PreviousDayState state;
  state.day = BusinessDay(current - date::days{1});
  state.delivery_window = eastern_day_local_range(state.day);
  auto known = list_day_web_deliveries(m, state.day);
  if (!known) return std::move(known).error();
  state.known_web_deliveries = std::move(*known);
  if (Status s = repair_previous_delivery_day(m, state); !s) return std::move(s).error();
  return state;
}

Status repair_previous_delivery_day(MirrorContext& m, PreviousDayState& state) {
  const std::string day = format_business_day(state.day);
  auto current = poll_web_delivery_hashes(m.session, state.delivery_window);
  if (!current) return std::move(current).error();
  const std::vector<std::string> changed = diff_hash_snapshots(state.web_hashes, *current).changed;
  const std::vector<std::string> removed = diff_hash_snapshots(state.known_web_deliveries, *current).removed;
  if (Status s = refresh_removed_web_deliveries(m, removed, state.known_web_deliveries, *current, state.delivery_window,
                                                state.day, false);
      !s) {
    return std::move(s).context("failed to refresh removed delivery rows for " + day);
  }
  OrderNumberSet accepted;
  if (!changed.empty()) {
    auto written = upsert_web_delivery_addresses(m, changed, state.delivery_window, state.day);
    if (!written) return std::move(written).error().context("failed to repair legacy delivery table for " + day);
    auto report = sync_orders(m, changed, false, &*current);
    if (!report) return std::move(report).error().context("failed to repair detailed delivery rows for " + day);
    for (const auto& order : *written) {
      if (report->synced.contains(order)) accepted.insert(order);
    }
  }
  snapshot_subset(state.web_hashes, *current, accepted);
  return ok_status();
}

}  // namespace monitor
