#include "diagnostics/debug_history.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "diagnostics_env.h"

namespace monitor {
namespace {

constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
const std::string kStamp = "[2024-11-05 23:42:07 +00:00] ";

std::vector<std::string> lines_of(DebugHistory& h) {
  std::vector<std::string> lines;
  auto snap = h.snapshot(kAll);
  if (!snap || snap->text == kDebugHistoryPlaceholder) return lines;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = snap->text.find("\r\n", pos);
    lines.push_back(snap->text.substr(pos, at - pos));
    if (at == std::string::npos) return lines;
    pos = at + 2;
  }
}

class DebugHistoryTest : public ::testing::Test {
 protected:
  testing::DiagnosticsEnv env_;
  testing::FakeClock clock_{testing::fixed_instant()};
  DebugHistory history_{clock_};
};

TEST_F(DebugHistoryTest, WithoutSessionNothingIsBuiltOrCounted) {
  int builds = 0;
  history_.record([&] { ++builds; return std::string("x"); });
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(history_.session_id(), 0u);
  EXPECT_FALSE(history_.snapshot(kAll));
  EXPECT_FALSE(history_.snapshot(0));
  history_.set_session(true);
  // Only the session start moved the version.
  EXPECT_EQ(history_.snapshot(kAll)->version, 1u);
}

TEST_F(DebugHistoryTest, EmptySessionGivesThePlaceholder) {
  history_.set_session(true);
  auto snap = history_.snapshot(kAll);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->text, "Waiting for TCP diagnostics and successful order captures...");
  EXPECT_FALSE(history_.snapshot(snap->version));
}

TEST_F(DebugHistoryTest, SessionSwitching) {
  history_.set_session(true);
  EXPECT_EQ(history_.session_id(), 1u);
  history_.record([] { return "kept"; });
  history_.set_session(true);  // already open: unchanged
  EXPECT_EQ(history_.session_id(), 1u);
  EXPECT_EQ(lines_of(history_), std::vector<std::string>{kStamp + "DEBUG: kept"});
  EXPECT_EQ(history_.snapshot(kAll)->version, 2u);

  history_.set_session(false);
  EXPECT_EQ(history_.session_id(), 0u);
  history_.set_session(false);  // no session: still raises the version
  history_.set_session(true);
  EXPECT_EQ(history_.session_id(), 2u);
  EXPECT_TRUE(lines_of(history_).empty());
  EXPECT_EQ(history_.snapshot(kAll)->version, 5u);
}

TEST_F(DebugHistoryTest, EventOfAnEndedSessionIsDropped) {
  history_.set_session(true);
  const auto first = history_.session_id();
  history_.set_session(false);
  history_.set_session(true);
  int builds = 0;
  history_.record_in_session(first, [&] { ++builds; return std::string("stale"); });
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(lines_of(history_).empty());
}

TEST_F(DebugHistoryTest, ThrowingBuilderDropsOnlyItsEvent) {
  history_.set_session(true);
  history_.record([]() -> std::string { throw std::runtime_error("boom"); });
  history_.record([] { return "after"; });
  EXPECT_EQ(lines_of(history_), std::vector<std::string>{kStamp + "DEBUG: after"});
}

TEST_F(DebugHistoryTest, KeepsTheLatest500Lines) {
  history_.set_session(true);
  for (int i = 1; i <= 501; ++i) history_.record([i] { return "line " + std::to_string(i); });
  auto lines = lines_of(history_);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), kStamp + "DEBUG: line 2");
  EXPECT_EQ(lines.back(), kStamp + "DEBUG: line 501");
  EXPECT_EQ(history_.snapshot(kAll)->version, 502u);
}

TEST_F(DebugHistoryTest, RedactsEveryLine) {
  env::ScopedOverride pw("MYSQL_PASSWORD", "p@ss/wd");
  history_.set_session(true);
  history_.record([] { return "mysql://u:p%40ss%2Fwd@h and p@ss/wd"; });
  EXPECT_EQ(lines_of(history_), std::vector<std::string>{kStamp + "DEBUG: mysql://u:[REDACTED]@h and [REDACTED]"});
}

struct EvictionCase {
  const char* name;
  int priority_lines;        // the oldest this many of 500 lines are priority lines
  std::string new_event;     // the 501st event
  int removed;               // 1-based number of the line that makes room
};

