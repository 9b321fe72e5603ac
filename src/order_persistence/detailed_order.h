// The detailed part of a save: one captured order written into the order database in one
// transaction: its orders and order_customers rows, one order_items row per line and per modifier
// or option entry (with the catalog facts of each item), the removal of rows the order no longer
// has (complete captures only) and one order_sync_events journal row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/mysql_connection.h"
#include "order_persistence/capture_pools.h"
#include "order_records/captured_records.h"

namespace monitor {

// The 17 values of one order_items row; absent optionals are bound as NULL.
struct OrderItemRow {
  int32_t order_detail_id = 0;
  int32_t order_number = 0;
  std::optional<int32_t> parent_order_detail_id;
  std::string item_level;
  int32_t source_sequence = 0;
  std::optional<int32_t> menu_definition_id;
  std::optional<int32_t> menu_id;
  std::string menu_name;
  std::optional<std::string> parent_menu_name;
  std::optional<double> quantity;
  std::optional<double> unit_price;
  std::optional<double> line_subtotal;
  std::optional<double> line_tax;
  std::optional<double> line_discount;
  std::optional<std::string> is_deleted;
  std::optional<int16_t> option_level;
  std::string raw_item_json;
};

// Upserts one row by its order_detail_id (every other column, order_number included, replaced).
Status upsert_order_item_row(MysqlConnection& tx, const OrderItemRow& row);

// What the save needs beyond the order itself, computed by the caller from the order.
struct DetailedSaveFacts {
  std::string validation_json;  // the capture validation text (journal payload)
  bool capture_complete = false;  // the capture holds the whole order
};

// Writes the order in one transaction on a connection of the orders pool; any failure rolls the
// whole save back and is returned. An order without a readable order number is skipped (recorded,
// nothing written, success).
Status upsert_detailed_order(CapturePoolSlot& orders_pool, const CapturedOrder& order, const DetailedSaveFacts& facts);

}  // namespace monitor
