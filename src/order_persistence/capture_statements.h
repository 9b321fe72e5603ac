// The statements of the capture path, every value bound: named ":name" parameters on the order
// database, positional "?" on the legacy delivery table, whose backquoted name takes the place
// of "{table}" (LegacyTableName::sql). The schema tests prepare each of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace monitor {

// A multi-row upsert with positional parameters: "INSERT INTO {table} ({columns}) VALUES" and one
// "(?, ...)" group per row, then "ON DUPLICATE KEY UPDATE {update}". A row binds one value per
// column, in the column order.
struct RowUpsert {
  std::string_view table;
  std::string_view columns;  // "a, b, c"
  std::string_view update;
};
std::string row_upsert_sql(const RowUpsert& upsert, size_t rows);
size_t row_upsert_columns(const RowUpsert& upsert);

// One order_items row per line and per modifier or option entry; every column but the id is
// replaced, order_number included.
inline constexpr RowUpsert kItemRowsUpsert{
    "order_items",
    "order_detail_id, order_number, parent_order_detail_id, item_level, source_sequence, menu_definition_id, "
    "menu_id, menu_name, parent_menu_name, quantity, unit_price, line_subtotal, line_tax, line_discount, "
    "is_deleted, option_level, raw_item_json",
    "order_number = VALUES(order_number), parent_order_detail_id = VALUES(parent_order_detail_id), "
    "item_level = VALUES(item_level), source_sequence = VALUES(source_sequence), "
    "menu_definition_id = VALUES(menu_definition_id), menu_id = VALUES(menu_id), menu_name = VALUES(menu_name), "
    "parent_menu_name = VALUES(parent_menu_name), quantity = VALUES(quantity), unit_price = VALUES(unit_price), "
    "line_subtotal = VALUES(line_subtotal), line_tax = VALUES(line_tax), line_discount = VALUES(line_discount), "
    "is_deleted = VALUES(is_deleted), option_level = VALUES(option_level), raw_item_json = VALUES(raw_item_json)"};

// The detailed order upsert (one transaction).
inline constexpr std::string_view kOrderUpsert =
    "INSERT INTO orders (order_number, display_order_number, start_time_et, order_type_code, order_type_label, "
    "order_status_code, subtotal, tax, discount_amount, total, delivery_charge, misc_charge, item_count, source, "
    "raw_summary_json) VALUES (:order_number, :display_order_number, :start_time_et, :order_type_code, "
    ":order_type_label, :order_status_code, :subtotal, :tax, :discount_amount, :total, :delivery_charge, "
    ":misc_charge, :item_count, :source, :raw_summary_json) ON DUPLICATE KEY UPDATE "
    "display_order_number = VALUES(display_order_number), start_time_et = VALUES(start_time_et), "
    "order_type_code = VALUES(order_type_code), order_type_label = VALUES(order_type_label), "
    "order_status_code = VALUES(order_status_code), subtotal = VALUES(subtotal), tax = VALUES(tax), "
    "discount_amount = VALUES(discount_amount), total = VALUES(total), delivery_charge = VALUES(delivery_charge), "
    "misc_charge = VALUES(misc_charge), item_count = VALUES(item_count), source = VALUES(source), "
    "raw_summary_json = VALUES(raw_summary_json)";
inline constexpr std::string_view kCustomerUpsert =
    "INSERT INTO order_customers (order_number, customer_id, web_customer_id, customer_type, first_name, "
    "last_name, business_name, phone_number, email_address, address1, address2, city, state, zip, direction1, "
    "direction2, notes, raw_customer_json) VALUES (:order_number, :customer_id, :web_customer_id, "
    ":customer_type, :first_name, :last_name, :business_name, :phone_number, :email_address, :address1, "
    ":address2, :city, :state, :zip, :direction1, :direction2, :notes, :raw_customer_json) "
    "ON DUPLICATE KEY UPDATE customer_id = VALUES(customer_id), web_customer_id = VALUES(web_customer_id), "
    "customer_type = VALUES(customer_type), first_name = VALUES(first_name), last_name = VALUES(last_name), "
    "business_name = VALUES(business_name), phone_number = VALUES(phone_number), "
    "email_address = VALUES(email_address), address1 = VALUES(address1), address2 = VALUES(address2), "
    "city = VALUES(city), state = VALUES(state), zip = VALUES(zip), direction1 = VALUES(direction1), "
    "direction2 = VALUES(direction2), notes = VALUES(notes), raw_customer_json = VALUES(raw_customer_json)";
