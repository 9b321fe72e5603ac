// The reprint worker: its configuration, the order of one pass, the day change and the logging
// of repeated failures; on the real MariaDB with a listener standing in for the printer.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/env.h"
#include "support/env/scoped_override.h"
#include "diagnostics/debug_history.h"
#include "reprint_queue/repeated_message.h"
#include "reprint_queue/reprint_worker.h"
#include "reprint_test_support.h"
#include "support/printer/printer_listener.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::LogWatch;
using testing::SteppedClock;

using testing::archive_job;

class ReprintWorker : public testing::ReprintDatabaseTest {
 protected:
  testing::PrinterListener printer;
  testing::TempFolder root{"reprint-worker"};
  std::atomic<bool> stop{false};
  OwnPrintConnections own;

  // Runs the loop until its `sleeps`-th sleep.
  void run_until_sleep(const ReprintQueueConfig& c, SteppedClock& clock, int sleeps = 1,
                       std::function<void(int)> on_sleep = {}) {
    int seen = 0;
    clock.after_sleep = [&](Clock::Duration) {
      ++seen;
      if (on_sleep) on_sleep(seen);
      if (seen >= sleeps) stop = true;
    };
    run_reprint_worker(c, stop, root.path(), clock, own);
  }
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto result = conn().query(sql);
    EXPECT_TRUE(result.ok()) << (result ? "" : result.error().chain());
    if (result)
      for (const auto& r : result->rows) out.push_back(*r[0].as_text());
    return out;
  }
};

TEST_F(ReprintWorker, TheFirstPassSweepsExpiresAndPublishesBeforeItServesARequest) {
  ASSERT_TRUE(printer.ok());
  SteppedClock clock(std::chrono::system_clock::now());
  const std::string yesterday = format_business_day(eastern_today(clock.utc_now() - 24h));
  insert_capture("old-ours", "old", yesterday);
  insert_capture("old-theirs", "old", yesterday, "10.9.9.9");
  insert_capture("claimed", "c");
  insert_capture("claimed-theirs", "c", today(), "10.9.9.9");
  const auto set_claim = [&](std::uint64_t id, const char* by, const char* age) {
    ASSERT_TRUE(conn().execute(std::string("UPDATE printer_reprint_requests SET status = 'processing', claimed_by = ?, "
                                           "claimed_at_utc = UTC_TIMESTAMP(6) - INTERVAL ") + age + " WHERE request_id = ?",
                               {by, id}).ok());
  };
  const auto stale = insert_request("claimed"), recent = insert_request("claimed"), others = insert_request("claimed"),
             other_printer = insert_request("claimed-theirs");
  set_claim(stale, "test-monitor", "6 MINUTE");
  set_claim(recent, "test-monitor", "1 MINUTE");
  set_claim(others, "another-monitor", "6 MINUTE");
  set_claim(other_printer, "test-monitor", "6 MINUTE");
  const CapturedPrintJob job = archive_job(root.path(), "today's receipt", std::chrono::floor<std::chrono::microseconds>(clock.utc_now()), 3001);
  const auto wanted = insert_request(job.capture_id);

  set_debug_session(true);
  run_until_sleep(config(printer.port()), clock);
  const std::string events = debug_history_snapshot(0)->text;
  set_debug_session(false);

  EXPECT_EQ(request(stale).status, "failed");
  EXPECT_EQ(request(stale).error_message, "Reprint status was not confirmed. Check the printer before retrying.");
  for (auto id : {recent, others, other_printer}) EXPECT_EQ(request(id).status, "processing");
  EXPECT_EQ(rows("SELECT capture_id FROM printer_capture_jobs WHERE capture_id LIKE 'old-%'"),
            std::vector<std::string>{"old-theirs"});
  EXPECT_EQ(request(wanted).status, "completed");
  ASSERT_TRUE(printer.wait_for_jobs(1));
  EXPECT_EQ(printer.jobs(), std::vector<std::string>{"today's receipt"});
  // The handled request is followed at once by the next pass, which found nothing and slept.
  EXPECT_EQ(clock.fake().sleeps(), std::vector<Clock::Duration>{500ms});

  const std::string status = "[PRINTER-QUEUE STATUS] Worker test-monitor; destination 127.0.0.1:" +
                             std::to_string(printer.port()) + "; capture printers 127.0.0.1; 0 archive captures "
                                                              "synchronized today";
  const std::string available = "[PRINTER REPRINT AVAILABLE] Capture " + job.capture_id + "; 15 bytes published";
  const std::string sent = "[PRINTER REPRINT SENT] Request " + std::to_string(wanted) + "; 15 bytes sent to 127.0.0.1:" +
                           std::to_string(printer.port()) + ". Network send succeeded";
  ASSERT_NE(events.find(status), std::string::npos) << events;
  EXPECT_LT(events.find(status), events.find(available));
  EXPECT_LT(events.find(available), events.find(sent));
}