inline void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class PriorityEviction : public ::testing::TestWithParam<EvictionCase> {
 protected:
  testing::DiagnosticsEnv env_;
  testing::FakeClock clock_{testing::fixed_instant()};
  DebugHistory history_{clock_};
};

TEST_P(PriorityEviction, RoutineLinesMakeRoomFirst) {
  const EvictionCase& c = GetParam();
  history_.set_session(true);
  std::vector<std::string> expected;
  for (int i = 1; i <= 500; ++i) {
    std::string msg = (i <= c.priority_lines ? "[SQL SAVE QUEUED] n" : "[TCP FRAME] n") + std::to_string(i);
    history_.record([&] { return msg; });
    if (i != c.removed) expected.push_back(kStamp + "DEBUG: " + msg);
  }
  history_.record([&] { return c.new_event; });
  expected.push_back(kStamp + "DEBUG: " + c.new_event);
  EXPECT_EQ(lines_of(history_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PriorityEviction,
    ::testing::Values(
        EvictionCase{"ten_priority_then_routine", 10, "[CAPTURE] Monitoring stopped", 11},
        EvictionCase{"all_priority_routine_arrives", 500, "[TCP FRAME] new", 1},
        EvictionCase{"all_priority_priority_arrives", 500, "[ERROR] new", 1},
        EvictionCase{"no_priority", 0, "[ERROR] new", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugHistoryTest, QuotedTagMakesAPriorityLine) {
  EXPECT_TRUE(is_priority_event("[TCP FRAME] relay said \"[SQL ORDER CAPTURED] x\""));
  EXPECT_TRUE(is_priority_event("[X] [SQL SAVE ATTEMPT]"));
  EXPECT_FALSE(is_priority_event("[error] lower case"));
  EXPECT_FALSE(is_priority_event("[TCP ORDER NOT DETECTED] a"));

  history_.set_session(true);
  history_.record([] { return "[TCP FRAME] quoting [PRINTER ORDER CAPTURED]"; });
  for (int i = 0; i < 499; ++i) history_.record([] { return "[TCP FRAME] routine"; });
  history_.record([] { return "[TCP FRAME] last"; });
  auto lines = lines_of(history_);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), kStamp + "DEBUG: [TCP FRAME] quoting [PRINTER ORDER CAPTURED]");
}

// Writers race the session switches: a line must only ever appear in the session it was raised in.
TEST_F(DebugHistoryTest, SessionSwitchingUnderConcurrentWriters) {
  constexpr int kWriters = 8;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      while (!stop.load()) {
        const std::uint64_t seen = history_.session_id();
        if (w % 2 == 0) {
          history_.record_in_session(seen, [&] { return "raised=" + std::to_string(seen) + ";"; });
        } else {
          history_.record([&] { return "raised=" + std::to_string(history_.session_id()) + ";"; });
        }
      }
    });
  }
  int checked = 0;
  for (std::uint64_t session = 1; session <= 200; ++session) {
    history_.set_session(true);
    ASSERT_EQ(history_.session_id(), session);
    std::vector<std::string> lines;
    for (int spin = 0; spin < 100000 && lines.size() < 5; ++spin) lines = lines_of(history_);
    const std::string mark = "raised=" + std::to_string(session) + ";";
    for (const auto& line : lines) {
      ASSERT_NE(line.find(mark), std::string::npos) << line;
      ++checked;
    }
    history_.set_session(false);
    EXPECT_FALSE(history_.snapshot(kAll));
  }
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_GT(checked, 0);
}

TEST(ProcessDebugHistory, GateFollowsTheProgramsSession) {
  testing::DiagnosticsEnv env;
  int builds = 0;
  record_debug_event([&] { ++builds; return std::string("closed"); });
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(debug_session_active(), 0u);
  set_debug_session(true);
  EXPECT_NE(debug_session_active(), 0u);
  record_debug_event([&] { ++builds; return std::string("[CAPTURE] Monitoring stopped"); });
  EXPECT_EQ(builds, 1);
  auto snap = debug_history_snapshot(kAll);
  ASSERT_TRUE(snap);
  EXPECT_NE(snap->text.find("DEBUG: [CAPTURE] Monitoring stopped"), std::string::npos);
  set_debug_session(false);
  EXPECT_EQ(debug_session_active(), 0u);
}

}  // namespace
}  // namespace monitor
