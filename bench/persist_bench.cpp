// Captured-order saves on the local test MariaDB (MONITOR_TEST_MYSQL_URL): one fully saved order
// (delivery row and detailed transaction, 10 lines with 2 modifiers each, durable commits), the
// drain of a backlog of 1,000 queued orders by the worker threads, and the drain of such a backlog
// after a 30 s outage of one part's server (taken away by a forwarder), counted from its return.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "support/env/scoped_override.h"
#include "order_persistence/database_save_steps.h"
#include "order_persistence/order_persistence_worker.h"
#include "pos_capture/capture_validation.h"
#include "settings/mysql_url.h"
#include "support/mysql/switchable_forwarder.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

CapturedOrder bench_order(int number) {
  CapturedOrder o;
  o.attrs = {{"ordernumber", std::to_string(number)}, {"displayordernumber", std::to_string(number)},
             {"ordertypecode", "2"}, {"ordertypename", "Delivery"}, {"itemcount", "10"}, {"subtotal", "100.00"},
             {"firstname", "Zoë"}, {"address1", "1 Main St"}, {"city", "Boston"}, {"zip", "02139"}};
  for (int i = 0; i < 10; ++i) {
    CapturedItem item;
    item.menuname = "Dish " + std::to_string(i);
    item.quantity = "1";
    item.price = "9.50";
    item.menuid = 100 + i;
    item.menudefinitionid = 1000 + i;
    item.line_key = "row:" + std::to_string(i);
    for (int m = 0; m < 2; ++m) {
      push_captured_modifier(item.modifications, 10 + m, "A", "Extra " + std::to_string(m), "0.25", 1, "modifier",
                             "named:M:" + std::to_string(m));
    }
    o.items.push_back(std::move(item));
  }
  return o;
}

struct BenchDatabase {
  std::unique_ptr<testing::TestDatabase> db;
  std::unique_ptr<env::ScopedOverride> setting, away;
  std::unique_ptr<CapturePoolSlot> delivery, orders;
  std::unique_ptr<ModifierNameCache> names;
  std::unique_ptr<testing::SwitchableForwarder> forwarder;
  // down: the part whose server goes through a forwarder that starts switched off.
  bool make(benchmark::State& state, const char* setting_name, std::optional<SavePart> down = std::nullopt) {
    auto created = testing::TestDatabase::create(testing::TestSchema::zarn_orders);
    if (!created) {
      state.SkipWithError(created.error().chain().c_str());
      return false;
    }
    db = std::move(*created);
    (void)db->connection().execute("INSERT INTO modifiers VALUES (10, 'Onions'), (11, 'Garlic')");
    setting = std::make_unique<env::ScopedOverride>(setting_name, db->url());
    std::string away_setting = std::string(setting_name) + "_AWAY";
    if (down) {
      auto parsed = parse_mysql_url(db->url());
      forwarder = std::make_unique<testing::SwitchableForwarder>(parsed->host, parsed->port);
      forwarder->set_on(false);
      away = std::make_unique<env::ScopedOverride>(away_setting, forwarder->url_through(db->url()));
    }
    delivery = std::make_unique<CapturePoolSlot>(down == SavePart::delivery ? away_setting : setting_name);
    orders = std::make_unique<CapturePoolSlot>(down == SavePart::detailed ? away_setting : setting_name);
    names = std::make_unique<ModifierNameCache>(system_clock());
    return true;
  }
  std::unique_ptr<DatabaseSaveSteps> steps() {
    CaptureJudgement judgement{[](const CapturedOrder& o) { return build_capture_validation(o); },
                               [](const CapturedOrder& o) { return is_capture_complete(o); }};
    return std::make_unique<DatabaseSaveSteps>(*delivery, *orders, *names, system_clock(), judgement);
  }
};

void BM_FullySavedOrder(benchmark::State& state) {
  BenchDatabase bench;
  if (!bench.make(state, "MONITOR_PERSIST_BENCH_URL")) return;
  auto steps = bench.steps();
  OrderPersister persister(*steps, system_clock());
  int number = 100000;
  for (auto _ : state) persister.persist(bench_order(++number));
  auto saved = bench.db->connection().query("SELECT COUNT(*) FROM orders");
  if (!saved || *saved->rows[0][0].as_int64() != number - 100000) state.SkipWithError("not every order was saved");
  state.counters["orders_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullySavedOrder)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_DrainBacklogOf1000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    BenchDatabase bench;
    if (!bench.make(state, "MONITOR_PERSIST_BENCH_DRAIN_URL")) return;
    auto started = start_order_persistence_worker(bench.steps(), system_clock());
    if (!started) {
      state.SkipWithError("worker did not start");
      return;
    }
    CaptureState capture = std::move(started).value();
    state.ResumeTiming();
    for (int i = 1; i <= 1000; ++i) {
      capture.pending->fetch_add(1);
      (void)capture.order_sender.send(bench_order(200000 + i));
    }
    while (capture.pending->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.PauseTiming();
    auto saved = bench.db->connection().query("SELECT COUNT(*) FROM orders");
    if (!saved || *saved->rows[0][0].as_int64() != 1000) state.SkipWithError("not every order was saved");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DrainBacklogOf1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Arg 0: the delivery part's server is away, 1: the detailed part's. The other part saves the
// backlog meanwhile; the time is counted from the server's return until every order is handled.
void BM_BacklogAfterA30sOutage(benchmark::State& state) {
  const SavePart down = state.range(0) == 0 ? SavePart::delivery : SavePart::detailed;
  for (auto _ : state) {
    state.PauseTiming();
    BenchDatabase bench;
    if (!bench.make(state, "MONITOR_PERSIST_BENCH_OUTAGE_URL", down)) return;
    auto started = start_order_persistence_worker(bench.steps(), system_clock());
    if (!started) {
      state.SkipWithError("worker did not start");
      return;
    }
    CaptureState capture = std::move(started).value();
    for (int i = 1; i <= 1000; ++i) {
      capture.pending->fetch_add(1);
      (void)capture.order_sender.send(bench_order(300000 + i));
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
    bench.forwarder->set_on(true);
    state.ResumeTiming();
    while (capture.pending->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.PauseTiming();
    auto saved = bench.db->connection().query("SELECT COUNT(*) FROM orders");
    if (!saved || *saved->rows[0][0].as_int64() != 1000) state.SkipWithError("not every order was saved");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BacklogAfterA30sOutage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
