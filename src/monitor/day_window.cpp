#include "monitor/day_window.h"

#include <algorithm>

#include "monitor/mirror_text.h"
#include "monitor/removed_web_deliveries.h"
#include "monitor/source_deletion.h"
#include "monitor/web_deliveries.h"

namespace monitor {
namespace {

constexpr std::string_view kMirrorOrdersOfDay =
    "SELECT o.order_number FROM orders AS o WHERE COALESCE(o.is_source_deleted, 0) = 0 "
    "AND (o.mssql_last_seen_at IS NOT NULL OR o.source = 'mssql_monitor') AND ("
    "(COALESCE(o.order_type_code, '') IN ('2', '7', '21') AND o.promised_time_utc IS NOT NULL "
    "AND o.promised_time_utc >= ? AND o.promised_time_utc < ?) OR (NOT (COALESCE(o.order_type_code, '') "
    "IN ('2', '7', '21') AND o.promised_time_utc IS NOT NULL) AND ("
    "(o.start_time_utc IS NOT NULL AND o.start_time_utc >= ? AND o.start_time_utc < ?) "
    "OR (o.start_time_utc IS NULL AND o.start_time_et LIKE ?) "
    "OR (o.start_time_utc IS NULL AND o.start_time_et LIKE ?) "
    "OR (o.start_time_utc IS NULL AND (o.start_time_et IS NULL OR o.start_time_et = '') "
    "AND o.last_seen_at >= ? AND o.last_seen_at < ?)))) ORDER BY o.order_number";

// The mirror's orders of the day, as decimal texts in numeric order.
Result<std::vector<std::string>> mirror_orders_of_day(MirrorContext& m, const UtcWindow& window, BusinessDay day) {
  const auto [ymd, mdy] = start_text_patterns(day);
  auto conn = m.orders_pool.acquire();
  if (!conn) return std::move(conn).error();
  auto rows = (*conn)->query(kMirrorOrdersOfDay,
                             {window.start, window.end, window.start, window.end, ymd, mdy, window.start, window.end});
  if (!rows) return std::move(rows).error();
  std::vector<std::string> orders;
  for (const auto& r : rows->rows) {
    auto number = r.at(0).as_int32();
    if (!number) return std::move(number).error();
    orders.push_back(order_key(*number));
  }
  return orders;
}

OrderNumberSet both(const OrderNumberSet& a, const OrderNumberSet& b) {
  OrderNumberSet out;
  for (const auto& k : a) {
    if (b.contains(k)) out.insert(k);
  }
  return out;
}

// Writes the address rows and the detailed rows of the given web deliveries; the orders of which
// both were written.
Result<OrderNumberSet> write_web_deliveries(MirrorContext& m, const std::vector<std::string>& orders,
                                            const OrderHashSnapshot& hashes, const DayWindowState& state,
                                            std::string_view address_context, std::string_view detail_context) {
  auto written = upsert_web_delivery_addresses(m, orders, state.delivery_window, state.day);
  if (!written) return std::move(written).error().context(std::string(address_context));
  auto report = sync_orders(m, orders, false, &hashes);
  if (!report) return std::move(report).error().context(std::string(detail_context));
  return both(*written, report->synced);
}

}  // namespace

Result<DayWindowState> reconcile_day_window(MirrorContext& m, const ChecksumColumns& columns, BusinessDay day) {
  const std::string day_text = format_business_day(day);
  auto window = eastern_day_utc_range(day);
  if (!window) return std::move(window).error();
  DayWindowState state;
  state.day = day;
  state.order_window = *window;
  state.delivery_window = eastern_day_local_range(day);

  // First read.
  auto known = list_day_web_deliveries(m, day);
  if (!known) return std::move(known).error();
  OrderHashSnapshot& A = *known;
  auto W1 = poll_web_delivery_hashes(m.session, state.delivery_window);
  if (!W1) return std::move(W1).error();
  auto R1 = poll_order_row_hashes(m.session, columns, state.order_window);
  if (!R1) return std::move(R1).error();
  const std::vector<std::string> U = sorted_key_union(*R1, *W1);

  // Web deliveries that are no longer completed.
  const std::vector<std::string> no_longer = diff_hash_snapshots(A, *W1).removed;
  if (Status s = refresh_removed_web_deliveries(m, no_longer, A, *W1, state.delivery_window, day, false); !s) {
    return std::move(s).error().context("failed to reconcile inactive web deliveries at startup");
  }

  // Mirror orders of the day that SQL Server does not list for it.
  auto mirrored = mirror_orders_of_day(m, state.order_window, day);
  if (!mirrored) return std::move(mirrored).error();
  std::vector<std::string> T;
  for (const auto& order : *mirrored) {
    if (!std::binary_search(U.begin(), U.end(), order)) T.push_back(order);
  }
  std::sort(T.begin(), T.end());
  auto T_unsettled = process_missing_orders(m, T, false);
  if (!T_unsettled)
    return std::move(T_unsettled).error().context("failed to reconcile target-only orders for " + day_text);

  // The address rows and detailed rows of the day.
  OrderNumberSet written;
  if (!W1->empty()) {
    auto w = upsert_web_delivery_addresses(m, sorted_keys(*W1), state.delivery_window, day);
    if (!w) return std::move(w).error().context("failed to reconcile web-delivery addresses");
    written = std::move(*w);
  }
  auto synced = sync_orders(m, U, false, &*R1);
  if (!synced) return std::move(synced).error().context("failed to reconcile detailed orders for " + day_text);
  snapshot_subset(state.web_hashes, *W1, both(written, synced->synced));

  // Second read: what changed while the steps above ran.
  auto aggregate = poll_order_summary_aggregate(m.session, columns, state.order_window);
  if (!aggregate) return std::move(aggregate).error();
  auto R2 = poll_order_row_hashes(m.session, columns, state.order_window);
  if (!R2) return std::move(R2).error();
  const SnapshotDiff moved = diff_hash_snapshots(*R1, *R2);
  auto removed_unsettled = process_missing_orders(m, moved.removed, false);
  if (!removed_unsettled) {
    return std::move(removed_unsettled)
        .error()
        .context("failed to reconcile orders removed during " + day_text + " startup");
  }
  auto changed = sync_orders(m, moved.changed, false, &*R2);
  if (!changed)
    return std::move(changed).error().context("failed to reconcile orders changed during " + day_text + " startup");

  auto W2 = poll_web_delivery_hashes(m.session, state.delivery_window);
  if (!W2) return std::move(W2).error();
  const std::vector<std::string> changed_web = diff_hash_snapshots(state.web_hashes, *W2).changed;
  const std::vector<std::string> removed_web = diff_hash_snapshots(A, *W2).removed;
  if (Status s = refresh_removed_web_deliveries(m, removed_web, A, *W2, state.delivery_window, day, false); !s) {
    return std::move(s).error().context("failed to reconcile web deliveries removed during startup");
  }
  OrderNumberSet accepted_web;
  if (!changed_web.empty()) {
    auto done =
        write_web_deliveries(m, changed_web, *W2, state, "failed to reconcile web deliveries changed during startup",
                             "failed to reconcile detailed web deliveries changed during startup");
    if (!done) return std::move(done).error();
    accepted_web = std::move(*done);
  }
  snapshot_subset(state.web_hashes, *W2, accepted_web);

  // Orders that could not be mirrored stay out of the baseline (or keep their first-read hash
  // when they vanished meanwhile), so the passes try them again.
  OrderHashSnapshot row_hashes = std::move(*R2);
  for (const auto& failure : synced->failures) {
    if (!changed->synced.contains(failure.order)) row_hashes.erase(failure.order);
  }
  for (const auto& failure : changed->failures) row_hashes.erase(failure.order);
  for (const auto& order : *removed_unsettled) row_hashes[order] = R1->at(order);

  state.order_count = aggregate->order_count;
  state.order_checksum = aggregate->order_checksum;
  state.row_hashes = std::move(row_hashes);
  state.known_web_deliveries = std::move(A);
  return state;
}

}  // namespace monitor
