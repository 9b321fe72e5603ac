#include "db/mssql_query.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

struct GuardCase {
  const char* name;
  const char* sql;
  const char* refusal;  // empty: accepted
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, Verdict) {
  const GuardCase& c = GetParam();
  const Status verdict = guard_mssql_query(c.sql);
  if (std::string(c.refusal).empty()) {
    EXPECT_TRUE(verdict.ok()) << verdict.error().chain();
  } else {
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(verdict.error().chain(), c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Guard,
    ::testing::Values(
        GuardCase{"LowerCaseWithSpaces", "  select top 1 orderNumber from dbo.OrderSummary  ", ""},
        GuardCase{"With", "WITH x AS (SELECT 1 AS n) SELECT n FROM x", ""},
        GuardCase{"Compound", "SELECT 1; SELECT 2", "refused a compound or commented MSSQL query"},
        GuardCase{"LineComment", "SELECT 1 -- note", "refused a compound or commented MSSQL query"},
        GuardCase{"BlockComment", "SELECT /* note */ 1", "refused a compound or commented MSSQL query"},
        GuardCase{"Exec", "EXEC dbo.GetOrders", "refused a non-SELECT MSSQL statement"},
        GuardCase{"Into", "SELECT * INTO #t FROM dbo.OrderSummary", "refused MSSQL query containing forbidden token INTO"},
        GuardCase{"SettingsIsOneToken", "SELECT settings FROM t", ""},
        GuardCase{"BracketsSeparate", "SELECT [SET] FROM t", "refused MSSQL query containing forbidden token SET"},
        GuardCase{"QuotesSeparate", "SELECT 'set' AS x", "refused MSSQL query containing forbidden token SET"},
        GuardCase{"Version", "SELECT @@VERSION", ""},
        GuardCase{"WhiteSpaceOnly", " \t\n\u00a0\u3000", "refused an empty MSSQL query"},
        GuardCase{"PunctuationOnly", "(),.", "refused a non-SELECT MSSQL statement"},
        GuardCase{"NonAsciiLettersSeparate", "SELECT x\u00e9update FROM t", "refused MSSQL query containing forbidden token UPDATE"},
        GuardCase{"FirstForbiddenTokenNamed", "SELECT a FROM t WHERE delete = drop", "refused MSSQL query containing forbidden token DELETE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SqlIdentifierTokens, SplitsAtEveryOtherCharacter) {
  EXPECT_EQ(sql_identifier_tokens("select os.[order_Number],@P1 FROM x9"),
            (std::vector<std::string>{"SELECT", "OS", "ORDER_NUMBER", "P1", "FROM", "X9"}));
  EXPECT_TRUE(sql_identifier_tokens("  ;'[]  ").empty());
}

class CannedSession : public MssqlSession {
 public:
  int sent = 0;
  Result<std::unique_ptr<MssqlRows>> execute(std::string_view, std::span<const MssqlParam>) override {
    ++sent;
    return Error("connection reset");
  }
};

TEST(QueryMssql, RefusalIsReturnedUnchangedAndNothingIsSent) {
  CannedSession session;
  auto refused = query_mssql(session, "DELETE FROM t", {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "refused a non-SELECT MSSQL statement");
  EXPECT_EQ(session.sent, 0);

  auto failed = query_mssql(session, "SELECT 1", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "MSSQL query failed: connection reset");
  EXPECT_EQ(session.sent, 1);
}

TEST(MssqlRowReading, ConvertsByPositionAndRefusesWhatDoesNotFit) {
  MssqlRow row;
  row.cells = {MssqlCell{}, MssqlCell{std::int64_t{5000000000}}, MssqlCell{2.5}, MssqlCell{std::string(" 42 ")},
               MssqlCell{std::string("abc")}};
  EXPECT_FALSE(row.get_int32(0).value().has_value());
  EXPECT_EQ(row.get_int64(1).value(), 5000000000);
  EXPECT_FALSE(row.get_int32(1).ok());
  EXPECT_FALSE(row.get_int64(2).ok());
  EXPECT_EQ(row.get_double(2).value(), 2.5);
  EXPECT_EQ(row.get_int32(3).value(), 42);
  EXPECT_EQ(row.get_text(2).value(), "2.5");
  EXPECT_EQ(row.get_text(1).value(), "5000000000");
  EXPECT_FALSE(row.get_double(4).ok());
  auto past = row.get_text(5);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().chain(), "column 5: the row has only 5 columns");
}

}  // namespace
}  // namespace monitor
