// One captured order (header, customer, 10 item lines, journal row) written in one transaction,
// with the server's durable commits, through the pool. Needs MONITOR_TEST_MYSQL_URL.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "db/mysql_pool.h"
#include "db/mysql_transaction.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

constexpr const char* kOrderUpsert =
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

constexpr const char* kCustomerUpsert =
    "INSERT INTO order_customers (order_number, customer_id, first_name, last_name, phone_number, address1, city, "
    "state, zip, raw_customer_json) VALUES (:order_number, :customer_id, :first_name, :last_name, :phone_number, "
    ":address1, :city, :state, :zip, :raw_customer_json) ON DUPLICATE KEY UPDATE customer_id = VALUES(customer_id), "
    "first_name = VALUES(first_name), last_name = VALUES(last_name), phone_number = VALUES(phone_number), "
    "address1 = VALUES(address1), city = VALUES(city), state = VALUES(state), zip = VALUES(zip), "
    "raw_customer_json = VALUES(raw_customer_json)";

constexpr const char* kItemUpsert =
    "INSERT INTO order_items (order_detail_id, order_number, parent_order_detail_id, item_level, source_sequence, "
    "menu_definition_id, menu_id, menu_name, parent_menu_name, quantity, unit_price, line_subtotal, line_tax, "
    "line_discount, is_deleted, option_level, raw_item_json) VALUES (:order_detail_id, :order_number, "
    ":parent_order_detail_id, :item_level, :source_sequence, :menu_definition_id, :menu_id, :menu_name, "
    ":parent_menu_name, :quantity, :unit_price, :line_subtotal, :line_tax, :line_discount, :is_deleted, "
    ":option_level, :raw_item_json) ON DUPLICATE KEY UPDATE order_number = VALUES(order_number), "
    "parent_order_detail_id = VALUES(parent_order_detail_id), item_level = VALUES(item_level), "
    "source_sequence = VALUES(source_sequence), menu_definition_id = VALUES(menu_definition_id), "
    "menu_id = VALUES(menu_id), menu_name = VALUES(menu_name), parent_menu_name = VALUES(parent_menu_name), "
    "quantity = VALUES(quantity), unit_price = VALUES(unit_price), line_subtotal = VALUES(line_subtotal), "
    "line_tax = VALUES(line_tax), line_discount = VALUES(line_discount), is_deleted = VALUES(is_deleted), "
    "option_level = VALUES(option_level), raw_item_json = VALUES(raw_item_json)";

constexpr const char* kJournal =
    "INSERT INTO order_sync_events (order_number, event_type, message, payload_json) "
    "VALUES (:order_number, :event_type, :message, :payload_json)";

Status write_order(MysqlPool& pool, int order_number) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto tx = MysqlTransaction::begin(**conn);
  if (!tx) return std::move(tx).error();
  const std::string json = "{\"ordernumber\":\"" + std::to_string(order_number) + "\",\"ordertypecode\":\"2\"}";
  auto r = tx->execute(kOrderUpsert, NamedParams{{"order_number", order_number}, {"display_order_number", 17},
                                                 {"start_time_et", "6/5/2024 6:15:00 PM"}, {"order_type_code", "2"},
                                                 {"order_type_label", "Delivery"}, {"order_status_code", "1"},
                                                 {"subtotal", 42.5}, {"tax", 3.1}, {"discount_amount", SqlValue()},
                                                 {"total", 45.6}, {"delivery_charge", 2.0}, {"misc_charge", 0.0},
                                                 {"item_count", 10}, {"source", "pcap_main"},
                                                 {"raw_summary_json", json}});
  if (!r) return std::move(r).error();
  r = tx->execute(kCustomerUpsert, NamedParams{{"order_number", order_number}, {"customer_id", 991},
                                               {"first_name", "Ana"}, {"last_name", "Lopez"},
                                               {"phone_number", "5551234567"}, {"address1", "1 Main St"},
                                               {"city", "Springfield"}, {"state", "NJ"}, {"zip", "07081"},
                                               {"raw_customer_json", json}});
  if (!r) return std::move(r).error();
  for (int line = 0; line < 10; ++line) {
    r = tx->execute(kItemUpsert,
                    NamedParams{{"order_detail_id", -(order_number * 16 + line + 1)}, {"order_number", order_number},
                                {"parent_order_detail_id", SqlValue()}, {"item_level", "item"},
                                {"source_sequence", line + 1}, {"menu_definition_id", 300 + line},
                                {"menu_id", 100 + line}, {"menu_name", "Large Pizza"}, {"parent_menu_name", SqlValue()},
                                {"quantity", 1.0}, {"unit_price", 4.25}, {"line_subtotal", 4.25},
                                {"line_tax", SqlValue()}, {"line_discount", SqlValue()}, {"is_deleted", "N"},
                                {"option_level", SqlValue()},
                                {"raw_item_json", "{\"menuname\":\"Large Pizza\",\"quantity\":\"1\"}"}});
    if (!r) return std::move(r).error();
  }
  r = tx->execute(kJournal, NamedParams{{"order_number", order_number}, {"event_type", "pcap_upsert"},
                                        {"message", "PCAP printed order 17 with 10 item row(s)"},
                                        {"payload_json", "{\"complete\":true}"}});
  if (!r) return std::move(r).error();
  return tx->commit();
}

void BM_TenLineOrderTransaction(benchmark::State& state) {
  auto db = testing::TestDatabase::create(testing::TestSchema::zarn_orders);
  if (!db) {
    state.SkipWithError(("no test database: " + db.error().chain()).c_str());
    return;
  }
  auto pool = MysqlPool::create((*db)->url());
  if (!pool) {
    state.SkipWithError(pool.error().chain().c_str());
    return;
  }
  int order_number = 1000;
  for (auto _ : state) {
    Status s = write_order(**pool, ++order_number);
    if (!s) {
      state.SkipWithError(s.error().chain().c_str());
      return;
    }
  }
  state.counters["orders_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TenLineOrderTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
