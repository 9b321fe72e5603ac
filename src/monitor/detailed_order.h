// One POS order as the monitor re-reads it from SQL Server: the summary row with its chosen
// customer and every detail line. Texts are trimmed as read; NULLs take the defaults noted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace monitor {

struct DetailedOrderCustomer {
  std::optional<std::int32_t> customer_id;
  std::string first_name, last_name, business_name, phone_number;  // "" for NULL
  std::string address1, address2, city, state, zip;                // "" for NULL
};

struct DetailLine {
  std::string menu_name;                               // "OrderDetail {id}" for NULL
  std::string quantity, price, line_total;             // "0.00" for NULL
  std::string is_deleted;                              // "" for NULL
  std::optional<std::int32_t> master_order_detail_id;  // set on option lines
  std::optional<std::int32_t> menu_definition_id;
  std::optional<std::int32_t> menu_id;
  std::int32_t order_detail_id = 0;
  std::uint32_t source_sequence = 0;  // 1-based position among the order's kept lines
};

struct DetailedOrder {
  std::string display_order_number;  // decimal text, "unknown" for NULL
  std::string start_time_utc;        // "yyyy-mm-dd hh:mi:ss.mmm", "" for NULL
  std::string start_time_et;         // "yyyy-MM-dd HH:mm:ss.fff zzz" in store time, "" for NULL
  std::string order_type_code;
  std::string order_status_code;
  std::string subtotal, tax, discount_amount, total, delivery_charge, misc_charge;  // "0.00" for NULL
  std::vector<DetailLine> details;
  std::optional<std::string> promised_time_utc;
  std::optional<DetailedOrderCustomer> customer;  // present when the chosen row has a customer id
  std::optional<std::int32_t> item_count;
  std::string order_type_label;
  std::int64_t source_detail_count = 0;
  std::int32_t order_number = 0;
};

}  // namespace monitor
