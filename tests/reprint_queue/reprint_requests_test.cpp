// Reprint requests against the real MariaDB, with a TCP listener standing in for the printer.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <thread>

#include "reprint_queue/raw_print.h"
#include "reprint_queue/reprint_requests.h"
#include "reprint_queue/reprint_worker.h"
#include "reprint_test_support.h"
#include "support/clock/fake_clock.h"
#include "support/printer/printer_listener.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

class ReprintRequests : public testing::ReprintDatabaseTest {
 protected:
  testing::PrinterListener printer;
  testing::FakeClock clock{std::chrono::system_clock::now()};  // today, as the rows are
  OwnPrintConnections own;

  Result<ReprintStep> step(const ReprintQueueConfig& c) { return process_next_reprint(c, clock, own); }
  static std::string yesterday() {
    return format_business_day(eastern_today(std::chrono::system_clock::now() - std::chrono::hours(24)));
  }
};

TEST_F(ReprintRequests, ServesTheOldestRequestOfTodaysUndamagedCapturesOfItsPrinters) {
  ASSERT_TRUE(printer.ok());
  const ReprintQueueConfig c = config(printer.port());
  insert_capture("a", "job-a");
  insert_capture("b", "job-b");
  insert_capture("yesterday", "old", yesterday());
  insert_capture("other-printer", "theirs", today(), "10.9.9.9");
  insert_capture("conflicting", "x", today(), testing::kPrinterIp, 1, 0);
  insert_capture("missing", "y", today(), testing::kPrinterIp, 0, 3);
  const auto r1 = insert_request("b", "2025-01-01 10:00:00");
  const auto r2 = insert_request("a", "2025-01-01 10:00:00");  // the same time: after r1 by id
  const auto r0 = insert_request("a", "2025-01-01 09:00:00");  // earlier, though inserted last
  std::vector<std::uint64_t> waiting;
  for (const char* capture : {"yesterday", "other-printer", "conflicting", "missing", "never-published"})
    waiting.push_back(insert_request(capture, "2024-01-01 00:00:00"));

  for (int i = 0; i < 3; ++i) {
    auto done = step(c);
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(*done, ReprintStep::handled);
  }
  auto idle = step(c);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(*idle, ReprintStep::none_pending);

  ASSERT_TRUE(printer.wait_for_jobs(3));
  EXPECT_EQ(printer.jobs(), (std::vector<std::string>{"job-a", "job-b", "job-a"}));
  for (auto id : {r0, r1, r2}) {
    const auto r = request(id);
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.error_message, "");
    EXPECT_EQ(r.claimed_by, "test-monitor");
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(r.sent, 5);
  }
  for (auto id : waiting) {
    EXPECT_EQ(request(id).status, "pending");
    EXPECT_EQ(request(id).attempts, 0);
  }
}

