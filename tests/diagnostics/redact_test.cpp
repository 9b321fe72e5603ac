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

// Clears the URL settings, which may carry passwords of their own.
class WithoutUrlSettings {
 protected:
  env::ScopedOverride urls_[4] = {{std::string(kUrlSettings[0]), std::nullopt},
                                  {std::string(kUrlSettings[1]), std::nullopt},
                                  {std::string(kUrlSettings[2]), std::nullopt},
                                  {std::string(kUrlSettings[3]), std::nullopt}};
};

class Redact : public ::testing::TestWithParam<RedactCase>, protected WithoutUrlSettings {};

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

class RedactUrls : public ::testing::Test, protected WithoutUrlSettings {
 protected:
  env::ScopedOverride mysql_{"MYSQL_PASSWORD", std::nullopt};
  env::ScopedOverride mssql_{"MSSQL_PASSWORD", std::nullopt};
};

TEST_F(RedactUrls, PasswordOfEveryUrlSettingIsHiddenAsWrittenDecodedAndEncoded) {
  env::ScopedOverride orders("ZARN_ORDERS_DATABASE_URL", "mysql://app:s%40fe%2fpw@db/zarn_orders");
  env::ScopedOverride legacy("PCAP_MYSQL_URL", "mysql://u:Pcap-Secret@db:0/bad-port");  // does not parse
  env::ScopedOverride reprint("REPRINT_QUEUE_DATABASE_URL", "mysql://reprint@db/zarn_orders");  // no password
  EXPECT_EQ(redact_secrets("a s@fe/pw b s%40fe%2fpw c s%40fe%2Fpw d Pcap-Secret e reprint"),
            "a [REDACTED] b [REDACTED] c [REDACTED] d [REDACTED] e reprint");
}

TEST(RedactEnv, PasswordThatIsNotUtf8IsSkippedButTheOtherStillApplies) {
  env::ScopedOverride mysql("MYSQL_PASSWORD", "visible");
  env::ScopedOverride mssql("MSSQL_PASSWORD", "hidden");
  // A lone surrogate: not valid UTF-8 on Linux, not valid UTF-16 in the Windows environment.
  ASSERT_TRUE(env::set("MYSQL_PASSWORD", "bad\xED\xA0\x80").ok());
  EXPECT_EQ(redact_secrets("bad\xED\xA0\x80 hidden"), "bad\xED\xA0\x80 [REDACTED]");
}

}  // namespace
}  // namespace monitor
