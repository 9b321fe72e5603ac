// The order mirror on the local test MariaDB (MONITOR_TEST_MYSQL_URL) with the POS double as its
// SQL Server: a quiet pass over a day of 1,500 orders (CPU time of the pass's thread; the counter
// pos_double_ms is the double's share, its computing of the day's checksums, which SQL Server does
// in production), the upsert of orders of 10 lines, and the re-read of a whole day of 1,500 orders
// (first write and rewrite).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "common/env.h"
#include "support/env/scoped_override.h"
#include "monitor/order_reread.h"
#include "monitor/order_upsert.h"
#include "monitor/run_loop.h"
#include "settings/mysql_url.h"
#include "support/mysql/test_database.h"
#include "support/pos_double/pos_double.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::PosDouble;

constexpr int kDayOrders = 1500;
const BusinessDay kDay = date::year{2024} / 7 / 4;

// A day of orders on the POS: `lines` lines each (menus from a catalog of 60), started between
// 08:00 and 22:00 in the store; every fifth is a completed web delivery promised 45 minutes later.
void fill_day(testing::PosData& d, int orders, int lines) {
  for (int n = 1; n <= orders; ++n) {
    testing::PosOrder o;
    o.orderNumber = 100000 + n;
    o.displayOrderNumber = std::int64_t{n + 1};
    o.startTime = UtcTime(date::sys_days(kDay) + 12h + std::chrono::seconds(n * 33));
    o.orderTypeCode = n % 5 == 0 ? "7" : "1";
    o.orderStatusCode = "4";
    o.subtotal = 9.5 * lines;
    o.tax = 0.66 * lines;
    o.total = 10.16 * lines;
    o.itemCount = std::int64_t{lines};
    if (n % 5 == 0) o.promisedDateTime = eastern_local(*o.startTime + 45min);
    d.orders.push_back(o);
    d.customers.push_back({.orderNumber = 100000 + n,
                           .customerId = 50000 + n,
                           .firstName = "Zoë",
                           .lastName = "Park",
                           .PhoneNumber = "555-0100",
                           .Address1 = "12 Elm St",
                           .City = "Boston",
                           .Zip = "02139"});
    for (int i = 0; i < lines; ++i) {
      const int menu = (n * 7 + i) % 60;
      d.details.push_back({.orderNumber = 100000 + n,
                           .orderDetailId = (100000 + n) * 16 + i,
                           .menuDefinitionId = 3000 + menu,
                           .displayName = "Dish " + std::to_string(menu),
                           .quantity = 1,
                           .price = 9.5,
                           .isDeleted = "N"});
    }
  }
  for (int menu = 0; menu < 60; ++menu) {
    d.definitions.push_back(
        {.menuDefinitionId = 3000 + menu, .menuId = 400 + menu, .WebmenuDefinitionId = 1, .price = 9.5});
    d.menus.push_back({.menuId = 400 + menu, .WebmenuId = 1, .MenuWebName = "Dish " + std::to_string(menu)});
  }
}

// A fake clock at noon in the store on the benchmark's day; waits pass at once.
class NoonClock final : public Clock {
 public:
  Utc utc_now() override { return date::sys_days(kDay) + 16h; }
  Steady steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration) override {}
};

MssqlSessionOpener opener_for(PosDouble& pos) {
  return [&pos](const MonitorConfig&) { return Result<std::unique_ptr<MssqlSession>>(pos.shared_session()); };
}

struct BenchDatabases {
  std::unique_ptr<testing::TestDatabase> orders, legacy;
  std::unique_ptr<env::ScopedOverride> orders_url;
  MonitorConfig config;
  bool make(benchmark::State& state) {
    auto o = testing::TestDatabase::create(testing::TestSchema::zarn_orders);
    auto l = testing::TestDatabase::create(testing::TestSchema::none);
    if (!o || !l) {
      state.SkipWithError("no test MariaDB (MONITOR_TEST_MYSQL_URL)");
      return false;
    }
    orders = std::move(*o);
    legacy = std::move(*l);
    orders_url = std::make_unique<env::ScopedOverride>("ZARN_ORDERS_DATABASE_URL", orders->url());
    auto server = parse_mysql_url(*testing::test_mysql_server_url());
    config = {"pos",
              "pos",
              "pos",
              "POS",
              server->host + ":" + std::to_string(server->port),
              server->user,
              server->password,
              legacy->name()};
    return true;
  }
};

