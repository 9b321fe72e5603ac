#include "diagnostics/redact.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <optional>

#include "support/env/scoped_override.h"

namespace monitor {
namespace {

struct RedactCase {
  const char* name;
  std::optional<std::string> mysql_password;
  std::optional<std::string> mssql_password;
  std::string text;
  std::string redacted;
};

inline void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class Redact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redact, HidesBothPasswordSettings) {
  const RedactCase& c = GetParam();
  env::ScopedOverride mysql("MYSQL_PASSWORD", c.mysql_password);
  env::ScopedOverride mssql("MSSQL_PASSWORD", c.mssql_password);
  EXPECT_EQ(redact_secrets(c.text), c.redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Redact,
    ::testing::Values(
        RedactCase{"raw_and_encoded", "p@ss/wd", std::nullopt,
                   "url mysql://u:p%40ss%2Fwd@h/db said p@ss/wd",
                   "url mysql://u:[REDACTED]@h/db said [REDACTED]"},
        RedactCase{"non_ascii_encoded", "caf\xC3\xA9", std::nullopt, "x caf%C3%A9 caf\xC3\xA9",
                   "x [REDACTED] [REDACTED]"},
        RedactCase{"every_occurrence_no_overlap", "aa", std::nullopt, "aaaaa", "[REDACTED][REDACTED]a"},
        RedactCase{"empty_mssql_changes_nothing", std::nullopt, "", "nothing to hide", "nothing to hide"},
        RedactCase{"both_settings", "one", "two", "one two three", "[REDACTED] [REDACTED] three"},
        // One password inside the other: no fragment of the longer one is left.
        RedactCase{"mysql_is_prefix_of_mssql", "Secret", "Secret!sa", "login Secret!sa and Secret",
                   "login [REDACTED] and [REDACTED]"},
        RedactCase{"mssql_inside_mysql", "xx-Secret-xx", "Secret", "a xx-Secret-xx b Secret c",
                   "a [REDACTED] b [REDACTED] c"},
        RedactCase{"encoded_longer_than_raw_of_other", "a b", "a", "a%20b a b a",
                   "[REDACTED] [REDACTED] [REDACTED]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedactEnv, PasswordThatIsNotUtf8IsSkippedButTheOtherStillApplies) {
  env::ScopedOverride mysql("MYSQL_PASSWORD", "visible");
  env::ScopedOverride mssql("MSSQL_PASSWORD", "hidden");
  ASSERT_EQ(::setenv("MYSQL_PASSWORD", "bad\xFF", 1), 0);
  EXPECT_EQ(redact_secrets("bad\xFF hidden"), "bad\xFF [REDACTED]");
}

}  // namespace
}  // namespace monitor
