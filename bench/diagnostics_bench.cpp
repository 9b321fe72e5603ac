// Cost of raising debug events: with no session open (the gate alone) and with one open (build,
// redact both passwords and the passwords of the four database URLs, cut, stamp, store in a full
// 500-line history).
#include <benchmark/benchmark.h>

#include <string>

#include "support/env/scoped_override.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"

namespace monitor {
namespace {

// The secrets as start-up writes them: two password settings and four database URLs.
struct DeploymentSecrets {
  env::ScopedOverride mysql{"MYSQL_PASSWORD", "My$ql-P@ss/2024"};
  env::ScopedOverride mssql{"MSSQL_PASSWORD", "Sql!Server#Pw"};
  env::ScopedOverride pcap{"PCAP_MYSQL_URL", "mysql://app:My%24ql-P%40ss%2F2024@10.0.0.7:3306/delivery_monitor"};
  env::ScopedOverride orders{"ZARN_ORDERS_DATABASE_URL", "mysql://app:My%24ql-P%40ss%2F2024@10.0.0.7:3306/zarn_orders"};
  env::ScopedOverride orders2{"ZARN_ORDERS_MYSQL_URL", "mysql://app:My%24ql-P%40ss%2F2024@10.0.0.7:3306/zarn_orders"};
  env::ScopedOverride reprint{"REPRINT_QUEUE_DATABASE_URL", "mysql://app:My%24ql-P%40ss%2F2024@10.0.0.7:3306/zarn_orders"};
};

void BM_RecordDebugEventNoSession(benchmark::State& state) {
  set_debug_session(false);
  std::uint64_t builds = 0;
  for (auto _ : state) {
    record_debug_event([&] {
      ++builds;
      return debug_events::tcp_frame(1514, 1514);
    });
  }
  if (builds != 0) state.SkipWithError("builder ran without a session");
  state.counters["builds"] = static_cast<double>(builds);
}
BENCHMARK(BM_RecordDebugEventNoSession);

void BM_RecordDebugEventInSession(benchmark::State& state) {
  DeploymentSecrets secrets;
  env::ScopedOverride tz("TZ", std::nullopt);  // as on the POS: the system zone file
  set_debug_session(false);
  set_debug_session(true);
  std::uint16_t port = 50000;
  for (auto _ : state) {
    ++port;
    record_debug_event([&] {
      return debug_events::tcp_payload_sample("192.168.1.40", port, "192.168.1.10", 1433, 812, 0x18, 37, false);
    });
  }
  set_debug_session(false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordDebugEventInSession);

void BM_RecordErrorWithSession(benchmark::State& state) {
  DeploymentSecrets secrets;
  ErrorLog log(system_clock(), &process_debug_history(), nullptr);  // no echo: measure the log itself
  set_debug_session(true);
  for (auto _ : state) log.record("Could not read packet-capture statistics: libpcap error: interface went down");
  set_debug_session(false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordErrorWithSession);

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
