// Statements over the SQL Server session against the TDS stand-in: typed parameters, decoding of
// the column kinds, long statements, bad input and the statement time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "mssql_session_fixture.h"

namespace monitor {
namespace {

using namespace testing::mssql;

TEST_F(MssqlSessionTest, ParametersTravelTypedAndTheTextUnchanged) {
  auto server = start();
  const std::string sql =
      "SELECT n FROM dbo.Menu WHERE id = @P1 AND big = @P2 AND price > @P3 AND label = @P4 AND at >= @P5 AND note = '@P9?'";
  server->answer(sql,
                 {std::int64_t{7}, std::int64_t{5000000000}, 2.5, std::string("Caf\u00e9 \u2615"),
                  DateTimeText{"2024-03-01 04:05:06.1234560"}},
                 Reply::rows(one_int(42)));
  auto session = open(*server);
  ASSERT_TRUE(session);
  auto rows = run(*session, sql,
                  {std::int32_t{7}, std::int64_t{5000000000}, 2.5, std::string("Caf\u00e9 \u2615"),
                   SqlDateTime{2024, 3, 1, 4, 5, 6, 123456}});
  ASSERT_TRUE(rows.ok()) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].get_int32(0).value(), 42);

  const Request request = server->requests().at(0);
  EXPECT_TRUE(request.rpc);
  EXPECT_EQ(request.sql, sql);
  EXPECT_EQ(request.declarations, "@P1 INT,@P2 BIGINT,@P3 FLOAT,@P4 NVARCHAR(6),@P5 DATETIME2");
  std::vector<std::string> types;
  for (const ReceivedParam& p : request.params) types.push_back(p.type_name);
  EXPECT_EQ(types, (std::vector<std::string>{"int", "bigint", "float", "nvarchar", "datetime2"}));
}

TEST_F(MssqlSessionTest, ColumnKindsDecodeIntoCells) {
  auto server = start();
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "\u00e9\u2615\U0001D11E!";  // past the read buffer and one chunk
  const ResultSet kinds{
      {{"bit", ColumnType::kBit}, {"tiny", ColumnType::kTinyInt}, {"small", ColumnType::kSmallInt},
       {"int", ColumnType::kInt}, {"big", ColumnType::kBigInt}, {"real", ColumnType::kReal},
       {"float", ColumnType::kFloat}, {"dec", ColumnType::kDecimal, 10, 2}, {"money", ColumnType::kMoney},
       {"date", ColumnType::kDate}, {"dt", ColumnType::kDateTime}, {"dt2", ColumnType::kDateTime2, 18, 7},
       {"guid", ColumnType::kUniqueIdentifier}, {"vc", ColumnType::kVarChar}, {"nvc", ColumnType::kNVarChar},
       {"max", ColumnType::kNVarCharMax}},
      {{std::int64_t{1}, std::int64_t{255}, std::int64_t{-32768}, std::int64_t{-2147483648LL},
        std::int64_t{9223372036854775807LL}, 1.5, 2.25, std::string("-12345678.90"), std::string("1234.56"),
        std::string("2024-02-29"), std::string("2024-02-29 23:59:59.997"), std::string("2024-02-29 23:59:59.1234567"),
        std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"), std::string("Caf\u00e9"),
        std::string("\u00dcn\u00efc\u00f8d\u00e9 \u2615 \U0001D11E"), long_text},
       std::vector<Cell>(16)}};
  server->answer("SELECT * FROM dbo.Kinds", Reply::rows(kinds));
  auto session = open(*server);
  ASSERT_TRUE(session);
  auto rows = run(*session, "SELECT * FROM dbo.Kinds");
  ASSERT_TRUE(rows.ok()) << rows.error().chain();
  ASSERT_EQ(rows->size(), 2u);

  const std::vector<MssqlCell> expected = {
      std::int64_t{1}, std::int64_t{255}, std::int64_t{-32768}, std::int64_t{-2147483648LL},
      std::int64_t{9223372036854775807LL}, 1.5, 2.25, std::string("-12345678.90"), std::string("1234.5600"),
      std::string("2024-02-29"), std::string("2024-02-29 23:59:59.997"), std::string("2024-02-29 23:59:59.1234567"),
      std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"), std::string("Caf\u00e9"),
      std::string("\u00dcn\u00efc\u00f8d\u00e9 \u2615 \U0001D11E"), long_text};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*rows)[0].cells[i], expected[i]) << kinds.columns[i].name;
    EXPECT_TRUE((*rows)[1].is_null(i)) << kinds.columns[i].name;
  }
  EXPECT_FALSE((*rows)[1].get_int64(4).value().has_value());
  EXPECT_FALSE((*rows)[1].get_text(15).value().has_value());
}

