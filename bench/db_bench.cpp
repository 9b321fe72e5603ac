// One captured order (header, customer, 10 item lines, journal row) written in one transaction
// with the capture path's statements, one item row per statement, with the server's durable
// commits, through the pool. Needs MONITOR_TEST_MYSQL_URL.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "db/mysql_pool.h"
#include "db/mysql_transaction.h"
#include "order_persistence/capture_statements.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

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
                                               {"web_customer_id", SqlValue()}, {"customer_type", SqlValue()},
                                               {"first_name", "Ana"}, {"last_name", "Lopez"},
                                               {"business_name", SqlValue()}, {"phone_number", "5551234567"},
                                               {"email_address", SqlValue()}, {"address1", "1 Main St"},
                                               {"address2", SqlValue()}, {"city", "Springfield"}, {"state", "NJ"},
                                               {"zip", "07081"}, {"direction1", SqlValue()},
                                               {"direction2", SqlValue()}, {"notes", SqlValue()},
                                               {"raw_customer_json", json}});
  if (!r) return std::move(r).error();
  static const std::string kItemUpsert = row_upsert_sql(kItemRowsUpsert, 1);
  for (int line = 0; line < 10; ++line) {
    // The columns of kItemRowsUpsert, in order.
    r = tx->execute(kItemUpsert, SqlParams{-(order_number * 16 + line + 1), order_number, SqlValue(), "item", line + 1,
                                           300 + line, 100 + line, "Large Pizza", SqlValue(), 1.0, 4.25, 4.25,
                                           SqlValue(), SqlValue(), "N", SqlValue(),
                                           "{\"menuname\":\"Large Pizza\",\"quantity\":\"1\"}"});
    if (!r) return std::move(r).error();
  }
  r = tx->execute(kJournalInsert, NamedParams{{"order_number", order_number}, {"event_type", "pcap_upsert"},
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
