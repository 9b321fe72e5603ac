#include "writer_statements.h"

#include <algorithm>

#include "order_persistence/capture_statements.h"

namespace monitor::testing {

std::string upsert_text(const std::string& table, const std::vector<std::string>& columns, bool named, size_t keys) {
  std::string names, values, updates;
  for (size_t i = 0; i < columns.size(); ++i) {
    names += (i ? ", " : "") + columns[i];
    values += (i ? ", " : "") + (named ? ":" + columns[i] : std::string("?"));
    if (i >= keys) updates += (updates.empty() ? "" : ", ") + columns[i] + " = VALUES(" + columns[i] + ")";
  }
  return "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ") ON DUPLICATE KEY UPDATE " + updates;
}

std::vector<WriterStatement> order_database_statements() {
  std::vector<WriterStatement> out;
  // The capture path's own statements.
  for (auto [who, sql] : {std::pair{"capture orders upsert", kOrderUpsert}, {"capture customer upsert", kCustomerUpsert},
                          {"capture coverage read", kCoverageRead}, {"capture id read", kIdRead},
                          {"capture id owner read", kOwnerRead}, {"capture stale removal", kRemoval},
                          {"capture journal", kJournalInsert}, {"menu name history", kHistoryQuery},
                          {"menu name catalog", kCatalogQuery}}) {
    out.push_back({who, std::string(sql), true});
  }
  for (auto [who, upsert] : {std::pair{"capture item upsert", &kItemRowsUpsert}, {"capture menus upsert", &kMenuRowsUpsert},
                             {"capture definitions upsert", &kDefinitionRowsUpsert}}) {
    std::vector<std::string> columns;
    for (size_t start = 0, end; start < upsert->columns.size(); start = end + 2) {
      end = std::min(upsert->columns.find(", ", start), upsert->columns.size());
      columns.emplace_back(upsert->columns.substr(start, end - start));
    }
    out.push_back({who, row_upsert_sql(*upsert, 1), false, columns});
    out.push_back({std::string(who) + " of three rows", row_upsert_sql(*upsert, 3), false});
  }
  out.push_back({"modifier cache", std::string(kModifierQuery), false});
  // Monitor start-up.
  out.push_back({"monitor orders columns",
                 "ALTER TABLE orders ADD COLUMN IF NOT EXISTS promised_time_utc DATETIME(3) NULL, "
                 "ADD COLUMN IF NOT EXISTS is_source_deleted TINYINT(1) NOT NULL DEFAULT 0, "
                 "ADD COLUMN IF NOT EXISTS source_deleted_at DATETIME(3) NULL, "
                 "ADD COLUMN IF NOT EXISTS mssql_last_seen_at DATETIME(3) NULL, "
                 "ADD COLUMN IF NOT EXISTS mssql_missing_since DATETIME(3) NULL, "
                 "ADD COLUMN IF NOT EXISTS mssql_missing_checks SMALLINT UNSIGNED NOT NULL DEFAULT 0",
                 false});
  out.push_back({"monitor item columns",
                 "ALTER TABLE order_items ADD COLUMN IF NOT EXISTS source_sequence INT UNSIGNED NULL", false});
  // Catalog sync (two-row batches).
  out.push_back({"catalog sync menus",
                 "INSERT INTO menus (menu_id, menu_name, menu_web_name, menu_name_foreign, is_deleted) "
                 "VALUES (?, ?, ?, ?, ?), (?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE menu_name = VALUES(menu_name), "
                 "menu_web_name = VALUES(menu_web_name), menu_name_foreign = VALUES(menu_name_foreign), "
                 "is_deleted = VALUES(is_deleted)",
                 false});
  out.push_back({"catalog sync definitions",
                 "INSERT INTO menu_definitions (menu_definition_id, menu_id, definition_price, is_disabled, is_deleted) "
                 "VALUES (?, ?, ?, ?, ?), (?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE menu_id = VALUES(menu_id), "
                 "definition_price = VALUES(definition_price), is_disabled = VALUES(is_disabled), "
                 "is_deleted = VALUES(is_deleted)",
                 false});
  out.push_back({"catalog sync name backfill",
                 "UPDATE order_items AS oi INNER JOIN menu_definitions AS md ON md.menu_definition_id = "
                 "oi.menu_definition_id INNER JOIN menus AS m ON m.menu_id = md.menu_id SET oi.menu_id = md.menu_id, "
                 "oi.menu_name = m.menu_name WHERE m.menu_name IS NOT NULL AND TRIM(m.menu_name) <> '' AND ("
                 "oi.menu_name IS NULL OR TRIM(oi.menu_name) = '' OR oi.menu_name LIKE 'MenuDefinition %' "
                 "OR oi.menu_name LIKE 'Carryout item %')",
                 false});
  // Monitor upsert.
  out.push_back({"monitor orders upsert",
                 "INSERT INTO orders (order_number, display_order_number, start_time_utc, start_time_et, "
                 "promised_time_utc, order_type_code, order_type_label, order_status_code, subtotal, tax, "
                 "discount_amount, total, delivery_charge, misc_charge, item_count, source, is_source_deleted, "
                 "source_deleted_at, mssql_last_seen_at, mssql_missing_since, mssql_missing_checks, raw_summary_json) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, UTC_TIMESTAMP(3), NULL, 0, ?) "
                 "ON DUPLICATE KEY UPDATE display_order_number = VALUES(display_order_number), "
                 "start_time_utc = VALUES(start_time_utc), start_time_et = VALUES(start_time_et), "
                 "promised_time_utc = VALUES(promised_time_utc), order_type_code = VALUES(order_type_code), "
                 "order_type_label = VALUES(order_type_label), order_status_code = VALUES(order_status_code), "
                 "subtotal = VALUES(subtotal), tax = VALUES(tax), discount_amount = VALUES(discount_amount), "
                 "total = VALUES(total), delivery_charge = VALUES(delivery_charge), misc_charge = VALUES(misc_charge), "
                 "item_count = VALUES(item_count), source = VALUES(source), raw_summary_json = VALUES(raw_summary_json), "
                 "is_source_deleted = 0, source_deleted_at = NULL, mssql_last_seen_at = UTC_TIMESTAMP(3), "
                 "mssql_missing_since = NULL, mssql_missing_checks = 0",
                 false});
  out.push_back({"monitor customer upsert",
                 upsert_text("order_customers",
                             {"order_number", "customer_id", "first_name", "last_name", "business_name", "phone_number",
                              "address1", "address2", "city", "state", "zip", "raw_customer_json"},
                             false),
                 false});
  out.push_back({"monitor menus upsert", upsert_text("menus", {"menu_id", "menu_name", "raw_menu_json"}, false), false});
  out.push_back({"monitor definitions upsert",
                 "INSERT INTO menu_definitions (menu_definition_id, menu_id, definition_price, is_deleted, "
                 "raw_menu_definition_json) VALUES (?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE "
                 "menu_id = COALESCE(VALUES(menu_id), menu_id), definition_price = VALUES(definition_price), "
                 "is_deleted = VALUES(is_deleted), raw_menu_definition_json = VALUES(raw_menu_definition_json)",
                 false});
  out.push_back({"monitor item upsert",
                 upsert_text("order_items",
                             {"order_detail_id", "order_number", "parent_order_detail_id", "item_level",
                              "source_sequence", "menu_definition_id", "menu_id", "menu_name", "parent_menu_name",
                              "quantity", "unit_price", "line_subtotal", "is_deleted", "raw_item_json"},
                             false),
                 false});
  out.push_back({"monitor journal",
                 "INSERT INTO order_sync_events (order_number, event_type, message, payload_json) VALUES (?, ?, ?, ?)",
                 false});
  // Day-window reconciliation and web deliveries.
  out.push_back({"day window orders",
                 "SELECT o.order_number FROM orders AS o WHERE COALESCE(o.is_source_deleted, 0) = 0 "
                 "AND (o.mssql_last_seen_at IS NOT NULL OR o.source = 'mssql_monitor') AND ("
                 "(COALESCE(o.order_type_code, '') IN ('2', '7', '21') AND o.promised_time_utc IS NOT NULL "
                 "AND o.promised_time_utc >= ? AND o.promised_time_utc < ?) OR (NOT (COALESCE(o.order_type_code, '') "
                 "IN ('2', '7', '21') AND o.promised_time_utc IS NOT NULL) AND ("
                 "(o.start_time_utc IS NOT NULL AND o.start_time_utc >= ? AND o.start_time_utc < ?) "
                 "OR (o.start_time_utc IS NULL AND o.start_time_et LIKE ?) "
                 "OR (o.start_time_utc IS NULL AND o.start_time_et LIKE ?) "
                 "OR (o.start_time_utc IS NULL AND (o.start_time_et IS NULL OR o.start_time_et = '') "
                 "AND o.last_seen_at >= ? AND o.last_seen_at < ?)))) ORDER BY o.order_number",
                 false});
  out.push_back({"day web deliveries",
                 "SELECT order_number FROM orders WHERE COALESCE(is_source_deleted, 0) = 0 "
                 "AND TRIM(COALESCE(order_type_code, '')) = '7' AND ("
                 "(promised_time_utc IS NOT NULL AND promised_time_utc >= ? AND promised_time_utc < ?) "
                 "OR (promised_time_utc IS NULL AND start_time_utc IS NOT NULL AND start_time_utc >= ? "
                 "AND start_time_utc < ?) OR (promised_time_utc IS NULL AND start_time_utc IS NULL AND "
                 "(start_time_et LIKE ? OR start_time_et LIKE ?)) OR (promised_time_utc IS NULL AND start_time_utc "
                 "IS NULL AND (start_time_et IS NULL OR start_time_et = '') AND last_seen_at >= ? AND last_seen_at < ?))",
                 false});
  out.push_back({"removed web delivery count",
                 "SELECT COUNT(*) FROM orders WHERE order_number = ? AND COALESCE(is_source_deleted, 0) = 0", false});
  // Source-deletion confirmation.
  out.push_back({"deletion lock",
                 "SELECT mssql_missing_checks, mssql_missing_since, is_source_deleted FROM orders "
                 "WHERE order_number = ? FOR UPDATE",
                 false});
  out.push_back({"deletion count",
                 "UPDATE orders SET mssql_missing_checks = ?, mssql_missing_since = ? WHERE order_number = ? "
                 "AND is_source_deleted = 0",
                 false});
  out.push_back({"deletion mark",
                 "UPDATE orders SET is_source_deleted = 1, source_deleted_at = ?, mssql_missing_checks = 2 "
                 "WHERE order_number = ? AND is_source_deleted = 0",
                 false});
  out.push_back({"deletion journal",
                 "INSERT INTO order_sync_events (order_number, event_type, message, payload_json) "
                 "VALUES (?, 'mssql_monitor_tombstone', ?, ?)",
                 false});
  out.push_back({"pending deletions",
                 "SELECT order_number FROM orders WHERE is_source_deleted = 0 AND mssql_missing_checks > 0 "
                 "AND mssql_missing_since <= UTC_TIMESTAMP(3) - INTERVAL 10 SECOND ORDER BY order_number",
                 false});
  return out;
}

