// Reading 100,000 rows of 25 columns from the SQL Server stand-in over TLS: the program's ODBC
// session (open, query, read every cell) side by side with FreeTDS's own command-line client tsql
// on the same result (a process that connects, runs the query and prints every row; bsqldb cannot
// read datetime2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/mssql_connection_string.h"
#include "db/mssql_session.h"
#include "support/mssql/mssql_stand_in.h"

namespace monitor {
namespace {

using namespace testing::mssql;

constexpr std::size_t kRows = 100000;
constexpr const char* kQuery = "SELECT * FROM dbo.OrderSummaryWide";

// An order-summary-like row: numbers, money, dates and short texts.
ResultSet wide_result() {
  ResultSet r;
  r.columns = {{"OrderNumber", ColumnType::kInt},       {"DisplayOrderNumber", ColumnType::kInt},
               {"StoreId", ColumnType::kSmallInt},      {"CustomerId", ColumnType::kBigInt},
               {"EmployeeId", ColumnType::kInt},        {"OrderTypeCode", ColumnType::kTinyInt},
               {"IsDeleted", ColumnType::kBit},         {"SubTotal", ColumnType::kDecimal, 12, 2},
               {"Tax", ColumnType::kDecimal, 12, 2},    {"Total", ColumnType::kMoney},
               {"Weight", ColumnType::kFloat},          {"StartTime", ColumnType::kDateTime},
               {"PromisedTime", ColumnType::kDateTime2, 18, 7}, {"BusinessDay", ColumnType::kDate},
               {"OrderTypeName", ColumnType::kNVarChar, 18, 2, 50}, {"FirstName", ColumnType::kNVarChar, 18, 2, 50},
               {"LastName", ColumnType::kNVarChar, 18, 2, 50},      {"Phone", ColumnType::kVarChar, 18, 2, 20},
               {"Address1", ColumnType::kNVarChar, 18, 2, 100},     {"City", ColumnType::kNVarChar, 18, 2, 50},
               {"State", ColumnType::kVarChar, 18, 2, 2},           {"Zip", ColumnType::kVarChar, 18, 2, 10},
               {"Notes", ColumnType::kNVarChar, 18, 2, 200},        {"Station", ColumnType::kNVarChar, 18, 2, 30},
               {"RowGuid", ColumnType::kUniqueIdentifier}};
  r.rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    const auto n = static_cast<std::int64_t>(i);
    r.rows.push_back({n + 100000, n % 1000, std::int64_t{12}, n * 7919, n % 40, std::int64_t{2}, n % 2,
                      std::to_string(n % 5000) + ".25", std::to_string(n % 300) + ".07", std::to_string(n % 5300) + ".32",
                      static_cast<double>(n) / 3.0, std::string("2024-05-17 18:42:07.123"),
                      std::string("2024-05-17 19:10:00.1234567"), std::string("2024-05-17"), std::string("Delivery"),
                      std::string("Zo\u00eb"), std::string("Okonkwo-Smith"), std::string("555-0142"),
                      "1234 Maple Avenue Apt " + std::to_string(n % 97), std::string("Springfield"), std::string("IL"),
                      std::string("62704"), std::string("Ring twice, leave at the door \u2615"), std::string("Register 2"),
                      std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF")});
  }
  return r;
}

struct Bench {
  std::unique_ptr<MssqlStandIn> server;
  std::filesystem::path dir;
  MssqlSessionSettings settings;
  std::string problem;

  Bench() {
    if (Status prepared = prepare_mssql_driver(); !prepared) {
      problem = prepared.error().chain();
      return;
    }
    dir = std::filesystem::temp_directory_path() / ("monitor-mssql-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto ca = TestCertificateAuthority::create("Monitor bench CA");
    MssqlStandIn::Options o;
    o.certificate = ca->issue({"localhost"}).value();
    auto started = MssqlStandIn::start(o);
    if (!started) {
      problem = started.error().chain();
      return;
    }
    server = std::move(*started);
    Reply reply = Reply::rows(wide_result());
    server->answer(std::string(kQuery) + "\n", reply);  // tsql ends each line it sends
    server->answer(kQuery, std::move(reply));
    (void)ca->write_certificate(dir / "ca.pem");
    settings.host = "localhost";
    settings.port = server->port();
    settings.database = "POS";
    settings.user = "monitor";
    settings.password = "test-only";
    settings.trusted_roots_file = (dir / "ca.pem").string();
    // tsql reads the same section from a file of its own.
    std::ofstream(dir / "freetds.conf") << freetds_configuration(settings).value();
    std::ofstream(dir / "query.sql") << kQuery << "\ngo\nexit\n";
  }
  ~Bench() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_SessionReadsRows(benchmark::State& state) {
  Bench& b = bench();
  if (!b.problem.empty()) return state.SkipWithError(b.problem.c_str());
  std::size_t rows = 0, bytes = 0;
  for (auto _ : state) {
    auto session = open_mssql_session(b.settings);
    if (!session) return state.SkipWithError(session.error().chain().c_str());
    auto result = query_mssql(**session, kQuery, {});
    if (!result) return state.SkipWithError(result.error().chain().c_str());
    MssqlRow row;
    for (;;) {
      auto more = (*result)->next(row);
      if (!more) return state.SkipWithError(more.error().chain().c_str());
      if (!*more) break;
      ++rows;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (const auto* text = std::get_if<std::string>(&row.cells[i])) bytes += text->size();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void BM_TsqlReadsRows(benchmark::State& state) {
  Bench& b = bench();
  if (!b.problem.empty()) return state.SkipWithError(b.problem.c_str());
  const std::string command = "FREETDSCONF=" + (b.dir / "freetds.conf").string() + " tsql -S " +
                              std::string(kFreeTdsSection) + " -U monitor -P test-only -D POS -o q < " +
                              (b.dir / "query.sql").string() + " > /dev/null";
  std::size_t rows = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("tsql failed");
    rows += kRows;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
}

BENCHMARK(BM_SessionReadsRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TsqlReadsRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