TEST_F(ReprintWorker, AtMidnightTheNewDayIsStartedAndPublishedAtOnce) {
  ASSERT_TRUE(printer.ok());
  using namespace std::chrono;
  const UtcTime before_midnight = sys_days{2025y / 3 / 15} + 3h + 59min + 59s;  // 23:59:59 EDT on the 14th
  SteppedClock clock(before_midnight);
  const CapturedPrintJob late = archive_job(root.path(), "late receipt", before_midnight - 1min, 4001);
  const CapturedPrintJob early = archive_job(root.path(), "early receipt", before_midnight + 2s, 4002);
  ASSERT_EQ(late.archive_day, "2025-03-14");
  ASSERT_EQ(early.archive_day, "2025-03-15");
  std::vector<std::string> on_the_14th;
  run_until_sleep(config(printer.port()), clock, 2, [&](int sleep) {
    if (sleep != 1) return;
    on_the_14th = rows("SELECT capture_id FROM printer_capture_jobs");
    clock.fake().advance(1s);  // midnight passes
  });
  EXPECT_EQ(on_the_14th, std::vector<std::string>{late.capture_id});
  EXPECT_EQ(rows("SELECT capture_id FROM printer_capture_jobs"), std::vector<std::string>{early.capture_id});
}

TEST(RepeatedMessages, OneTextIsLoggedOncePerMinuteAndAlternatingTextsEveryTime) {
  const Clock::Steady t0{std::chrono::hours(1)};
  RepeatedMessageSuppressor suppressor;
  LogWatch log;
  for (int i = 0; i < 13; ++i) log_unless_repeated(suppressor, "reprint database connection failed: down", t0 + i * 5s);
  EXPECT_EQ(log.count("[PRINTER-QUEUE] reprint database connection failed: down"), 2u);  // at 0 and 60 s

  LogWatch alternating;
  for (int i = 0; i < 4; ++i) log_unless_repeated(suppressor, i % 2 ? "first" : "second", t0 + 100s + i * 1s);
  EXPECT_EQ(alternating.count("[PRINTER-QUEUE] first"), 2u);
  EXPECT_EQ(alternating.count("[PRINTER-QUEUE] second"), 2u);

  RecentMessages recent;
  LogWatch damaged;
  for (int i = 0; i < 13; ++i) {
    recent.log("entry one is damaged", t0 + i * 5s);
    recent.log("entry two is damaged", t0 + i * 5s);
  }
  EXPECT_EQ(damaged.count("[PRINTER-QUEUE] entry one is damaged"), 2u);
  EXPECT_EQ(damaged.count("[PRINTER-QUEUE] entry two is damaged"), 2u);
}

// The settings the configuration reads, restored afterwards.
class ReprintSettings : public testing::ReprintDatabaseTest {
 protected:
  env::ScopedOverride printers{"ORDER_REPRINT_CAPTURE_PRINTER_IPS", std::nullopt};
  env::ScopedOverride first_url{"REPRINT_QUEUE_DATABASE_URL", std::nullopt};
  env::ScopedOverride second_url{"ZARN_ORDERS_DATABASE_URL", std::nullopt};
  env::ScopedOverride third_url{"ZARN_ORDERS_MYSQL_URL", std::nullopt};
  env::ScopedOverride monitor_id{"REPRINT_MONITOR_ID", std::nullopt};
  std::string load_error() {
    auto loaded = load_reprint_config("10.1.2.200", 9100);
    return loaded ? std::string() : loaded.error().display();
  }
};

