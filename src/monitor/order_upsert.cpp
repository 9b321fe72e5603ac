#include "monitor/order_upsert.h"

#include <unordered_map>

#include "db/mysql_error.h"
#include "diagnostics/error_log.h"
#include "monitor/mirror_text.h"
#include "order_records/json_text.h"
#include "order_records/number_text.h"

namespace monitor {
namespace {

constexpr std::string_view kOrderUpsert =
    "INSERT INTO orders (order_number, display_order_number, start_time_utc, start_time_et, promised_time_utc, "
    "order_type_code, order_type_label, order_status_code, subtotal, tax, discount_amount, total, delivery_charge, "
    "misc_charge, item_count, source, is_source_deleted, source_deleted_at, mssql_last_seen_at, mssql_missing_since, "
    "mssql_missing_checks, raw_summary_json) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, UTC_TIMESTAMP(3), NULL, 0, ?) "
    "ON DUPLICATE KEY UPDATE display_order_number = VALUES(display_order_number), "
    "start_time_utc = VALUES(start_time_utc), start_time_et = VALUES(start_time_et), "
    "promised_time_utc = VALUES(promised_time_utc), order_type_code = VALUES(order_type_code), "
    "order_type_label = VALUES(order_type_label), order_status_code = VALUES(order_status_code), "
    "subtotal = VALUES(subtotal), tax = VALUES(tax), discount_amount = VALUES(discount_amount), "
    "total = VALUES(total), delivery_charge = VALUES(delivery_charge), misc_charge = VALUES(misc_charge), "
    "item_count = VALUES(item_count), source = VALUES(source), raw_summary_json = VALUES(raw_summary_json), "
    "is_source_deleted = 0, source_deleted_at = NULL, mssql_last_seen_at = UTC_TIMESTAMP(3), "
    "mssql_missing_since = NULL, mssql_missing_checks = 0";

constexpr std::string_view kCustomerUpsert =
    "INSERT INTO order_customers (order_number, customer_id, first_name, last_name, business_name, phone_number, "
    "address1, address2, city, state, zip, raw_customer_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE customer_id = VALUES(customer_id), first_name = VALUES(first_name), "
    "last_name = VALUES(last_name), business_name = VALUES(business_name), phone_number = VALUES(phone_number), "
    "address1 = VALUES(address1), address2 = VALUES(address2), city = VALUES(city), state = VALUES(state), "
    "zip = VALUES(zip), raw_customer_json = VALUES(raw_customer_json)";

constexpr std::string_view kMenuUpsert =
    "INSERT INTO menus (menu_id, menu_name, raw_menu_json) VALUES (?, ?, ?) "
    "ON DUPLICATE KEY UPDATE menu_name = VALUES(menu_name), raw_menu_json = VALUES(raw_menu_json)";

constexpr std::string_view kDefinitionUpsert =
    "INSERT INTO menu_definitions (menu_definition_id, menu_id, definition_price, is_deleted, "
    "raw_menu_definition_json) VALUES (?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE menu_id = COALESCE(VALUES(menu_id), menu_id), "
    "definition_price = VALUES(definition_price), is_deleted = VALUES(is_deleted), "
    "raw_menu_definition_json = VALUES(raw_menu_definition_json)";

constexpr std::string_view kItemUpsert =
    "INSERT INTO order_items (order_detail_id, order_number, parent_order_detail_id, item_level, source_sequence, "
    "menu_definition_id, menu_id, menu_name, parent_menu_name, quantity, unit_price, line_subtotal, is_deleted, "
    "raw_item_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE order_number = VALUES(order_number), "
    "parent_order_detail_id = VALUES(parent_order_detail_id), item_level = VALUES(item_level), "
    "source_sequence = VALUES(source_sequence), menu_definition_id = VALUES(menu_definition_id), "
    "menu_id = VALUES(menu_id), menu_name = VALUES(menu_name), parent_menu_name = VALUES(parent_menu_name), "
    "quantity = VALUES(quantity), unit_price = VALUES(unit_price), line_subtotal = VALUES(line_subtotal), "
    "is_deleted = VALUES(is_deleted), raw_item_json = VALUES(raw_item_json)";

constexpr std::string_view kSyncEvent =
    "INSERT INTO order_sync_events (order_number, event_type, message, payload_json) VALUES (?, ?, ?, ?)";

SqlValue text_or_null(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  return trimmed.empty() ? SqlValue::null() : SqlValue(trimmed);
}

SqlValue money(std::string_view text) { return SqlValue(parse_money(text)); }

JsonText optional_int(const std::optional<std::int32_t>& v) { return v ? JsonText::integer(*v) : JsonText::null(); }

std::string order_document(const DetailedOrder& o) {
  JsonText doc = JsonText::object();
  doc.set("deliveryCharge", JsonText::string(o.delivery_charge));
  doc.set("discountAmount", JsonText::string(o.discount_amount));
  doc.set("displayOrderNumber", JsonText::string(o.display_order_number));
  doc.set("itemCount", optional_int(o.item_count));
  doc.set("miscCharge", JsonText::string(o.misc_charge));
  doc.set("orderNumber", JsonText::integer(o.order_number));
  doc.set("orderStatusCode", JsonText::string(o.order_status_code));
  doc.set("orderTypeCode", JsonText::string(o.order_type_code));
  doc.set("orderTypeLabel", JsonText::string(o.order_type_label));
  doc.set("promisedTimeUtc", o.promised_time_utc ? JsonText::string(*o.promised_time_utc) : JsonText::null());
  doc.set("sourceDetailCount", JsonText::integer(o.source_detail_count));
  doc.set("startTimeEt", JsonText::string(o.start_time_et));
  doc.set("startTimeUtc", JsonText::string(o.start_time_utc));
  doc.set("subtotal", JsonText::string(o.subtotal));
  doc.set("tax", JsonText::string(o.tax));
  doc.set("total", JsonText::string(o.total));
  return doc.dump();
}

std::string customer_document(const DetailedOrderCustomer& c) {
  JsonText doc = JsonText::object();
  doc.set("address1", JsonText::string(c.address1));
  doc.set("address2", JsonText::string(c.address2));
  doc.set("businessName", JsonText::string(c.business_name));
  doc.set("city", JsonText::string(c.city));
  doc.set("customerId", optional_int(c.customer_id));
  doc.set("firstName", JsonText::string(c.first_name));
  doc.set("lastName", JsonText::string(c.last_name));
  doc.set("phoneNumber", JsonText::string(c.phone_number));
  doc.set("state", JsonText::string(c.state));
  doc.set("zip", JsonText::string(c.zip));
  return doc.dump();
}

std::string line_document(const DetailLine& l) {
  JsonText doc = JsonText::object();
  doc.set("isDeleted", JsonText::string(l.is_deleted));
  doc.set("lineTotal", JsonText::string(l.line_total));
  doc.set("masterOrderDetailId", optional_int(l.master_order_detail_id));
  doc.set("menuDefinitionId", optional_int(l.menu_definition_id));
  doc.set("menuId", optional_int(l.menu_id));
  doc.set("menuName", JsonText::string(l.menu_name));
  doc.set("orderDetailId", JsonText::integer(l.order_detail_id));
  doc.set("price", JsonText::string(l.price));
  doc.set("quantity", JsonText::string(l.quantity));
  doc.set("sourceSequence", JsonText::unsigned_integer(l.source_sequence));
  return doc.dump();
}

Status write(MysqlConnection& conn, std::string_view sql, const SqlParams& params, std::string_view table) {
  auto done = conn.execute(sql, params);
  if (!done) return std::move(done).error().context("failed to upsert zarn_orders." + std::string(table));
  return ok_status();
}

}  // namespace

bool upsert_failure_ends_run(const Error& error) { return is_mysql_connection_failure(error); }

Status upsert_order_to_mysql(MysqlPool& orders_pool, const DetailedOrder& order, bool record_sync_events) {
  auto conn = orders_pool.acquire();
  if (!conn) return std::move(conn).error().context("failed to upsert zarn_orders.orders");
  const std::string summary_json = order_document(order);

  Status s = write(**conn, kOrderUpsert,
                   {order.order_number, SqlValue(parse_optional_int(order.display_order_number)),
                    text_or_null(order.start_time_utc), text_or_null(order.start_time_et),
                    order.promised_time_utc ? text_or_null(*order.promised_time_utc) : SqlValue::null(),
                    text_or_null(order.order_type_code), order.order_type_label, text_or_null(order.order_status_code),
                    money(order.subtotal), money(order.tax), money(order.discount_amount), money(order.total),
                    money(order.delivery_charge), money(order.misc_charge), SqlValue(order.item_count), "mssql_monitor",
                    summary_json},
                   "orders");
  if (!s) return s;

  if (const auto& c = order.customer) {
    s = write(**conn, kCustomerUpsert,
              {order.order_number, SqlValue(c->customer_id), text_or_null(c->first_name), text_or_null(c->last_name),
               text_or_null(c->business_name), text_or_null(c->phone_number), text_or_null(c->address1),
               text_or_null(c->address2), text_or_null(c->city), text_or_null(c->state), text_or_null(c->zip),
               customer_document(*c)},
              "order_customers");
    if (!s) return s;
  }

  std::vector<std::string> documents;
  documents.reserve(order.details.size());
  for (const auto& line : order.details) documents.push_back(line_document(line));

  for (size_t i = 0; i < order.details.size(); ++i) {
    const DetailLine& line = order.details[i];
    if (is_deleted_flag(line.is_deleted)) continue;
    if (line.menu_id) {
      s = write(**conn, kMenuUpsert, {*line.menu_id, text_or_null(line.menu_name), documents[i]}, "menus");
      if (!s) return s;
    }
    if (line.menu_definition_id) {
      s = write(**conn, kDefinitionUpsert,
                {*line.menu_definition_id, SqlValue(line.menu_id), money(line.price), text_or_null(line.is_deleted),
                 documents[i]},
                "menu_definitions");
      if (!s) return s;
    }
  }

  std::unordered_map<std::int32_t, const std::string*> names;
  for (const auto& line : order.details) names[line.order_detail_id] = &line.menu_name;

  for (size_t i = 0; i < order.details.size(); ++i) {
    const DetailLine& line = order.details[i];
    SqlValue parent_name;
    if (line.master_order_detail_id) {
      if (auto it = names.find(*line.master_order_detail_id); it != names.end()) parent_name = SqlValue(*it->second);
    }
    s = write(
        **conn, kItemUpsert,
        {line.order_detail_id, order.order_number, SqlValue(line.master_order_detail_id),
         line.master_order_detail_id ? "option" : "item", static_cast<std::int32_t>(line.source_sequence),
         SqlValue(line.menu_definition_id), SqlValue(line.menu_id), text_or_null(line.menu_name), parent_name,
         money(line.quantity), money(line.price), money(line.line_total), text_or_null(line.is_deleted), documents[i]},
        "order_items");
    if (!s) return s;
  }

  if (record_sync_events) {
    JsonText payload = JsonText::object();
    payload.set("items", JsonText::unsigned_integer(order.details.size()));
    payload.set("order", JsonText::string(summary_json));
    auto journal = (*conn)->execute(kSyncEvent, {order.order_number, "mssql_monitor_upsert",
                                                 "Monitor printed order " + order.display_order_number + " with " +
                                                     std::to_string(order.details.size()) + " item row(s)",
                                                 payload.dump()});
    if (!journal) {
      record_error("Order " + std::to_string(order.order_number) +
                   " was persisted, but its sync event could not be recorded: " + journal.error().display());
    }
  }
  return ok_status();
}

}  // namespace monitor
