#include "monitor/removed_web_deliveries.h"

#include <vector>

#include "db/legacy_table.h"
#include "db/mysql_transaction.h"
#include "monitor/legacy_delivery.h"
#include "monitor/mirror_text.h"
#include "monitor/order_reread.h"
#include "monitor/source_deletion.h"
#include "monitor/web_deliveries.h"

namespace monitor {
namespace {

constexpr std::string_view kResetPresent =
    "UPDATE {table} SET source_missing_since = NULL, source_missing_checks = 0 WHERE capture_owner = ?";
constexpr std::string_view kLockRow =
    "SELECT source_missing_checks, source_missing_since, is_active FROM {table} WHERE capture_owner = ? "
    "AND source_order_number = ? AND COALESCE(is_active, 1) = 1 FOR UPDATE";
constexpr std::string_view kCountMiss =
    "UPDATE {table} SET source_missing_checks = ?, source_missing_since = ? WHERE capture_owner = ? "
    "AND source_order_number = ? AND is_active = 1";
constexpr std::string_view kDeactivateDeleted =
    "UPDATE {table} SET is_active = 0, inactive_reason = 'source_deleted', inactive_at = ?, "
    "source_missing_checks = 2 WHERE capture_owner = ? AND source_order_number = ? AND is_active = 1";
constexpr std::string_view kActiveRows =
    "SELECT COUNT(*) FROM {table} WHERE capture_owner = ? AND source_order_number = ? AND COALESCE(is_active, 1) = 1";
constexpr std::string_view kLiveOrders =
    "SELECT COUNT(*) FROM orders WHERE order_number = ? AND COALESCE(is_source_deleted, 0) = 0";
constexpr std::string_view kDeactivateNoLonger =
    "UPDATE {table} SET is_active = 0, inactive_reason = ?, inactive_at = UTC_TIMESTAMP(3) WHERE capture_owner = ? "
    "AND source_order_number = ? AND COALESCE(is_active, 1) = 1";

Result<std::vector<std::int32_t>> parse_all(std::span<const std::string> texts, std::string_view what) {
  std::vector<std::int32_t> numbers;
  numbers.reserve(texts.size());
  for (const auto& text : texts) {
    auto n = parse_order_number(text);
    if (!n) return std::move(n).error().context("failed to parse " + std::string(what) + " web order " + text);
    numbers.push_back(*n);
  }
  return numbers;
}

// Counts one miss of an absent order on the monitor's active row, in one transaction; the second
// miss 10 seconds or more after the first deactivates the row.
Status count_row_miss(MirrorContext& m, const LegacyTableName& table, std::int32_t number) {
  auto conn = m.monitoring_pool.acquire();
  if (!conn) return std::move(conn).error();
  auto tx = MysqlTransaction::begin(**conn);
  if (!tx) return std::move(tx).error();
  auto locked = tx->query(table.sql(kLockRow), {kLegacyMonitorOwner, number});
  if (!locked) return std::move(locked).error();
  bool active = false;
  if (!locked->empty()) {
    auto is_active = locked->rows[0][2].optional_int64();
    if (!is_active) return std::move(is_active).error();
    active = is_active->value_or(0) != 0;
  }
  if (active) {
    const auto& row = locked->rows[0];
    auto stored = read_missing_counter(row[0], row[1]);
    if (!stored) return std::move(stored).error();
    const UtcTime now = millisecond_time(m.clock.utc_now());
    const MissingCheck next = missing_check_step(stored->checks, stored->since, now);
    auto counted = tx->execute(table.sql(kCountMiss), {next.checks, next.since, kLegacyMonitorOwner, number});
    if (!counted) return std::move(counted).error();
    if (next.checks >= 2) {
      auto deactivated = tx->execute(table.sql(kDeactivateDeleted), {now, kLegacyMonitorOwner, number});
      if (!deactivated) return std::move(deactivated).error();
    }
  }
  return tx->commit();
}

Result<std::int64_t> count_of(MysqlPool& pool, const std::string& sql, const SqlParams& params) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto rows = (*conn)->query(sql, params);
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::int64_t{0};
  return rows->rows[0][0].as_int64();
}

}  // namespace

Status refresh_removed_web_deliveries(MirrorContext& m, std::span<const std::string> removed, OrderHashSnapshot& known,
                                      const OrderHashSnapshot& current, const LocalWindow& window, BusinessDay day,
                                      bool record_sync_events) {
  const LegacyTableName table = LegacyTableName::for_day(day);
  const std::vector<std::string> present_texts = sorted_keys(current);
  auto present = parse_all(present_texts, "present");
  if (!present) return std::move(present).error();
  if (!present->empty()) {
    std::string sql = table.sql(kResetPresent) + " AND source_order_number IN (";
    SqlParams params{kLegacyMonitorOwner};
    for (std::size_t i = 0; i < present->size(); ++i) {
      sql += i ? ", ?" : "?";
      params.emplace_back((*present)[i]);
    }
    sql += ")";
    auto conn = m.monitoring_pool.acquire();
    if (!conn) return std::move(conn).error();
    if (auto done = (*conn)->execute(sql, params); !done) return std::move(done).error();
  }

  std::vector<std::string> pending, no_longer;
  for (const std::string& text : removed) {
    auto number = parse_order_number(text);
    if (!number) return std::move(number).error().context("failed to parse removed web order " + text);
    auto eligibility = read_web_delivery_eligibility(m.session, *number, window);
    if (!eligibility) return std::move(eligibility).error();
    if (eligibility->eligible) {
      pending.push_back(text);
      continue;
    }
    auto status = fetch_order_status(m.session, *number);
    if (!status) return std::move(status).error();
    if (*status) {
      no_longer.push_back(text);
      continue;
    }
    if (Status s = count_row_miss(m, table, *number); !s) return s;
    auto absence = record_source_absence(m, *number);
    if (!absence) return std::move(absence).error();
    auto rows_left = count_of(m.monitoring_pool, table.sql(kActiveRows), {kLegacyMonitorOwner, *number});
    if (!rows_left) return std::move(rows_left).error();
    auto orders_left = count_of(m.orders_pool, std::string(kLiveOrders), {*number});
    if (!orders_left) return std::move(orders_left).error();
    if (*rows_left != 0 || *orders_left != 0) pending.push_back(text);
  }

  if (!no_longer.empty()) {
    if (Status s = ensure_legacy_delivery_table(m.monitoring_pool, day); !s) return s;
    auto conn = m.monitoring_pool.acquire();
    if (!conn) return std::move(conn).error();
    for (const std::string& text : no_longer) {
      auto done = (*conn)->execute(table.sql(kDeactivateNoLonger), {"source_no_longer_completed_web_delivery",
                                                                    kLegacyMonitorOwner, *parse_order_number(text)});
      if (!done) return std::move(done).error();
    }
  }
  auto unsettled = process_missing_orders(m, no_longer, record_sync_events);
  if (!unsettled) return std::move(unsettled).error();

  OrderHashSnapshot next = current;
  for (const std::string& text : pending) {
    if (auto it = known.find(text); it != known.end()) next[text] = it->second;
  }
  known = std::move(next);
  return ok_status();
}

}  // namespace monitor
