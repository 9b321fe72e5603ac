#include "monitor/order_reread.h"

#include <cmath>
#include <limits>
#include <variant>

#include "diagnostics/debug_history.h"
#include "monitor/detailed_order.h"
#include "monitor/mirror_text.h"
#include "monitor/order_upsert.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

constexpr std::string_view kStatusRead =
    "SELECT TOP 1 LTRIM(RTRIM(COALESCE(os.orderStatusCode, ''))) AS orderStatusCode FROM dbo.OrderSummary AS os "
    "WHERE os.orderNumber = @P1 ORDER BY os.startTime DESC";

constexpr std::string_view kSummaryRead =
    "SELECT TOP 1 os.orderNumber, os.displayOrderNumber, CONVERT(varchar(23), os.startTime, 121) AS startTimeUtc, "
    "FORMAT(os.startTime AT TIME ZONE 'UTC' AT TIME ZONE 'Eastern Standard Time', 'yyyy-MM-dd HH:mm:ss.fff zzz') "
    "AS startTime, LTRIM(RTRIM(COALESCE(os.orderTypeCode, ''))) AS orderTypeCode, "
    "LTRIM(RTRIM(COALESCE(os.orderStatusCode, ''))) AS orderStatusCode, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.subtotal, 0))) AS orderSubtotal, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.tax, 0))) AS orderTax, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.discountAmount, 0))) AS discountAmount, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.total, 0))) AS orderTotal, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.deliveryCharge, 0))) AS deliveryCharge, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.miscCharge, 0))) AS miscCharge, "
    "os.itemCount, oc.customerId, COALESCE(oc.firstName, '') AS firstName, COALESCE(oc.lastName, '') AS lastName, "
    "COALESCE(oc.BusinessName, '') AS businessName, COALESCE(oc.PhoneNumber, '') AS phoneNumber, "
    "COALESCE(oc.Address1, '') AS address1, COALESCE(oc.Address2, '') AS address2, COALESCE(oc.City, '') AS city, "
    "COALESCE(oc.State, '') AS state, COALESCE(oc.Zip, '') AS zip, "
    "CONVERT(varchar(23), CAST(os.promisedDateTime AT TIME ZONE 'Eastern Standard Time' AT TIME ZONE 'UTC' "
    "AS datetime2), 121) AS promisedTimeUtc, "
    "(SELECT COUNT_BIG(*) FROM dbo.OrderDetail AS detail_count WHERE detail_count.orderNumber = os.orderNumber) "
    "AS sourceDetailCount "
    "FROM dbo.OrderSummary AS os OUTER APPLY (SELECT TOP 1 source_customer.customerId, source_customer.firstName, "
    "source_customer.lastName, source_customer.BusinessName, source_customer.PhoneNumber, source_customer.Address1, "
    "source_customer.Address2, source_customer.City, source_customer.State, source_customer.Zip "
    "FROM dbo.OrderCustomer AS source_customer WHERE source_customer.orderNumber = os.orderNumber "
    "ORDER BY CASE WHEN NULLIF(LTRIM(RTRIM(COALESCE(source_customer.Address1, ''))), '') IS NULL THEN 1 ELSE 0 END, "
    "source_customer.customerId DESC) AS oc "
    "WHERE os.orderNumber = @P1 AND LTRIM(RTRIM(COALESCE(os.orderStatusCode, ''))) = @P2";

constexpr std::string_view kDetailRead =
    "SELECT od.orderDetailId, od.masterOrderDetailId, od.menuDefinitionId, md.menuId, "
    "COALESCE(NULLIF(LTRIM(RTRIM(od.displayName)), ''), NULLIF(LTRIM(RTRIM(m.MenuWebName)), ''), "
    "NULLIF(LTRIM(RTRIM(m.menuName)), ''), CONCAT('MenuDefinition ', od.menuDefinitionId)) AS menuName, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), od.quantity)) AS quantity, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), od.price)) AS price, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(od.subtotal, od.quantity * od.price))) AS lineTotal, "
    "COALESCE(od.isDeleted, '') AS isDeleted "
    "FROM dbo.OrderDetail AS od OUTER APPLY (SELECT TOP 1 source_definition.menuId "
    "FROM dbo.MenuDefinition AS source_definition WHERE source_definition.menuDefinitionId = od.menuDefinitionId "
    "ORDER BY source_definition.WebmenuDefinitionId DESC) AS md "
    "OUTER APPLY (SELECT TOP 1 source_menu.MenuWebName, source_menu.menuName FROM dbo.Menu AS source_menu "
    "WHERE source_menu.menuId = md.menuId ORDER BY source_menu.WebmenuId DESC) AS m "
    "WHERE od.orderNumber = @P1 ORDER BY od.orderDetailId ASC";

constexpr std::uint32_t kMaxSourceSequence = 2147483647;

// A failure while reading one order: a failed query or row read means the session failed; a
// value that does not convert is this order's data.
struct ReadFailure {
  Error error;
  bool session = false;
};

template <class T>
using Read = std::variant<T, ReadFailure>;

