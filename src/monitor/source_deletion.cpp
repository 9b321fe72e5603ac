#include "monitor/source_deletion.h"

#include <algorithm>

#include "db/mysql_transaction.h"
#include "monitor/mirror_text.h"
#include "monitor/order_reread.h"
#include "order_records/json_text.h"

namespace monitor {
namespace {

constexpr std::string_view kLockOrder =
    "SELECT mssql_missing_checks, mssql_missing_since, is_source_deleted FROM orders WHERE order_number = ? FOR UPDATE";
constexpr std::string_view kCountMiss =
    "UPDATE orders SET mssql_missing_checks = ?, mssql_missing_since = ? WHERE order_number = ? "
    "AND is_source_deleted = 0";
constexpr std::string_view kTombstone =
    "UPDATE orders SET is_source_deleted = 1, source_deleted_at = ?, mssql_missing_checks = 2 "
    "WHERE order_number = ? AND is_source_deleted = 0";
constexpr std::string_view kTombstoneEvent =
    "INSERT INTO order_sync_events (order_number, event_type, message, payload_json) "
    "VALUES (?, 'mssql_monitor_tombstone', ?, ?)";
constexpr std::string_view kPendingDeletions =
    "SELECT order_number FROM orders WHERE is_source_deleted = 0 AND mssql_missing_checks > 0 "
    "AND mssql_missing_since <= UTC_TIMESTAMP(3) - INTERVAL 10 SECOND ORDER BY order_number";

constexpr auto kSecondReadAfter = std::chrono::seconds(10);

}  // namespace

MissingCheck missing_check_step(std::uint16_t checks, std::optional<UtcTime> since, UtcTime now) {
  if (!since) return {1, now};
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *since);  // cut toward zero
  if (elapsed < kSecondReadAfter) return {std::max<std::uint16_t>(checks, 1), since};
  return {static_cast<std::uint16_t>(std::min<unsigned>(checks + 1u, 2u)), since};
}

Result<MissingCheck> read_missing_counter(const SqlValue& checks, const SqlValue& since) {
  MissingCheck stored;
  auto count = checks.as_uint64();
  if (!count) return std::move(count).error();
  stored.checks = static_cast<std::uint16_t>(std::min<std::uint64_t>(*count, 65535));
  if (!since.is_null()) {
    auto value = since.as_datetime();
    if (!value) return std::move(value).error();
    auto t = value->to_utc();
    if (!t) return std::move(t).error();
    stored.since = *t;
  }
  return stored;
}

UtcTime millisecond_time(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t);
}

Result<bool> record_source_absence(MirrorContext& m, std::int32_t order_number) {
  auto conn = m.orders_pool.acquire();
  if (!conn) return std::move(conn).error();
  auto tx = MysqlTransaction::begin(**conn);
  if (!tx) return std::move(tx).error();
  auto locked = tx->query(kLockOrder, {order_number});
  if (!locked) return std::move(locked).error();
  if (locked->empty()) {
    if (Status s = tx->commit(); !s) return std::move(s).error();
    return false;
  }
  const auto& row = locked->rows[0];
  auto deleted = row[2].as_int64();
  if (!deleted) return std::move(deleted).error();
  if (*deleted != 0) {
    if (Status s = tx->commit(); !s) return std::move(s).error();
    return false;
  }
  auto stored = read_missing_counter(row[0], row[1]);
  if (!stored) return std::move(stored).error();
  const UtcTime now = millisecond_time(m.clock.utc_now());
  const MissingCheck next = missing_check_step(stored->checks, stored->since, now);
  if (auto done = tx->execute(kCountMiss, {next.checks, next.since, order_number}); !done)
    return std::move(done).error();
  bool confirmed = false;
  if (next.checks >= 2) {
    auto marked = tx->execute(kTombstone, {now, order_number});
    if (!marked) return std::move(marked).error();
    if (marked->affected_rows > 0) {
      JsonText payload = JsonText::object();
      payload.set("confirmedAtUtc", JsonText::string(format_utc_datetime(now)));
      payload.set("missingSinceUtc", JsonText::string(format_utc_datetime(*next.since)));
      auto event = tx->execute(kTombstoneEvent,
                               {order_number, "Order was absent from two committed MSSQL reads", payload.dump()});
      if (!event) return std::move(event).error();
      confirmed = true;
    }
  }
  if (Status s = tx->commit(); !s) return std::move(s).error();
  return confirmed;
}

Result<OrderNumberSet> process_missing_orders(MirrorContext& m, std::span<const std::string> order_numbers,
                                              bool record_sync_events) {
  OrderNumberSet unsettled;
  for (const std::string& text : order_numbers) {
    auto number = parse_order_number(text);
    if (!number) return std::move(number).error().context("failed to parse missing-window order " + text);
    auto status = fetch_order_status(m.session, *number);
    if (!status) return std::move(status).error();
    if (!*status) {
      auto absence = record_source_absence(m, *number);
      if (!absence) return std::move(absence).error();
      continue;
    }
    const std::string one[] = {text};
    auto report = sync_orders(m, one, record_sync_events, nullptr);
    if (!report) return std::move(report).error();
    if (!report->synced.contains(text)) {
      // Still in the POS but not mirrorable yet: told once, tried again at the next check.
      const std::string message =
          "Order " + std::to_string(*number) + " still exists in MSSQL but was not ready to refresh";
      m.failures.record_once(text, "message:" + message, message);
      unsettled.insert(text);
    }
  }
  return unsettled;
}

Status poll_pending_source_deletions(MirrorContext& m) {
  std::vector<std::string> pending;
  {
    auto conn = m.orders_pool.acquire();
    if (!conn) return std::move(conn).error();
    auto rows = (*conn)->query(kPendingDeletions);
    if (!rows) return std::move(rows).error();
    for (const auto& r : rows->rows) {
      auto number = r.at(0).as_int32();
      if (!number) return std::move(number).error();
      pending.push_back(order_key(*number));
    }
  }
  auto unsettled = process_missing_orders(m, pending, false);
  if (!unsettled) return std::move(unsettled).error();
  return ok_status();
}

}  // namespace monitor
