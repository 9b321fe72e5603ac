#include "db/mssql_connection_string.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

MssqlSessionSettings sample() {
  MssqlSessionSettings s;
  s.host = "pos-server";
  s.database = "POS";
  s.user = "pos_reader";
  s.password = "p;w=d}x";
  return s;
}

TEST(FreeTdsConnectionString, NamesTheSectionAndBracesEveryCredential) {
  EXPECT_EQ(freetds_connection_string(sample()).value(),
            "DRIVER={FreeTDS};SERVERNAME=monitor-mssql;DATABASE={POS};UID={pos_reader};PWD={p;w=d}x};APP=Monitor;"
            "ApplicationIntent=ReadOnly;");
}

TEST(MicrosoftConnectionString, DoublesClosingBracesAndRequiresEncryption) {
  MssqlSessionSettings s = sample();
  s.password = "a}b};c";
  EXPECT_EQ(microsoft_connection_string(s).value(),
            "Driver={ODBC Driver 18 for SQL Server};Server=tcp:pos-server,1433;DATABASE={POS};UID={pos_reader};"
            "PWD={a}}b}};c};APP=Monitor;ApplicationIntent=ReadOnly;Encrypt=yes;TrustServerCertificate=no;"
            "ConnectRetryCount=0;KeepAlive=30;KeepAliveInterval=1;");
  s.validate_certificate = false;
  EXPECT_NE(microsoft_connection_string(s).value().find(";TrustServerCertificate=yes;"), std::string::npos);
}

TEST(FreeTdsConnectionString, RefusesWhatItCannotQuoteWithoutShowingTheValue) {
  struct Case {
    const char* setting;
    std::string MssqlSessionSettings::*field;
  };
  for (const Case& c : {Case{"MSSQL_PASSWORD", &MssqlSessionSettings::password},
                        Case{"MSSQL_USER", &MssqlSessionSettings::user},
                        Case{"MSSQL_DATABASE", &MssqlSessionSettings::database}}) {
    MssqlSessionSettings s = sample();
    s.*(c.field) = "se};cret";
    auto refused = freetds_connection_string(s);
    ASSERT_FALSE(refused.ok()) << c.setting;
    EXPECT_EQ(refused.error().chain(),
              std::string(c.setting) + " contains \"};\" or a NUL character, which the FreeTDS driver cannot take");
    EXPECT_EQ(refused.error().chain().find("se};cret"), std::string::npos);
  }
  MssqlSessionSettings nul = sample();
  nul.password = std::string("a\0b", 3);
  EXPECT_FALSE(freetds_connection_string(nul).ok());
  EXPECT_FALSE(microsoft_connection_string(nul).ok());
}

TEST(FreeTdsConfiguration, HoldsTheTlsSettingsAndNoSecret) {
  MssqlSessionSettings s = sample();
  const std::string verified = freetds_configuration(s).value();
  EXPECT_EQ(verified,
            "# Monitor's SQL Server session. Written by the program; holds no secret.\n"
            "[global]\n"
            "[monitor-mssql]\n"
            "\thost = pos-server\n"
            "\tport = 1433\n"
            "\ttds version = 7.4\n"
            "\tencryption = require\n"
            "\tread-only intent = yes\n"
            "\tclient charset = UTF-8\n"
            "\tca file = system\n"
            "\tcheck certificate hostname = yes\n");
  EXPECT_EQ(verified.find(s.password), std::string::npos);
  EXPECT_EQ(verified.find(s.user), std::string::npos);

  s.trusted_roots_file = "/tmp/ca.pem";
  EXPECT_NE(freetds_configuration(s).value().find("\tca file = /tmp/ca.pem\n"), std::string::npos);

  s.validate_certificate = false;
  const std::string skipped = freetds_configuration(s).value();
  EXPECT_EQ(skipped.find("ca file"), std::string::npos);  // no CA file: FreeTDS checks nothing
  EXPECT_NE(skipped.find("\tcheck certificate hostname = no\n"), std::string::npos);
  EXPECT_NE(skipped.find("\tencryption = require\n"), std::string::npos);
}

TEST(FreeTdsConfiguration, RefusesAHostThatWouldChangeTheFile) {
  for (const char* host : {"pos\n\tencryption = off", "pos server", "pos#1", "host\\SQLEXPRESS", ""}) {
    MssqlSessionSettings s = sample();
    s.host = host;
    auto refused = freetds_configuration(s);
    ASSERT_FALSE(refused.ok()) << host;
    EXPECT_EQ(refused.error().chain(), "MSSQL_HOST is not a host name or an IP address");
  }
  for (const char* host : {"localhost", "10.0.0.5", "pos-pc.local", "::1", "POS_1"}) {
    MssqlSessionSettings s = sample();
    s.host = host;
    EXPECT_TRUE(freetds_configuration(s).ok()) << host;
  }
}

struct StatementCase {
  const char* name;
  const char* sql;
  std::size_t parameters;
  const char* expected;  // the driver's text, or the refusal
  bool ok;
};

class OdbcStatementText : public ::testing::TestWithParam<StatementCase> {};

TEST_P(OdbcStatementText, RewritesMarkersOnlyOutsideLiterals) {
  const StatementCase& c = GetParam();
  auto text = odbc_statement_text(c.sql, c.parameters);
  if (c.ok) {
    ASSERT_TRUE(text.ok()) << text.error().chain();
    EXPECT_EQ(*text, c.expected);
  } else {
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_EQ(text.error().chain(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OdbcStatementText,
    ::testing::Values(
        StatementCase{"NoParameters", "SELECT 1", 0, "SELECT 1", true},
        StatementCase{"InOrder", "SELECT a FROM t WHERE b = @P1 AND c < @P2", 2, "SELECT a FROM t WHERE b = ? AND c < ?", true},
        StatementCase{"TenAndMore", "SELECT @P1,@P2,@P3,@P4,@P5,@P6,@P7,@P8,@P9,@P10", 10, "SELECT ?,?,?,?,?,?,?,?,?,?", true},
        StatementCase{"InsideLiteralsAndNames", "SELECT '@P1', N'it''s @P1', [@P1], \"@P1\" FROM t WHERE x=@P1", 1,
                      "SELECT '@P1', N'it''s @P1', [@P1], \"@P1\" FROM t WHERE x=?", true},
        StatementCase{"OtherNames", "SELECT @@P1, x@P1, @Px, @P1x, @p1 FROM t", 0, "SELECT @@P1, x@P1, @Px, @P1x, @p1 FROM t", true},
        StatementCase{"QuestionMarkInLiteral", "SELECT 'why?' AS q", 0, "SELECT 'why?' AS q", true},
        StatementCase{"QuestionMarkOutside", "SELECT ? AS q", 0, "the statement holds a \"?\" outside its literals", false},
        StatementCase{"Repeated", "SELECT @P1 WHERE @P1 = 1", 1,
                      "the statement's parameter markers are not @P1 to @Pn, each once and in order", false},
        StatementCase{"OutOfOrder", "SELECT @P2, @P1", 2,
                      "the statement's parameter markers are not @P1 to @Pn, each once and in order", false},
        StatementCase{"TooFewMarkers", "SELECT @P1", 2, "the statement names 1 parameter(s) but 2 were given", false},
        StatementCase{"TooManyMarkers", "SELECT @P1, @P2", 1, "the statement names 2 parameter(s) but 1 were given", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace monitor