ReadFailure session_failure(Error e) { return {std::move(e), true}; }
ReadFailure data_failure(Error e) { return {std::move(e), false}; }

// Row readers that turn a NULL into the default and keep the first failed read (after which the
// values read do not count).
struct RowReader {
  const MssqlRow& row;
  std::optional<Error> error;

  std::string text(std::size_t column, std::string_view if_null) {
    return optional_text(column).value_or(std::string(if_null));
  }
  std::optional<std::string> optional_text(std::size_t column) {
    auto v = keep(row.get_text(column));
    if (!v) return std::nullopt;
    return pos_text(*v);
  }
  std::optional<std::int32_t> int32(std::size_t column) { return keep(row.get_int32(column)); }
  std::optional<std::int64_t> int64(std::size_t column) { return keep(row.get_int64(column)); }

 private:
  // The cell's value; a failed read gives none.
  template <class T>
  std::optional<T> keep(Result<std::optional<T>> v) {
    if (v) return std::move(v).value();
    if (!error) error = std::move(v).error();
    return std::nullopt;
  }
};

// Runs one statement and reads its first row (none when it has none).
Read<std::optional<MssqlRow>> first_row(MssqlSession& session, std::string_view sql,
                                        std::span<const MssqlParam> params) {
  auto rows = query_mssql(session, sql, params);
  if (!rows) return session_failure(std::move(rows).error());
  MssqlRow row;
  auto more = (*rows)->next(row);
  if (!more) return session_failure(std::move(more).error());
  if (!*more) return std::optional<MssqlRow>();
  return std::optional<MssqlRow>(std::move(row));
}

Read<DetailedOrder> summary_of(const MssqlRow& row, std::int32_t asked) {
  RowReader r{row, std::nullopt};
  DetailedOrder o;
  o.order_number = r.int32(0).value_or(asked);
  o.display_order_number = r.text(1, "unknown");
  o.start_time_utc = r.text(2, "");
  o.start_time_et = r.text(3, "");
  o.order_type_code = r.text(4, "");
  o.order_status_code = r.text(5, "");
  o.subtotal = r.text(6, "0.00");
  o.tax = r.text(7, "0.00");
  o.discount_amount = r.text(8, "0.00");
  o.total = r.text(9, "0.00");
  o.delivery_charge = r.text(10, "0.00");
  o.misc_charge = r.text(11, "0.00");
  o.item_count = r.int32(12);
  if (auto customer_id = r.int32(13)) {
    DetailedOrderCustomer c;
    c.customer_id = customer_id;
    c.first_name = r.text(14, "");
    c.last_name = r.text(15, "");
    c.business_name = r.text(16, "");
    c.phone_number = r.text(17, "");
    c.address1 = r.text(18, "");
    c.address2 = r.text(19, "");
    c.city = r.text(20, "");
    c.state = r.text(21, "");
    c.zip = r.text(22, "");
    o.customer = std::move(c);
  }
  o.promised_time_utc = r.optional_text(23);
  o.source_detail_count = r.int64(24).value_or(0);
  o.order_type_label = std::string(lookup_order_type_label(o.order_type_code));
  if (r.error) return data_failure(std::move(*r.error));
  return o;
}

Read<std::vector<DetailLine>> read_details(MssqlSession& session, std::int32_t number) {
  const MssqlParam params[] = {number};
  auto rows = query_mssql(session, kDetailRead, params);
  if (!rows) return session_failure(std::move(rows).error());
  std::vector<DetailLine> lines;
  MssqlRow row;
  for (;;) {
    auto more = (*rows)->next(row);
    if (!more) return session_failure(std::move(more).error());
    if (!*more) return lines;
    RowReader r{row, std::nullopt};
    auto id = r.int32(0);
    if (r.error) return data_failure(std::move(*r.error));
    if (!id) continue;
    if (lines.size() >= kMaxSourceSequence) {
      return data_failure(Error("remote order item sequence exceeds the database range"));
    }
    DetailLine line;
    line.order_detail_id = *id;
    line.master_order_detail_id = r.int32(1);
    line.menu_definition_id = r.int32(2);
    line.menu_id = r.int32(3);
    line.menu_name = r.text(4, "OrderDetail " + std::to_string(*id));
    line.quantity = r.text(5, "0.00");
    line.price = r.text(6, "0.00");
    line.line_total = r.text(7, "0.00");
    line.is_deleted = r.text(8, "");
    if (r.error) return data_failure(std::move(*r.error));
    line.source_sequence = static_cast<std::uint32_t>(lines.size() + 1);
    lines.push_back(std::move(line));
  }
}

std::string quantity_check(const DetailedOrder& order) {
  if (!order.item_count || *order.item_count <= 0) return {};
  double sum = -0.0;  // the sum of no quantities is a negative zero, as it prints
  for (const auto& line : order.details) {
    if (line.master_order_detail_id || is_deleted_flag(line.is_deleted)) continue;
    sum += parse_money(line.quantity).value_or(0.0);
  }
  if (std::fabs(sum - static_cast<double>(*order.item_count)) < 0.001) return {};
  return "Order " + std::to_string(order.order_number) + " details are not complete yet (captured " +
         shortest_decimal(sum) + ", expected " + std::to_string(*order.item_count) + ")";
}

