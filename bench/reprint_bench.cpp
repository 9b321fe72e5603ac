// 100 queued reprint requests of 50 KB jobs served one after another to a local listener: the
// requests per second, the claim latency (from the start of a request step to the claim's time
// stamp in the database) and how many jobs the listener got more than once. Needs
// MONITOR_TEST_MYSQL_URL.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>

#include "common/store_time.h"
#include "printer_capture/archive_text.h"
#include "reprint_queue/reprint_requests.h"
#include "support/mysql/test_database.h"
#include "support/printer/printer_listener.h"

namespace monitor {
namespace {

constexpr int kRequests = 100;
constexpr std::size_t kJobBytes = 50 * 1000;

void BM_ServeQueuedReprints(benchmark::State& state) {
  double claim_total_us = 0, claim_max_us = 0, duplicates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = testing::TestDatabase::create(testing::TestSchema::printer_tables);
    if (!db) {
      state.SkipWithError(db.error().chain().c_str());
      return;
    }
    testing::PrinterListener printer;
    std::mt19937 random(1);
    const std::string today = format_business_day(eastern_today());
    for (int i = 0; i < kRequests; ++i) {
      std::string job(kJobBytes, '\0');
      for (char& c : job) c = static_cast<char>(random());
      const std::string id = "capture-" + std::to_string(i);
      (void)(*db)->connection().execute(
          "INSERT INTO printer_capture_jobs (capture_id, captured_at_utc, archive_day, printer_ip, raw_sha256, raw_job) "
          "VALUES (?, UTC_TIMESTAMP(6), ?, '127.0.0.1', ?, ?)",
          {id, today, sha256_hex(job), SqlValue::bytes(job)});
      (void)(*db)->connection().execute("INSERT INTO printer_reprint_requests (capture_id) VALUES (?)", {id});
    }
    ReprintQueueConfig config;
    config.destination_host = "127.0.0.1";
    config.destination_port = printer.port();
    config.capture_printer_list = "127.0.0.1";
    config.capture_printer_set = {"127.0.0.1"};
    config.monitor_id = "bench-monitor";
    config.pool = *MysqlPool::create((*db)->url());
    OwnPrintConnections own;
    std::vector<std::int64_t> started_us;
    state.ResumeTiming();

    while (true) {
      started_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
      auto step = process_next_reprint(config, system_clock(), own);
      if (!step || *step == ReprintStep::none_pending) break;
    }

    state.PauseTiming();
    printer.wait_for_jobs(kRequests);
    const auto jobs = printer.jobs();
    duplicates += static_cast<double>(jobs.size() - std::set<std::string>(jobs.begin(), jobs.end()).size());
    auto claims = (*db)->connection().query(
        "SELECT CAST(UNIX_TIMESTAMP(claimed_at_utc) * 1000000 AS SIGNED) FROM printer_reprint_requests "
        "ORDER BY claimed_at_utc");
    for (std::size_t i = 0; claims && i < claims->rows.size() && i < started_us.size(); ++i) {
      const double latency = static_cast<double>(*claims->rows[i][0].as_int64() - started_us[i]);
      claim_total_us += latency;
      claim_max_us = std::max(claim_max_us, latency);
    }
    if (jobs.size() != kRequests) state.SkipWithError("not every request was printed");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["claim_mean_ms"] = claim_total_us / 1000.0 / (state.iterations() * kRequests);
  state.counters["claim_max_ms"] = claim_max_us / 1000.0;
  state.counters["printed_twice"] = duplicates;
}
BENCHMARK(BM_ServeQueuedReprints)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