TEST_F(ReprintSettings, ReadsPrintersDatabaseAndIdentity) {
  (void)env::set("ZARN_ORDERS_MYSQL_URL", db().url());
  auto loaded = load_reprint_config("10.1.2.200", 9100);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ(loaded->capture_printer_list, "10.1.2.200");
  EXPECT_EQ(loaded->monitor_id, "lumo-monitor-" + std::to_string(::getpid()));
  EXPECT_EQ(loaded->destination_host, "10.1.2.200");
  EXPECT_EQ(loaded->destination_port, 9100);
  EXPECT_GE(loaded->pool->open_count(), 1u);  // the first connection is opened at once

  (void)env::set("ORDER_REPRINT_CAPTURE_PRINTER_IPS", " 10.1.2.201 ,, 10.1.2.201,fe80::1 ");
  (void)env::set("REPRINT_MONITOR_ID", " till 2 ");
  loaded = load_reprint_config("10.1.2.200", 9100);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->capture_printer_list, "10.1.2.201,fe80::1");
  EXPECT_EQ(loaded->capture_printer_set, (std::set<std::string>{"10.1.2.201", "fe80::1"}));
  EXPECT_EQ(loaded->monitor_id, " till 2 ");
  (void)env::set("REPRINT_MONITOR_ID", "   ");
  EXPECT_EQ(load_reprint_config("10.1.2.200", 9100)->monitor_id, "lumo-monitor-" + std::to_string(::getpid()));

  struct Case {
    std::optional<std::string> printers, first, second;
    std::string error;
  };
  const std::string closed = "mysql://monitor:Hidden-Pa55@127.0.0.1:1/zarn_orders";
  const Case cases[] = {
      {",", std::nullopt, std::nullopt, "ORDER_REPRINT_CAPTURE_PRINTER_IPS must contain at least one IP address"},
      {"10.1.2.201, printer.local", std::nullopt, std::nullopt,
       "ORDER_REPRINT_CAPTURE_PRINTER_IPS contains an invalid IP address: printer.local"},
      {std::nullopt, "", db().url(), "invalid reprint database configuration: "},  // set but empty: not passed over
      {std::nullopt, closed, std::nullopt, "could not create reprint database pool: "},
  };
  (void)env::set("ZARN_ORDERS_MYSQL_URL", db().url());
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"ORDER_REPRINT_CAPTURE_PRINTER_IPS", c.printers},
                               std::pair{"REPRINT_QUEUE_DATABASE_URL", c.first}, std::pair{"ZARN_ORDERS_DATABASE_URL", c.second}}) {
      if (value) {
        (void)env::set(name, *value);
      } else {
        env::unset(name);
      }
    }
    const std::string error = load_error();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(error.find("Hidden-Pa55"), std::string::npos) << error;
  }
  env::unset("ZARN_ORDERS_MYSQL_URL");
  env::unset("REPRINT_QUEUE_DATABASE_URL");
  env::unset("ORDER_REPRINT_CAPTURE_PRINTER_IPS");
  EXPECT_EQ(load_error(), "REPRINT_QUEUE_DATABASE_URL is required for database-backed reprints");
}

TEST_F(ReprintSettings, AFailingConfigurationIsRetriedEveryFiveSecondsAndLoggedOncePerMinute) {
  (void)env::set("REPRINT_QUEUE_DATABASE_URL", "mysql://monitor:Hidden-Pa55@127.0.0.1:1/zarn_orders");
  SteppedClock clock;
  std::atomic<bool> stop{false}, failed{false};
  clock.after_sleep = [&](Clock::Duration elapsed) {
    if (elapsed >= 90s) (void)env::set("REPRINT_QUEUE_DATABASE_URL", "not a url");  // a new failure: logged at once
    if (elapsed >= 125s + 50ms) stop = true;
  };
  LogWatch log;
  reprint_worker_thread("10.1.2.200", "/nonexistent", stop, failed, clock);
  EXPECT_FALSE(failed);
  EXPECT_EQ(log.count("[PRINTER-QUEUE] Reprint connection failed: could not create reprint database pool: "), 2u)
      << log.added();  // at 0 and 60 s
  EXPECT_EQ(log.count("[PRINTER-QUEUE] Reprint connection failed: invalid reprint database configuration: "), 1u);
  EXPECT_EQ(log.count("; retrying in 5 seconds"), 3u);
  EXPECT_EQ(log.added().find("Hidden-Pa55"), std::string::npos);
  // The stop came during a wait: the thread ended within one 100 ms slice.
  EXPECT_LE(clock.elapsed(), 125s + 150ms);
}

}  // namespace
}  // namespace monitor
