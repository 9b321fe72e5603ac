#include "diagnostics/debug_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "diagnostics_env.h"

namespace monitor {
namespace {

namespace ev = debug_events;

std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(DIAGNOSTICS_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DebugExportTest : public ::testing::Test {
 protected:
  testing::DiagnosticsEnv env_;
  testing::FakeClock clock_{testing::fixed_instant()};
  DebugHistory history_{clock_};
  ErrorLog log_{clock_, &history_, nullptr};

  std::optional<std::string> build() { return build_debug_export(history_, log_, clock_); }
};

TEST_F(DebugExportTest, MatchesTheGoldenText) {
  env::ScopedOverride tz("TZ", testing::kEasternTz);
  env::ScopedOverride computer("COMPUTERNAME", "POS-FRONT-01");
  env::ScopedOverride pw("MSSQL_PASSWORD", "Zr7#pw");
  const auto tick = [&] { clock_.advance(std::chrono::seconds{1}); };

  history_.set_session(true);
  history_.record([] { return std::string(ev::kDebugSession); });
  tick();
  history_.record([] { return std::string(ev::kTcpScope); });
  tick();
  history_.record([] { return ev::database_targets("127.0.0.1:3306/delivery_monitor", "POS-SQL", "Pos"); });
  tick();
  log_.record("Database monitor failed: Login failed for user 'sa' (password Zr7#pw)");
  tick();
  history_.record([] { return std::string("[TCP FRAME] note: caf\xC3\xA9\nsecond line"); });
  tick();
  log_.record("line one\rline two");
  tick();

  auto text = build();
  ASSERT_TRUE(text);
  EXPECT_TRUE(is_valid_utf8(*text));
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\n') {
      ASSERT_TRUE(i > 0 && (*text)[i - 1] == '\r') << "bare LF at byte " << i;
    }
  }
  EXPECT_EQ(*text, read_golden("debug_export.txt"));
}

TEST_F(DebugExportTest, NothingWithoutADebugSession) {
  log_.record("an error");
  EXPECT_FALSE(build());
  history_.set_session(true);
  history_.set_session(false);
  EXPECT_FALSE(build());
}

TEST_F(DebugExportTest, FreshSessionAndEmptyLogShowTheirPlaceholders) {
  history_.set_session(true);
  auto text = build();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("=== TCP DIAGNOSTICS AND CAPTURE RESULTS ===\r\n"
                       "Waiting for TCP diagnostics and successful order captures...\r\n\r\n"),
            std::string::npos);
  const std::string tail =
      "=== ERROR HISTORY (CURRENT APP SESSION) ===\r\n"
      "No errors recorded during this session.\r\n\r\n"
      "Errors are kept in memory and cleared when Monitor exits.\r\n";
  ASSERT_GE(text->size(), tail.size());
  EXPECT_EQ(text->substr(text->size() - tail.size()), tail);
}

TEST_F(DebugExportTest, ComputerName) {
  history_.set_session(true);
  EXPECT_NE(build()->find("\r\nComputer: (unknown)\r\n"), std::string::npos);
  env::ScopedOverride empty("COMPUTERNAME", "");
  EXPECT_NE(build()->find("\r\nComputer: \r\n"), std::string::npos);
}

TEST_F(DebugExportTest, RedactsTheWholeTextWithTheCurrentPasswords) {
  // Recorded before the password setting held this value: only the export can hide it.
  log_.record("connect as late-secret failed");
  history_.set_session(true);
  env::ScopedOverride pw("MYSQL_PASSWORD", "late-secret");
  auto text = build();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("late-secret"), std::string::npos);
  EXPECT_NE(text->find("ERROR: connect as [REDACTED] failed"), std::string::npos);
}

}  // namespace
}  // namespace monitor