std::vector<WriterStatement> legacy_table_statements() {
  return {
      {"capture duplicate test", std::string(kLegacyDuplicateTest), false},
      {"capture insert", std::string(kLegacyInsert), false},
      {"capture column widths", std::string(kLegacyColumnWidths), false},
      {"monitor rows of the day",
       "SELECT source_order_number, capture_owner FROM {table} WHERE COALESCE(is_active, 1) = 1 AND "
       "source_order_number IS NOT NULL",
       false},
      {"monitor row lookup",
       "SELECT id FROM {table} WHERE capture_owner = ? AND (source_order_number = ? OR (source_order_number IS NULL "
       "AND LOWER(TRIM(COALESCE(displayOrderNumber, ''))) = LOWER(TRIM(?)))) ORDER BY CASE WHEN source_order_number "
       "IS NULL THEN 1 ELSE 0 END LIMIT 1",
       false},
      {"monitor refresh",
       "UPDATE {table} SET capture_owner = ?, source_order_number = ?, displayOrderNumber = ?, address1 = ?, "
       "address2 = ?, city = ?, state = ?, zip = ?, payload = ?, is_active = 1, inactive_reason = NULL, "
       "inactive_at = NULL, source_missing_since = NULL, source_missing_checks = 0 WHERE id = ?",
       false},
      {"monitor missing reset",
       "UPDATE {table} SET source_missing_since = NULL, source_missing_checks = 0 WHERE capture_owner = ? AND "
       "source_order_number IN (?, ?)",
       false},
      {"monitor missing lock",
       "SELECT source_missing_checks, source_missing_since, is_active FROM {table} WHERE capture_owner = ? AND "
       "source_order_number = ? AND COALESCE(is_active, 1) = 1 FOR UPDATE",
       false},
      {"monitor missing count",
       "UPDATE {table} SET source_missing_checks = ?, source_missing_since = ? WHERE capture_owner = ? AND "
       "source_order_number = ? AND is_active = 1",
       false},
      {"monitor deactivation",
       "UPDATE {table} SET is_active = 0, inactive_reason = 'source_deleted', inactive_at = ?, "
       "source_missing_checks = 2 WHERE capture_owner = ? AND source_order_number = ? AND is_active = 1",
       false},
      {"monitor left count",
       "SELECT COUNT(*) FROM {table} WHERE capture_owner = ? AND source_order_number = ? AND "
       "COALESCE(is_active, 1) = 1",
       false},
      {"monitor no longer delivered",
       "UPDATE {table} SET is_active = 0, inactive_reason = ?, inactive_at = UTC_TIMESTAMP(3) WHERE capture_owner = ? "
       "AND source_order_number = ? AND COALESCE(is_active, 1) = 1",
       false},
  };
}