TEST_F(ReprintRequests, PrintsOnlyBytesThatMatchTheirDigestAndWholeOverrides) {
  ASSERT_TRUE(printer.ok());
  const ReprintQueueConfig c = config(printer.port());
  insert_capture("job", "captured bytes");
  insert_capture("empty", "");
  insert_capture("altered", "original");
  ASSERT_TRUE(conn().execute("UPDATE printer_capture_jobs SET raw_job = 'tampered' WHERE capture_id = 'altered'").ok());
  const std::string replacement = "override bytes";
  auto upper = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  struct Case {
    const char* name;
    std::uint64_t id;
    std::string status, error;
  };
  const Case cases[] = {
      {"whole override", insert_request("job", "2000-01-01 00:00:01", SqlValue::bytes(replacement), sha256_hex(replacement)),
       "completed", ""},
      {"override bytes alone", insert_request("job", "2000-01-01 00:00:02", SqlValue::bytes(replacement)), "failed",
       "Reprint payload override is incomplete."},
      {"override digest alone", insert_request("job", "2000-01-01 00:00:03", SqlValue::null(), sha256_hex(replacement)),
       "failed", "Reprint payload override is incomplete."},
      {"upper-case digest", insert_request("job", "2000-01-01 00:00:04", SqlValue::bytes(replacement),
                                           upper(sha256_hex(replacement))),
       "failed", "Captured printer bytes failed their SHA-256 check."},
      {"altered capture", insert_request("altered", "2000-01-01 00:00:05"), "failed",
       "Captured printer bytes failed their SHA-256 check."},
      {"empty job", insert_request("empty", "2000-01-01 00:00:06"), "failed", "printer job is empty"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) ASSERT_TRUE(step(c).ok());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = request(k.id);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.error_message, k.error);
    EXPECT_EQ(r.attempts, 1);  // claimed whatever the payload
  }
  ASSERT_TRUE(printer.wait_for_jobs(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(printer.jobs(), std::vector<std::string>{replacement});
}

TEST_F(ReprintRequests, ARefusingPrinterGetsThreeAttemptsAndTheRequestFails) {
  std::uint16_t closed_port = 0;
  {
    testing::PrinterListener gone;
    closed_port = gone.port();
  }
  const ReprintQueueConfig c = config(closed_port);
  insert_capture("job", "bytes");
  const auto id = insert_request("job");
  testing::LogWatch log;
  ASSERT_TRUE(step(c).ok());
  const std::string failure = "could not connect to the Rongta printer after 3 attempts: Connection refused (os error 111)";
  EXPECT_EQ(request(id).status, "failed");
  EXPECT_EQ(request(id).error_message, failure);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{400ms, 400ms}));
  EXPECT_EQ(log.count("[PRINTER-QUEUE] Reprint request " + std::to_string(id) + " failed: " + failure), 1u);
}

TEST(StoredReprintError, KeepsTheFirstNineHundredCharactersWhole) {
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 901; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  EXPECT_EQ(stored_reprint_error(std::string(900, 'x')), std::string(900, 'x'));
  EXPECT_EQ(stored_reprint_error(std::string(901, 'x')), std::string(900, 'x'));
  EXPECT_EQ(stored_reprint_error(accents), accents.substr(0, 1800));
  EXPECT_EQ(stored_reprint_error("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

// Two workers on one table, each with its own monitor id, print every request exactly once.
TEST_F(ReprintRequests, TwoWorkersPrintEachOfFiftyRequestsExactlyOnce) {
  ASSERT_TRUE(printer.ok());
  std::set<std::string> expected;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 50; ++i) {
    const std::string job = "job number " + std::to_string(i);
    insert_capture("capture-" + std::to_string(i), job);
    ids.push_back(insert_request("capture-" + std::to_string(i)));
    expected.insert(job);
  }
  const ReprintQueueConfig first = config(printer.port(), testing::kPrinterIp, "monitor-one");
  const ReprintQueueConfig second = config(printer.port(), testing::kPrinterIp, "monitor-two");
  testing::TempFolder no_archive("reprint-two-workers");
  std::atomic<bool> stop{false};
  auto worker = [&](const ReprintQueueConfig& c) {
    run_reprint_worker(c, stop, no_archive.path(), system_clock(), own);
  };
  std::thread one(worker, std::cref(first)), two(worker, std::cref(second));
  const bool all = printer.wait_for_jobs(50, 30000);
  for (int i = 0; i < 200 && count("SELECT COUNT(*) FROM printer_reprint_requests WHERE status <> 'completed'") != 0; ++i)
    std::this_thread::sleep_for(10ms);
  stop = true;
  one.join();
  two.join();
  ASSERT_TRUE(all);
  const auto jobs = printer.jobs();
  EXPECT_EQ(jobs.size(), 50u);
  EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()), expected);
  EXPECT_EQ(count("SELECT COUNT(*) FROM printer_reprint_requests WHERE status = 'completed' AND attempt_count = 1"), 50);
  EXPECT_EQ(count("SELECT COUNT(*) FROM printer_reprint_requests WHERE claimed_by IN ('monitor-one', 'monitor-two')"),
            50);
}

}  // namespace
}  // namespace monitor