void BM_QuietPassOf1500Orders(benchmark::State& state) {
  BenchDatabases dbs;
  if (!dbs.make(state)) return;
  PosDouble pos;
  fill_day(pos.data(), kDayOrders, 4);
  NoonClock clock;
  auto run = MonitorRun::start(dbs.config, opener_for(pos), clock);
  if (!run) {
    state.SkipWithError(run.error().chain().c_str());
    return;
  }
  const auto double_before = pos.answer_cpu_time();
  for (auto _ : state) {
    if (Status s = (*run)->pass(); !s) state.SkipWithError(s.error().chain().c_str());
  }
  // The double's answers stand for SQL Server's work; what is left is the mirror's.
  const double double_ms =
      std::chrono::duration<double, std::milli>(pos.answer_cpu_time() - double_before).count() / state.iterations();
  state.counters["pos_double_ms"] = double_ms;
}
BENCHMARK(BM_QuietPassOf1500Orders)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Start-up of a run over a day of 1,500 orders (300 web deliveries): the catalog sync, the
// reconciliation of the day and the previous-day repair; on an empty mirror, then again on the
// mirror that the first start-up filled (a restart).
void BM_StartUpReconciliation(benchmark::State& state) {
  BenchDatabases dbs;
  if (!dbs.make(state)) return;
  PosDouble pos;
  fill_day(pos.data(), kDayOrders, 4);
  NoonClock clock;
  if (state.range(0) != 0 && !MonitorRun::start(dbs.config, opener_for(pos), clock)) {
    return state.SkipWithError("the first start-up failed");
  }
  for (auto _ : state) {
    auto run = MonitorRun::start(dbs.config, opener_for(pos), clock);
    if (!run) state.SkipWithError(run.error().chain().c_str());
  }
}
BENCHMARK(BM_StartUpReconciliation)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("restart")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// A pass in which 10 orders of the 1,500 changed (two of them web deliveries).
void BM_PassWith10ChangedOrders(benchmark::State& state) {
  BenchDatabases dbs;
  if (!dbs.make(state)) return;
  PosDouble pos;
  fill_day(pos.data(), kDayOrders, 4);
  NoonClock clock;
  auto run = MonitorRun::start(dbs.config, opener_for(pos), clock);
  if (!run) return state.SkipWithError(run.error().chain().c_str());
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < 10; ++i) pos.data().orders[(round * 10 + i) * 7 % kDayOrders].tax = 0.01 * round;
    state.ResumeTiming();
    if (Status s = (*run)->pass(); !s) state.SkipWithError(s.error().chain().c_str());
  }
}
BENCHMARK(BM_PassWith10ChangedOrders)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

DetailedOrder ten_line_order(std::int32_t number) {
  DetailedOrder o;
  o.order_number = number;
  o.display_order_number = std::to_string(number % 10000 + 2);
  o.start_time_utc = "2024-07-04 17:05:09.123";
  o.start_time_et = "2024-07-04 13:05:09.123 -04:00";
  o.order_type_code = "1";
  o.order_type_label = "Carry-out";
  o.order_status_code = "4";
  o.subtotal = "95.00";
  o.tax = "6.60";
  o.discount_amount = o.delivery_charge = o.misc_charge = "0.00";
  o.total = "101.60";
  o.item_count = 10;
  o.source_detail_count = 10;
  o.customer = DetailedOrderCustomer{number, "Zoë", "Park", "", "555-0100", "12 Elm St", "", "Boston", "MA", "02139"};
  for (int i = 0; i < 10; ++i) {
    DetailLine l;
    l.order_detail_id = number * 16 + i;
    const int menu = (number * 7 + i) % 60;
    l.menu_name = "Dish " + std::to_string(menu);
    l.quantity = "1.00";
    l.price = l.line_total = "9.50";
    l.is_deleted = "N";
    l.menu_id = 400 + menu;
    l.menu_definition_id = 3000 + menu;
    l.source_sequence = static_cast<std::uint32_t>(i + 1);
    o.details.push_back(std::move(l));
  }
  return o;
}

void BM_UpsertOrderOf10Lines(benchmark::State& state) {
  BenchDatabases dbs;
  if (!dbs.make(state)) return;
  auto pool = MysqlPool::create(dbs.orders->url(), monitor_pool_options());
  if (!pool) return state.SkipWithError(pool.error().chain().c_str());
  std::int32_t number = 200000;
  for (auto _ : state) {
    if (Status s = upsert_order_to_mysql(**pool, ten_line_order(++number), true); !s) {
      state.SkipWithError(s.error().chain().c_str());
    }
  }
  state.counters["orders_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpsertOrderOf10Lines)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The re-read of a whole day of 1,500 orders of `lines` lines: the first write, then the rewrite
// of the same day (a restart's reconciliation).
void BM_FullDayReread(benchmark::State& state) {
  BenchDatabases dbs;
  if (!dbs.make(state)) return;
  auto pool = MysqlPool::create(dbs.orders->url(), monitor_pool_options());
  if (!pool) return state.SkipWithError(pool.error().chain().c_str());
  PosDouble pos;
  fill_day(pos.data(), kDayOrders, static_cast<int>(state.range(0)));
  std::vector<std::string> numbers;
  for (int n = 1; n <= kDayOrders; ++n) numbers.push_back(std::to_string(100000 + n));
  const bool rewrite = state.range(1) != 0;
  if (rewrite) (void)sync_detailed_orders(pos, **pool, numbers, false);
  for (auto _ : state) {
    OrderSyncReport report = sync_detailed_orders(pos, **pool, numbers, false);
    if (report.synced.size() != numbers.size()) state.SkipWithError("not every order was mirrored");
  }
}
BENCHMARK(BM_FullDayReread)
    ->ArgsProduct({{4, 10}, {0, 1}})
    ->ArgNames({"lines", "rewrite"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