std::vector<WriterStatement> printer_statements() {
  return {
      {"publish capture",
       "INSERT INTO printer_capture_jobs (capture_id, captured_at_utc, archive_day, display_order_number, "
       "ocr_confidence, ocr_match_line, ocr_error, printer_ip, printer_mac, source_ip, source_port, raw_sha256, "
       "raw_job, preview_png, byte_count, payload_packets, duplicate_bytes_removed, conflicting_overlap_bytes, "
       "missing_sequence_bytes, preview_width, preview_height, capture_source) VALUES (:capture_id, :captured_at, "
       ":archive_day, NULL, 0, '', '', :printer_ip, :printer_mac, :source_ip, :source_port, :raw_sha256, :raw_job, "
       ":preview_png, :byte_count, :payload_packets, :duplicate_bytes, :conflicting_bytes, :missing_bytes, "
       ":preview_width, :preview_height, :capture_source) ON DUPLICATE KEY UPDATE raw_sha256 = VALUES(raw_sha256), "
       "raw_job = VALUES(raw_job), preview_png = VALUES(preview_png), byte_count = VALUES(byte_count), "
       "payload_packets = VALUES(payload_packets), duplicate_bytes_removed = VALUES(duplicate_bytes_removed), "
       "conflicting_overlap_bytes = VALUES(conflicting_overlap_bytes), "
       "missing_sequence_bytes = VALUES(missing_sequence_bytes), preview_width = VALUES(preview_width), "
       "preview_height = VALUES(preview_height), updated_at_utc = UTC_TIMESTAMP(6)",
       true},
      {"stale claim sweep",
       "UPDATE printer_reprint_requests AS request INNER JOIN printer_capture_jobs AS capture ON "
       "capture.capture_id=request.capture_id SET request.status='failed', request.completed_at_utc=UTC_TIMESTAMP(6), "
       "request.error_message='Reprint status was not confirmed. Check the printer before retrying.' WHERE "
       "request.status='processing' AND request.claimed_by=:monitor_id AND request.claimed_at_utc < "
       "UTC_TIMESTAMP(6) - INTERVAL 5 MINUTE AND FIND_IN_SET(capture.printer_ip, :capture_printer_ips) > 0",
       true},
      {"day delete",
       "DELETE FROM printer_capture_jobs WHERE archive_day < :current_day AND "
       "FIND_IN_SET(printer_ip, :capture_printer_ips) > 0",
       true},
      {"pending reprint",
       "SELECT request.request_id, capture.raw_job, capture.raw_sha256, request.raw_job_override, "
       "request.raw_sha256_override FROM printer_reprint_requests AS request INNER JOIN printer_capture_jobs AS "
       "capture ON capture.capture_id = request.capture_id WHERE request.status = 'pending' AND capture.archive_day = "
       ":current_day AND FIND_IN_SET(capture.printer_ip, :capture_printer_ips) > 0 AND "
       "capture.conflicting_overlap_bytes = 0 AND capture.missing_sequence_bytes = 0 ORDER BY "
       "request.requested_at_utc, request.request_id LIMIT 1 FOR UPDATE",
       true},
      {"claim",
       "UPDATE printer_reprint_requests SET status='processing', claimed_at_utc=UTC_TIMESTAMP(6), "
       "claimed_by=:monitor_id, attempt_count=attempt_count+1, error_message='' WHERE request_id=:request_id AND "
       "status='pending'",
       true},
      {"completed",
       "UPDATE printer_reprint_requests SET status='completed', completed_at_utc=UTC_TIMESTAMP(6), "
       "sent_byte_count=:byte_count, error_message='' WHERE request_id=:request_id AND status='processing'",
       true},
      {"failed",
       "UPDATE printer_reprint_requests SET status='failed', completed_at_utc=UTC_TIMESTAMP(6), error_message=:error "
       "WHERE request_id=:request_id AND status='processing'",
       true},
  };
}

}  // namespace monitor::testing
