#include "diagnostics/error_log.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/debug_history.h"
#include "diagnostics_env.h"

namespace monitor {
namespace {

using testing::repeat;

constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
const std::string kStamp = "[2024-11-05 23:42:07 +00:00] ";

std::vector<std::string> split(const std::string& text, std::string_view sep) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(sep, pos);
    parts.push_back(text.substr(pos, at - pos));
    if (at == std::string::npos) return parts;
    pos = at + sep.size();
  }
}

class ErrorLogTest : public ::testing::Test {
 protected:
  testing::DiagnosticsEnv env_;
  testing::FakeClock clock_{testing::fixed_instant()};
  std::string echoed_;
  DebugHistory history_{clock_};
  ErrorLog log_{clock_, &history_, [this](std::string_view s) { echoed_ += s; }};
};

TEST_F(ErrorLogTest, EmptyLogHasGenerationZeroAndItsNotice) {
  auto snap = log_.snapshot(kAll);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->generation, 0u);
  EXPECT_EQ(snap->text,
            "No errors recorded during this session.\r\n\r\nErrors are kept in memory and cleared when Monitor exits.");
  EXPECT_FALSE(log_.snapshot(0));
}

TEST_F(ErrorLogTest, KeepsTheLatest500AndCountsEveryEntry) {
  for (int i = 1; i <= 501; ++i) log_.record("e" + std::to_string(i));
  EXPECT_FALSE(log_.snapshot(501));
  auto snap = log_.snapshot(500);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->generation, 501u);
  auto entries = split(snap->text, "\r\n\r\n");
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front(), kStamp + "ERROR: e2");
  EXPECT_EQ(entries.back(), kStamp + "ERROR: e501");
}

TEST_F(ErrorLogTest, EchoesEachEntryWithOneLineFeed) {
  log_.record("first\nline");
  log_.record("second");
  EXPECT_EQ(echoed_, kStamp + "ERROR: first\r\nline\n" + kStamp + "ERROR: second\n");
}

TEST_F(ErrorLogTest, FailingEchoKeepsTheEntry) {
  ErrorLog log(clock_, nullptr, [](std::string_view) { throw std::runtime_error("no console"); });
  log.record("kept");
  EXPECT_EQ(log.snapshot(kAll)->text, kStamp + "ERROR: kept");
}

TEST_F(ErrorLogTest, PasswordsNeverShowInTheLogOrOnStandardError) {
  env::ScopedOverride pw("MSSQL_PASSWORD", "Hunter2!pw");
  log_.record("login failed with Hunter2!pw (Hunter2%21pw)");
  const std::string expected = kStamp + "ERROR: login failed with [REDACTED] ([REDACTED])";
  EXPECT_EQ(log_.snapshot(kAll)->text, expected);
  EXPECT_EQ(echoed_, expected + "\n");
}

TEST_F(ErrorLogTest, PasswordAcrossTheCutLeavesNoPrefix) {
  const std::string password = "ABCDEFGHIJKLMNO";  // 15 characters
  env::ScopedOverride pw("MYSQL_PASSWORD", password);
  log_.record(repeat("a", 1990) + password + repeat("b", 10));
  const std::string text = log_.snapshot(kAll)->text;
  EXPECT_EQ(text, kStamp + "ERROR: " + repeat("a", 1990) + "[REDACTED] [truncated]");
  EXPECT_EQ(text.find("ABCDE"), std::string::npos);
}

TEST_F(ErrorLogTest, RedactionCountsBeforeTheCut) {
  // 2005 characters, 15 of them a password, are 2000 after redaction: whole, no mark.
  env::ScopedOverride pw("MYSQL_PASSWORD", "ABCDEFGHIJKLMNO");
  log_.record(repeat("a", 1990) + "ABCDEFGHIJKLMNO");
  EXPECT_EQ(log_.snapshot(kAll)->text, kStamp + "ERROR: " + repeat("a", 1990) + "[REDACTED]");
}

TEST_F(ErrorLogTest, OffersTheUncutMessageToAnOpenDebugSession) {
  log_.record("before the session");
  history_.set_session(true);
  const std::string message = repeat("m", 1990) + "\r\n" + repeat("n", 20);
  log_.record(message);
  // The history gets "[ERROR] " and the message as received, and cuts that itself.
  const std::string tagged = "[ERROR] " + message;
  EXPECT_EQ(history_.snapshot(kAll)->text,
            kStamp + "DEBUG: " + tagged.substr(0, 1998) + "\r\n [truncated]");
  EXPECT_EQ(log_.snapshot(kAll)->generation, 2u);
}

TEST_F(ErrorLogTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 8, kEach = 300;
  history_.set_session(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) log_.record("thread " + std::to_string(t) + " entry " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();

  auto snap = log_.snapshot(kAll);
  EXPECT_EQ(snap->generation, std::uint64_t{kThreads * kEach});
  auto entries = split(snap->text, "\r\n\r\n");
  ASSERT_EQ(entries.size(), 500u);
  auto echo_lines = split(echoed_, "\n");
  ASSERT_EQ(echo_lines.size(), std::size_t{kThreads * kEach + 1});  // last one empty
  // Standard error saw the entries whole and in the order of the log.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(echo_lines[kThreads * kEach - 500 + i], entries[i]);
  }
  EXPECT_EQ(history_.snapshot(kAll)->version, 1u + kThreads * kEach);
}

TEST_F(ErrorLogTest, AStuckEchoHoldsUpOnlyTheThreadThatWrites) {
  // The first echo blocks, as a write to a full pipe would.
  std::promise<void> writing, unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  std::string echoed;
  bool first = true;
  ErrorLog log(clock_, nullptr, [&](std::string_view s) {
    if (std::exchange(first, false)) {
      writing.set_value();
      unblocked.wait();
    }
    echoed += s;
  });
  std::thread stuck([&] { log.record("one"); });
  writing.get_future().wait();

  // Another thread records, and the log is read, while the first is still writing.
  auto other = std::async(std::launch::async, [&] {
    log.record("two");
    return log.snapshot(kAll)->generation;
  });
  const bool returned = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  unblock.set_value();
  stuck.join();
  ASSERT_TRUE(returned) << "recording waited for the stuck echo";
  EXPECT_EQ(other.get(), 2u);
  // The writing thread echoed the second entry too, after the first.
  EXPECT_EQ(echoed, kStamp + "ERROR: one\n" + kStamp + "ERROR: two\n");
}

TEST(ProcessErrorLog, RecordErrorReachesTheProgramsLog) {
  testing::DiagnosticsEnv env;
  const auto before = error_log_snapshot(kAll)->generation;
  record_error("process-wide entry");
  auto snap = error_log_snapshot(before);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->generation, before + 1);
  EXPECT_NE(snap->text.find("ERROR: process-wide entry"), std::string::npos);
}

}  // namespace
}  // namespace monitor