// Reads and writes one order. Returns the failure, or none when the order was mirrored or skipped
// for its display number (`mirrored` tells which).
std::optional<OrderSyncFailure> sync_one(MssqlSession& session, MysqlPool& pool, const std::string& text,
                                         bool record_sync_events, bool& mirrored) {
  mirrored = false;
  auto fail = [&](std::string message, bool ends_run) {
    return std::optional<OrderSyncFailure>(OrderSyncFailure{text, std::move(message), ends_run});
  };
  auto parsed = parse_order_number(text);
  if (!parsed) return fail("Failed to parse orderNumber '" + text + "': " + parsed.error().display(), false);
  const std::int32_t number = *parsed;
  const std::string n = std::to_string(number);

  const MssqlParam status_params[] = {number};
  auto status_row = first_row(session, kStatusRead, status_params);
  if (auto* f = std::get_if<ReadFailure>(&status_row)) {
    return fail("Failed to fetch order " + n + " status from OrderSummary: " + f->error.display(), f->session);
  }
  auto& status_cell = std::get<std::optional<MssqlRow>>(status_row);
  std::optional<std::string> status;
  if (status_cell) {
    auto v = status_cell->get_text(0);
    if (!v) return fail("Failed to fetch order " + n + " status from OrderSummary: " + v.error().display(), false);
    if (*v) status = pos_text(**v);
  }
  if (!status) return fail("Order " + n + " was present in the source snapshot but could not be re-read", false);

  const MssqlParam summary_params[] = {number, *status};
  auto summary_row = first_row(session, kSummaryRead, summary_params);
  if (auto* f = std::get_if<ReadFailure>(&summary_row)) {
    return fail("Failed to fetch order " + n + " details: " + f->error.display(), f->session);
  }
  auto& summary = std::get<std::optional<MssqlRow>>(summary_row);
  if (!summary) return fail("Order " + n + " changed while its status/details were being read", false);
  auto read = summary_of(*summary, number);
  if (auto* f = std::get_if<ReadFailure>(&read)) {
    return fail("Failed to fetch order " + n + " details: " + f->error.display(), false);
  }
  DetailedOrder order = std::move(std::get<DetailedOrder>(read));

  auto details = read_details(session, number);
  if (auto* f = std::get_if<ReadFailure>(&details)) {
    return fail("Failed to fetch order " + n + " details: " + f->error.display(), f->session);
  }
  order.details = std::move(std::get<std::vector<DetailLine>>(details));

  const std::string on = std::to_string(order.order_number);
  if (static_cast<std::int64_t>(order.details.size()) != order.source_detail_count) {
    return fail("Order " + on + " detail rows are not complete yet (captured " + std::to_string(order.details.size()) +
                    ", expected " + std::to_string(order.source_detail_count) + ")",
                false);
  }
  if (std::string incomplete = quantity_check(order); !incomplete.empty()) return fail(std::move(incomplete), false);

  const auto display = parse_optional_int(order.display_order_number);
  if (!display || *display < 2) return std::nullopt;

  if (Status written = upsert_order_to_mysql(pool, order, record_sync_events); !written) {
    return fail("zarn_orders upsert failed for order " + on + ": " + written.error().display(),
                upsert_failure_ends_run(written.error()));
  }
  mirrored = true;
  if (record_sync_events) {
    record_debug_event([&] {
      return "[WEB ORDER CAPTURED] Order " + on + "; display order " + order.display_order_number + "; type " +
             order.order_type_label + "; " + std::to_string(order.details.size()) + " item rows; saved to zarn_orders";
    });
  }
  return std::nullopt;
}

}  // namespace

OrderSyncReport sync_detailed_orders(MssqlSession& session, MysqlPool& orders_pool,
                                     std::span<const std::string> order_numbers, bool record_sync_events) {
  OrderSyncReport report;
  for (const std::string& text : order_numbers) {
    bool mirrored = false;
    if (auto failure = sync_one(session, orders_pool, text, record_sync_events, mirrored)) {
      report.failures.push_back(std::move(*failure));
    } else if (mirrored) {
      report.synced.insert(text);
    }
  }
  return report;
}

Result<std::optional<std::string>> fetch_order_status(MssqlSession& session, std::int32_t order_number) {
  const MssqlParam params[] = {order_number};
  auto rows = query_mssql(session, kStatusRead, params);
  if (!rows) return std::move(rows).error();
  MssqlRow row;
  auto more = (*rows)->next(row);
  if (!more) return std::move(more).error();
  if (!*more) return std::optional<std::string>();
  auto status = row.get_text(0);
  if (!status) return std::move(status).error();
  if (!*status) return std::optional<std::string>();
  return std::optional<std::string>(pos_text(**status));
}

}  // namespace monitor