TEST_F(MssqlSessionTest, StatementsLongerThan4000CharactersGoWholeWithAndWithoutParameters) {
  auto server = start();
  const std::string sql = "SELECT n FROM t WHERE name <> N'" + std::string(5000, 'x') + "\u00e9'";
  const std::string with_parameter = sql + " AND id = @P1";
  server->answer(sql, Reply::rows(one_int(1)));
  server->answer(with_parameter, {std::int64_t{4}}, Reply::rows(one_int(2)));
  auto session = open(*server);
  ASSERT_TRUE(session);
  auto plain = run(*session, sql);
  ASSERT_TRUE(plain.ok()) << plain.error().chain();
  EXPECT_EQ(plain->at(0).get_int64(0).value(), 1);
  auto bound = run(*session, with_parameter, {std::int32_t{4}});
  ASSERT_TRUE(bound.ok()) << bound.error().chain();
  EXPECT_EQ(bound->at(0).get_int64(0).value(), 2);
}

TEST_F(MssqlSessionTest, BadRowsGiveErrorsNotSilentResults) {
  auto server = start();
  ResultSet ten{{{"a", ColumnType::kInt}, {"b", ColumnType::kNVarChar}}, {}};
  for (int i = 0; i < 10; ++i) ten.rows.push_back({std::int64_t{i}, std::string("row")});
  Reply after_rows = Reply::rows(ten);
  after_rows.error = ServerError{1205, "Transaction was deadlocked", 13};
  server->answer("SELECT after_rows", after_rows);
  server->answer("SELECT failing", Reply::failure({208, "Invalid object name 'dbo.Nope'."}));
  server->answer("SELECT surrogate",
                 Reply::rows({{{"name", ColumnType::kNVarChar}}, {{Utf16Bytes{std::string("\x3D\xD8" "A\0", 4)}}}}));
  Reply cut = Reply::rows(ten);
  cut.disconnect_after_rows = 3;
  cut.disconnect_mid_row = true;
  server->answer("SELECT cut", cut);
  auto session = open(*server);
  ASSERT_TRUE(session);

  auto failing = run(*session, "SELECT failing");
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().chain(), "MSSQL query failed: Invalid object name 'dbo.Nope'.");
  ASSERT_TRUE(failing.error().code().has_value());
  EXPECT_EQ(failing.error().code()->number, 208);

  // Ten rows arrive, then the server's error ends the result.
  auto after = query_mssql(*session, "SELECT after_rows", {});
  ASSERT_TRUE(after.ok());
  MssqlRow row;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE((*after)->next(row).value());
  auto end = (*after)->next(row);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().chain(), "Transaction was deadlocked");

  // An unpaired surrogate becomes U+FFFD; a column past the row's end is an error.
  auto surrogate = run(*session, "SELECT surrogate");
  ASSERT_TRUE(surrogate.ok()) << surrogate.error().chain();
  EXPECT_EQ(surrogate->at(0).get_text(0).value(), "\uFFFDA");
  auto missing = surrogate->at(0).get_text(1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "column 1: the row has only 1 columns");

  // The server goes away in the middle of the fourth row.
  auto cut_rows = query_mssql(*session, "SELECT cut", {});
  ASSERT_TRUE(cut_rows.ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*cut_rows)->next(row).value());
  auto broken = (*cut_rows)->next(row);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().chain(), "Unexpected EOF from the server");
  auto after_break = run(*session, "SELECT failing");
  ASSERT_FALSE(after_break.ok());
  EXPECT_EQ(after_break.error().chain(), "MSSQL query failed: Communication link failure");
}

TEST_F(MssqlSessionTest, ALaterStatementClosesTheEarlierResult) {
  auto server = start();
  ResultSet three{{{"n", ColumnType::kInt}}, {{std::int64_t{1}}, {std::int64_t{2}}, {std::int64_t{3}}}};
  server->answer("SELECT three", Reply::rows(three));
  server->answer("SELECT 1 AS n", Reply::rows(one_int(1)));
  auto session = open(*server);
  ASSERT_TRUE(session);
  auto first = query_mssql(*session, "SELECT three", {});
  ASSERT_TRUE(first.ok());
  MssqlRow row;
  ASSERT_TRUE((*first)->next(row).value());
  auto second = run(*session, "SELECT 1 AS n");
  ASSERT_TRUE(second.ok()) << second.error().chain();
  auto stale = (*first)->next(row);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().chain(), "the result was closed by a later statement");
}

TEST_F(MssqlSessionTest, AStatementWithoutAnswerFailsAtTheTimeOut) {
  auto server = start();
  server->answer("SELECT 1 AS n", Reply::rows(one_int(1)));
  server->answer("SELECT locked", Reply::no_answer());  // a lock wait: the attention is answered
  Reply half_open = Reply::no_answer();                 // nothing answers at all
  half_open.ignore_attention = true;
  server->answer("SELECT half_open", half_open);
  MssqlSessionSettings s = settings(*server);
  s.statement_timeout = std::chrono::seconds(1);
  auto session = open_mssql_session(s);
  ASSERT_TRUE(session.ok()) << session.error().chain();

  const char* kTimedOut = "MSSQL query failed: SQL Server did not answer within 1 seconds; the statement was cancelled";
  auto locked = run(**session, "SELECT locked");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().chain(), kTimedOut);
  EXPECT_TRUE(run(**session, "SELECT 1 AS n").ok()) << "the cancelled statement left the session usable";

  auto silent = run(**session, "SELECT half_open");
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().chain(), kTimedOut);
}

}  // namespace
}  // namespace monitor
