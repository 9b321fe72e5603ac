#include "monitor/web_deliveries.h"

#include "db/legacy_table.h"
#include "db/mysql_error.h"
#include "monitor/checksums.h"
#include "monitor/legacy_delivery.h"
#include "monitor/mirror_text.h"
#include "order_records/json_text.h"

namespace monitor {
namespace {

constexpr std::string_view kCompletedWebDelivery =
    " AND displayOrderNumber > 1 AND LTRIM(RTRIM(COALESCE(orderTypeCode, ''))) = '7' "
    "AND LTRIM(RTRIM(COALESCE(orderStatusCode, ''))) = '4'";

constexpr std::string_view kWebHashesSelect =
    "SELECT os.orderNumber, BINARY_CHECKSUM(os.displayOrderNumber, os.startTime, os.promisedDateTime, "
    "os.orderTypeCode, os.orderStatusCode, os.subtotal, os.tax, os.discountAmount, os.total, os.deliveryCharge, "
    "os.miscCharge, os.itemCount, customer.customerCount, customer.customerHash, details.detailCount, "
    "details.detailHash) AS orderHash FROM dbo.OrderSummary AS os ";

constexpr std::string_view kEligibilityRead =
    "SELECT TOP 1 displayOrderNumber FROM dbo.OrderSummary WHERE orderNumber = @P1 "
    "AND promisedDateTime >= @P2 AND promisedDateTime < @P3";

constexpr std::string_view kAddressRead =
    "SELECT TOP 1 address1, address2, city, state, zip FROM [OrderCustomer] WHERE orderNumber = @P1 "
    "ORDER BY CASE WHEN NULLIF(LTRIM(RTRIM(COALESCE(address1, ''))), '') IS NULL THEN 1 ELSE 0 END, customerId DESC";

constexpr std::string_view kLegacyRows =
    "SELECT source_order_number, capture_owner FROM {table} WHERE COALESCE(is_active, 1) = 1 "
    "AND source_order_number IS NOT NULL";

constexpr std::string_view kMirrorWebDeliveries =
    "SELECT order_number FROM orders WHERE COALESCE(is_source_deleted, 0) = 0 "
    "AND TRIM(COALESCE(order_type_code, '')) = '7' AND ("
    "(promised_time_utc IS NOT NULL AND promised_time_utc >= ? AND promised_time_utc < ?) "
    "OR (promised_time_utc IS NULL AND start_time_utc IS NOT NULL AND start_time_utc >= ? AND start_time_utc < ?) "
    "OR (promised_time_utc IS NULL AND start_time_utc IS NULL AND (start_time_et LIKE ? OR start_time_et LIKE ?)) "
    "OR (promised_time_utc IS NULL AND start_time_utc IS NULL AND (start_time_et IS NULL OR start_time_et = '') "
    "AND last_seen_at >= ? AND last_seen_at < ?))";

constexpr std::string_view kFindRow =
    "SELECT id FROM {table} WHERE capture_owner = ? AND (source_order_number = ? OR (source_order_number IS NULL "
    "AND LOWER(TRIM(COALESCE(displayOrderNumber, ''))) = LOWER(TRIM(?)))) "
    "ORDER BY CASE WHEN source_order_number IS NULL THEN 1 ELSE 0 END LIMIT 1";

constexpr std::string_view kRefreshRow =
    "UPDATE {table} SET capture_owner = ?, source_order_number = ?, displayOrderNumber = ?, address1 = ?, "
    "address2 = ?, city = ?, state = ?, zip = ?, payload = ?, is_active = 1, inactive_reason = NULL, "
    "inactive_at = NULL, source_missing_since = NULL, source_missing_checks = 0 WHERE id = ?";

constexpr std::string_view kInsertRow =
    "INSERT INTO {table} (capture_owner, source_order_number, displayOrderNumber, `time`, address1, address2, city, "
    "state, zip, payload, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)";

// A refused insert of one order is told at most this often.
constexpr auto kRefusalNoticeInterval = std::chrono::seconds(60);

std::vector<MssqlParam> local_window_params(const LocalWindow& window) {
  return {SqlDateTime::from_local(window.start), SqlDateTime::from_local(window.end)};
}

struct Address {
  std::string address1, address2, city, state, zip;
};

Result<std::optional<Address>> read_address(MssqlSession& session, std::int32_t number) {
  const MssqlParam params[] = {number};
  auto rows = query_mssql(session, kAddressRead, params);
  if (!rows) return std::move(rows).error();
  MssqlRow row;
  auto more = (*rows)->next(row);
  if (!more) return std::move(more).error();
  if (!*more) return std::optional<Address>();
  std::string texts[5];
  for (std::size_t i = 0; i < 5; ++i) {
    auto text = row.get_text(i);
    if (!text) return std::move(text).error();
    texts[i] = text->value_or("");
  }
  return std::optional<Address>(Address{texts[0], texts[1], texts[2], texts[3], texts[4]});
}

std::string payload_json(const Address& a, const std::string& captured_at, const std::string& display,
                         std::int32_t number) {
  JsonText doc = JsonText::object();
  doc.set("address1", JsonText::string(a.address1));
  doc.set("address2", JsonText::string(a.address2));
  doc.set("captured_at", JsonText::string(captured_at));
  doc.set("city", JsonText::string(a.city));
  doc.set("displayOrderNumber", JsonText::string(display));
  doc.set("orderNumber", JsonText::integer(number));
  doc.set("source", JsonText::string("mssql_poll"));
  doc.set("state", JsonText::string(a.state));
  doc.set("zip", JsonText::string(a.zip));
  return doc.dump();
}

}  // namespace

bool is_web_monitor_source(const std::optional<std::string>& owner) {
  return owner && iequals_ascii(trim_unicode_whitespace(*owner), kLegacyMonitorOwner);
}

Result<OrderHashSnapshot> poll_web_delivery_hashes(MssqlSession& session, const LocalWindow& window) {
  std::string sql(kWebHashesSelect);
  sql += checksum_apply_clauses();
  sql += " WHERE os.promisedDateTime >= @P1 AND os.promisedDateTime < @P2";
  sql += kCompletedWebDelivery;
  const auto params = local_window_params(window);
  auto rows = query_mssql(session, sql, params);
  if (!rows) return std::move(rows).error();
  return read_order_hashes(**rows);
}

Result<WebDeliveryEligibility> read_web_delivery_eligibility(MssqlSession& session, std::int32_t order_number,
                                                             const LocalWindow& window) {
  std::string sql(kEligibilityRead);
  sql += kCompletedWebDelivery;
  const MssqlParam params[] = {order_number, SqlDateTime::from_local(window.start),
                               SqlDateTime::from_local(window.end)};
  auto rows = query_mssql(session, sql, params);
  if (!rows) return std::move(rows).error();
  MssqlRow row;
  auto more = (*rows)->next(row);
  if (!more) return std::move(more).error();
  if (!*more) return WebDeliveryEligibility{};
  auto display = row.get_int32(0);
  if (!display) return std::move(display).error();
  return WebDeliveryEligibility{true, *display};
}

Result<OrderHashSnapshot> list_day_web_deliveries(MirrorContext& m, BusinessDay day) {
  if (Status s = ensure_legacy_delivery_table(m.monitoring_pool, day); !s) return std::move(s).error();
  OrderHashSnapshot known;
  {
    auto conn = m.monitoring_pool.acquire();
    if (!conn) return std::move(conn).error();
    auto rows = (*conn)->query(LegacyTableName::for_day(day).sql(kLegacyRows));
    if (!rows) return std::move(rows).error();
    for (const auto& r : rows->rows) {
      auto number = r.at(0).as_int32();
      if (!number) return std::move(number).error();
      auto owner = r.at(1).optional_text();
      if (!owner) return std::move(owner).error();
      if (is_web_monitor_source(*owner)) known.emplace(order_key(*number), 0);
    }
  }
  auto window = eastern_day_utc_range(day);
  if (!window) return std::move(window).error();
  const auto [ymd_pattern, mdy_pattern] = start_text_patterns(day);
  auto conn = m.orders_pool.acquire();
  if (!conn) return std::move(conn).error();
  auto rows = (*conn)->query(kMirrorWebDeliveries, {window->start, window->end, window->start, window->end, ymd_pattern,
                                                    mdy_pattern, window->start, window->end});
  if (!rows) return std::move(rows).error();
  for (const auto& r : rows->rows) {
    auto number = r.at(0).as_int32();
    if (!number) return std::move(number).error();
    known.emplace(order_key(*number), 0);
  }
  return known;
}

Result<OrderNumberSet> upsert_web_delivery_addresses(MirrorContext& m, std::span<const std::string> order_numbers,
                                                     const LocalWindow& window, BusinessDay day) {
  if (Status s = ensure_legacy_delivery_table(m.monitoring_pool, day); !s) return std::move(s).error();
  const LegacyTableName table = LegacyTableName::for_day(day);
  OrderNumberSet written;
  for (const std::string& text : order_numbers) {
    auto number = parse_order_number(text);
    if (!number) return std::move(number).error().context("Failed to parse orderNumber '" + text + "' as i32");
    auto eligibility = read_web_delivery_eligibility(m.session, *number, window);
    if (!eligibility) return std::move(eligibility).error();
    if (!eligibility->eligible || !eligibility->display) continue;
    const std::string display = std::to_string(*eligibility->display);
    auto address = read_address(m.session, *number);
    if (!address) return std::move(address).error();
    if (!*address) continue;
    const Address& a = **address;
    bool blank = true;
    for (const std::string* part : {&a.address1, &a.address2, &a.city, &a.state, &a.zip}) {
      blank = blank && trim_unicode_whitespace(*part).empty();
    }
    if (blank) continue;

    const std::string now = eastern_now_text(m.clock.utc_now());
    const std::string payload = payload_json(a, now, display, *number);
    auto conn = m.monitoring_pool.acquire();
    if (!conn) return std::move(conn).error();
    auto found = (*conn)->query(table.sql(kFindRow), {kLegacyMonitorOwner, *number, display});
    if (!found) return std::move(found).error();
    if (!found->empty()) {
      auto id = found->rows[0][0].as_int64();
      if (!id) return std::move(id).error();
      auto refreshed = (*conn)->execute(table.sql(kRefreshRow), {kLegacyMonitorOwner, *number, display, a.address1,
                                                                 a.address2, a.city, a.state, a.zip, payload, *id});
      if (!refreshed) return std::move(refreshed).error().context("Failed to refresh web-delivery address " + display);
    } else {
      auto inserted = (*conn)->execute(table.sql(kInsertRow), {kLegacyMonitorOwner, *number, display, now, a.address1,
                                                               a.address2, a.city, a.state, a.zip, payload});
      if (!inserted) {
        Error e = std::move(inserted).error().context("Failed to insert web-delivery address " + display);
        if (!is_mysql_server_error(e, kMysqlErrDupEntry)) return e;
        // The capture path's unique key holds this display number for a row of its own.
        m.failures.record_throttled(text, e.chain(), m.clock.steady_now(), kRefusalNoticeInterval);
        continue;
      }
    }
    written.insert(text);
  }
  return written;
}

}  // namespace monitor