inline constexpr std::string_view kCoverageRead =
    "SELECT CAST(COALESCE(SUM(quantity), 0) AS CHAR) FROM order_items WHERE order_number = :order_number "
    "AND parent_order_detail_id IS NULL AND COALESCE(is_deleted, 'N') NOT IN ('Y', '1')";
inline constexpr std::string_view kIdRead = "SELECT order_detail_id FROM order_items WHERE order_number = :order_number";
inline constexpr std::string_view kOwnerRead = "SELECT order_number FROM order_items WHERE order_detail_id = :order_detail_id";
inline constexpr std::string_view kRemoval =
    "DELETE FROM order_items WHERE order_number = :order_number AND order_detail_id = :order_detail_id";
inline constexpr std::string_view kJournalInsert =
    "INSERT INTO order_sync_events (order_number, event_type, message, payload_json) "
    "VALUES (:order_number, :event_type, :message, :payload_json)";

// Catalog name resolution.
inline constexpr std::string_view kHistoryQuery =
    "SELECT oi.menu_name FROM order_items AS oi "
    "WHERE oi.menu_definition_id = :menu_definition_id "
    "AND oi.parent_order_detail_id IS NULL "
    "AND oi.menu_name IS NOT NULL "
    "AND TRIM(oi.menu_name) <> '' "
    "AND oi.menu_name NOT LIKE 'MenuDefinition %' "
    "AND COALESCE(oi.raw_item_json, '') NOT LIKE :vimo_source_marker "
    "ORDER BY oi.updated_at DESC LIMIT 200";
inline constexpr std::string_view kCatalogQuery =
    "SELECT m.menu_name FROM menu_definitions AS md "
    "INNER JOIN menus AS m ON m.menu_id = md.menu_id "
    "WHERE md.menu_definition_id = :menu_definition_id "
    "AND m.menu_name IS NOT NULL AND m.menu_name <> '' LIMIT 1";
inline constexpr std::string_view kModifierQuery = "SELECT modifier_id, modifier_name FROM modifiers ORDER BY modifier_id";

// Catalog upsert from captured items: a definition keeps its stored menu_id when the item has none.
inline constexpr RowUpsert kMenuRowsUpsert{
    "menus", "menu_id, menu_name, menu_web_name, menu_name_foreign, menu_type_code, is_web_item, is_deleted, raw_menu_json",
    "menu_name = VALUES(menu_name), menu_web_name = VALUES(menu_web_name), "
    "menu_name_foreign = VALUES(menu_name_foreign), menu_type_code = VALUES(menu_type_code), "
    "is_web_item = VALUES(is_web_item), is_deleted = VALUES(is_deleted), raw_menu_json = VALUES(raw_menu_json)"};
inline constexpr RowUpsert kDefinitionRowsUpsert{
    "menu_definitions",
    "menu_definition_id, menu_id, definition_price, is_disabled, is_deleted, raw_menu_definition_json",
    "menu_id = COALESCE(VALUES(menu_id), menu_id), definition_price = VALUES(definition_price), "
    "is_disabled = VALUES(is_disabled), is_deleted = VALUES(is_deleted), "
    "raw_menu_definition_json = VALUES(raw_menu_definition_json)"};

// The delivery address row.
inline constexpr std::string_view kLegacyDuplicateTest =
    "SELECT 1 FROM {table} WHERE source_order_number = ? "
    "OR (TRIM(COALESCE(?, '')) <> '' AND TRIM(COALESCE(displayOrderNumber, '')) = TRIM(?)) LIMIT 1";
inline constexpr std::string_view kLegacyInsert =
    "INSERT INTO {table} (capture_owner, source_order_number, displayOrderNumber, `time`, address1, "
    "address2, city, state, zip, payload, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)";

// The widths of the legacy table's text columns that take captured values (the two writers'
// definitions differ); the parameter is the table's name.
inline constexpr std::string_view kLegacyColumnWidths =
    "SELECT COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND CHARACTER_MAXIMUM_LENGTH IS NOT NULL";

}  // namespace monitor
