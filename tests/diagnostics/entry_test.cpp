// The shape of error-log entries and debug lines: cut, NUL and line-end normalisation.
#include <gtest/gtest.h>

#include <ostream>

#include <limits>

#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "diagnostics_env.h"

namespace monitor {
namespace {

using testing::repeat;

constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
const std::string kStamp = "[2024-11-05 23:42:07 +00:00] ";

struct EntryCase {
  const char* name;
  std::string message;
  std::string stored;  // the message part of the entry
};

// Keeps CTest's test names short: a case prints as its name.
inline void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

std::vector<EntryCase> entry_cases() {
  const std::string e = "\xC3\xA9";       // é, 2 bytes
  const std::string han = "\xE6\xBC\xA2";  // 漢, 3 bytes
  return {
      {"empty", "", ""},
      {"exactly_2000", repeat("x", 2000), repeat("x", 2000)},
      {"2001_is_cut", repeat("x", 2001), repeat("x", 2000) + " [truncated]"},
      {"2000_three_byte_chars_stay_whole", repeat(han, 2000), repeat(han, 2000)},
      {"2001_two_byte_chars_cut_on_a_char", repeat(e, 2001), repeat(e, 2000) + " [truncated]"},
      {"cut_counts_before_line_ends_change", repeat("\r\n", 1000) + "z",
       repeat("\r\n", 1000) + " [truncated]"},
      {"cut_between_cr_and_lf", repeat("x", 1999) + "\r\ny", repeat("x", 1999) + "\r\n [truncated]"},
      {"cr_lf_nul_mix", std::string("a\r\nb\rc\0\nd", 9), "a\r\nb\r\nc?\r\nd"},
      {"lone_lf_and_trailing_cr", "x\ny\r", "x\r\ny\r\n"},
      {"cr_cr_lf", "p\r\r\nq", "p\r\n\r\nq"},
      {"invalid_utf8_is_decoded", "ok\xFFok", "ok\xEF\xBF\xBDok"},
  };
}

class EntryShape : public ::testing::TestWithParam<EntryCase> {
 protected:
  testing::DiagnosticsEnv env_;
  testing::FakeClock clock_{testing::fixed_instant()};
};

TEST_P(EntryShape, ErrorLogEntry) {
  ErrorLog log(clock_, nullptr, nullptr);
  log.record(GetParam().message);
  auto snap = log.snapshot(kAll);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->text, kStamp + "ERROR: " + GetParam().stored);
}

TEST_P(EntryShape, DebugLine) {
  DebugHistory history(clock_);
  history.set_session(true);
  history.record([&] { return GetParam().message; });
  auto snap = history.snapshot(kAll);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->text, kStamp + "DEBUG: " + GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryShape, ::testing::ValuesIn(entry_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace monitor
