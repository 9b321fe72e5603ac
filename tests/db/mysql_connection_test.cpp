#include "db/mysql_connection.h"

#include <gtest/gtest.h>

#include <limits>

#include "db/mysql_error.h"
#include "db/mysql_transaction.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using testing::MysqlDatabaseTest;
using testing::TestSchema;

class MysqlConnectionTest : public MysqlDatabaseTest {
 protected:
  TestSchema schema() const override { return TestSchema::none; }

  void exec(std::string_view sql, const SqlParams& params = {}) {
    auto r = conn().execute(sql, params);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().chain();
  }
  SqlRows rows(std::string_view sql, const SqlParams& params = {}) {
    auto r = conn().query(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().chain();
    return r.ok() ? std::move(r).value() : SqlRows{};
  }
};

TEST_F(MysqlConnectionTest, RoundTripsEveryValueType) {
  exec(
      "CREATE TABLE v (id INT PRIMARY KEY, i BIGINT NULL, u BIGINT UNSIGNED NULL, d DOUBLE NULL, t TEXT NULL, "
      "b LONGBLOB NULL, dt DATETIME(6) NULL, dt3 DATETIME(3) NULL, small SMALLINT UNSIGNED NULL, "
      "dec2 DECIMAL(10,2) NULL, day DATE NULL, j JSON NULL)");
  const SqlDateTime when{2024, 3, 10, 6, 59, 58, 123456};
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8D\x95 'quoted' \\ \"x\"";
  const std::string bytes("\x00\xff\x01'\\\x00z", 7);
  exec("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {1, std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 12.5, text,
        SqlValue::bytes(bytes), when, when, uint16_t{65535}, "1234.56", SqlDateTime{2025, 12, 31, 0, 0, 0, 0},
        "{\"a\":[1,2]}"});
  exec("INSERT INTO v (id) VALUES (?)", {2});
  exec("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {3, std::numeric_limits<int64_t>::max(), uint64_t{0}, -0.001, std::string(), SqlValue::bytes(""),
        SqlValue(std::optional<SqlDateTime>()), SqlValue(std::nullopt), SqlValue(nullptr), SqlValue(), SqlValue(),
        SqlValue()});

  SqlRows r = rows("SELECT id, i, u, d, t, b, dt, dt3, small, dec2, day, j FROM v ORDER BY id");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r.columns[6], "dt");
  const auto& a = r.rows[0];
  EXPECT_EQ(*a[1].as_int64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(*a[2].as_uint64(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(a[2].as_int64().ok());  // does not fit
  EXPECT_EQ(*a[3].as_double(), 12.5);
  EXPECT_EQ(*a[4].as_text(), text);
  EXPECT_EQ(a[5], SqlValue::bytes(bytes));
  EXPECT_EQ(*a[6].as_datetime(), when);
  EXPECT_EQ(a[7].as_datetime()->microsecond, 123000u);  // DATETIME(3) keeps milliseconds
  EXPECT_EQ(*a[8].as_int32(), 65535);
  EXPECT_EQ(*a[9].as_text(), "1234.56");
  EXPECT_EQ(*a[9].as_double(), 1234.56);
  EXPECT_EQ(a[10].as_datetime()->text(), "2025-12-31 00:00:00.000000");
  EXPECT_EQ(*a[11].as_text(), "{\"a\":[1,2]}");

  for (size_t col = 1; col < r.columns.size(); ++col) {
    EXPECT_TRUE(r.rows[1][col].is_null()) << r.columns[col];
    EXPECT_FALSE(r.rows[1][col].as_int64().ok());
    EXPECT_EQ(*r.rows[1][col].optional_text(), std::nullopt);
  }
  EXPECT_EQ(*r.rows[2][1].as_int64(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(*r.rows[2][4].as_text(), "");
  EXPECT_EQ(*r.rows[2][5].optional_bytes(), std::optional<std::string>(""));  // empty is not NULL
}

TEST_F(MysqlConnectionTest, SixteenMebibyteBlobRoundTrips) {
  exec("CREATE TABLE blobs (id INT PRIMARY KEY, b LONGBLOB NOT NULL)");
  std::string big(16 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  exec("INSERT INTO blobs VALUES (?, ?)", {1, SqlValue::bytes(big)});
  SqlRows r = rows("SELECT b, LENGTH(b) FROM blobs WHERE id = ?", {1});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(*r.rows[0][1].as_int64(), static_cast<int64_t>(big.size()));
  EXPECT_TRUE(*r.rows[0][0].as_bytes() == big);
}

TEST_F(MysqlConnectionTest, UtcDateTimeValuesAndSessionSettings) {
  SqlRows r = rows(
      "SELECT @@session.time_zone, @@character_set_connection, @@character_set_results, "
      "TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), NOW())");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(*r.rows[0][0].as_text(), "+00:00");
  EXPECT_EQ(*r.rows[0][1].as_text(), "utf8mb4");
  EXPECT_EQ(*r.rows[0][2].as_text(), "utf8mb4");
  EXPECT_EQ(*r.rows[0][3].as_int64(), 0);

  // A UtcTime binds as its UTC calendar time and reads back to the same instant.
  const UtcTime t = std::chrono::sys_days{std::chrono::year{2024} / 11 / 3} + std::chrono::hours{5} +
                    std::chrono::microseconds{1'234'567};
  SqlRows back = rows("SELECT CAST(? AS DATETIME(6)), DATE_FORMAT(?, '%Y-%m-%d %H:%i:%s.%f')", {t, t});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(*back.rows[0][0].as_datetime()->to_utc(), t);
  EXPECT_EQ(*back.rows[0][1].as_text(), "2024-11-03 05:00:01.234567");
}

TEST_F(MysqlConnectionTest, NamedParametersRunOnTheServer) {
  exec("CREATE TABLE n (a INT PRIMARY KEY, b TEXT, c TEXT)");
  auto ins = conn().execute("INSERT INTO n (a, b, c) VALUES (:a, :b, :b) ON DUPLICATE KEY UPDATE c = VALUES(c)",
                            NamedParams{{"b", "x:y"}, {"a", 7}});
  ASSERT_TRUE(ins.ok()) << ins.error().chain();
  EXPECT_EQ(ins->affected_rows, 1u);
  auto q = conn().query("SELECT b, c, ':a' FROM n WHERE a = :a -- :zz\n", NamedParams{{"a", 7}});
  ASSERT_TRUE(q.ok()) << q.error().chain();
  ASSERT_EQ(q->size(), 1u);
  EXPECT_EQ(*q->rows[0][0].as_text(), "x:y");
  EXPECT_EQ(*q->rows[0][1].as_text(), "x:y");
  EXPECT_EQ(*q->rows[0][2].as_text(), ":a");

  auto unbound = conn().query("SELECT :a, :b", NamedParams{{"a", 1}});
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error().code()->domain, kMysqlPoolDomain);
  auto wrong_count = conn().execute("SELECT ?, ?", SqlParams{1});
  EXPECT_FALSE(wrong_count.ok());
}

TEST_F(MysqlConnectionTest, ServerErrorsKeepTheirNumberAndState) {
  exec("CREATE TABLE e (id INT PRIMARY KEY, u INT, KEY k (u))");
  exec("INSERT INTO e VALUES (1, 1)");
  struct Case {
    const char* sql;
    int number;
    const char* state;
  };
  const Case cases[] = {
      {"INSERT INTO e VALUES (1, 2)", kMysqlErrDupEntry, "23000"},
      {"SELECT nope FROM e", kMysqlErrBadField, "42S22"},
      {"ALTER TABLE e ADD COLUMN u INT", kMysqlErrDupFieldName, "42S21"},
      {"ALTER TABLE e ADD KEY k (id)", kMysqlErrDupKeyName, "42000"},
      {"SELEC 1", 1064, "42000"},
      {"SELECT * FROM missing_table", 1146, "42S02"},
  };
  for (const auto& c : cases) {
    auto r = conn().execute(c.sql);
    ASSERT_FALSE(r.ok()) << c.sql;
    const Error& e = r.error();
    ASSERT_TRUE(e.code().has_value()) << c.sql;
    EXPECT_EQ(e.code()->domain, kMysqlServerDomain) << c.sql;
    EXPECT_EQ(mysql_server_error(e), c.number) << c.sql << ": " << e.chain();
    EXPECT_EQ(e.code()->state, c.state) << c.sql;
    EXPECT_TRUE(is_mysql_server_error(e, c.number));
    EXPECT_FALSE(is_mysql_connection_failure(e)) << c.sql;
    EXPECT_EQ(e.display().rfind("ERROR " + std::to_string(c.number) + " (", 0), 0u) << e.display();
    // The code survives the context that callers add.
    Error outer = Error(e).context("failed to upsert");
    EXPECT_EQ(mysql_server_error(outer), c.number);
  }
  EXPECT_FALSE(conn().broken());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM e").rows[0][0], SqlValue(int64_t{1}));
}

TEST_F(MysqlConnectionTest, DroppedTransactionLeavesNothingAndCommitKeeps) {
  exec("CREATE TABLE t (id INT PRIMARY KEY) ENGINE=InnoDB");
  {
    auto tx = MysqlTransaction::begin(conn());
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->execute("INSERT INTO t VALUES (?)", {1}).ok());
    EXPECT_TRUE(conn().in_transaction());
    EXPECT_FALSE(MysqlTransaction::begin(conn()).ok());  // would commit the open one
  }
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_TRUE(rows("SELECT id FROM t").empty());
  {
    auto tx = MysqlTransaction::begin(conn());
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->execute("INSERT INTO t VALUES (:id)", NamedParams{{"id", 2}}).ok());
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_FALSE(tx->commit().ok());  // only once
  }
  SqlRows r = rows("SELECT id FROM t");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(*r.rows[0][0].as_int32(), 2);
}

TEST_F(MysqlConnectionTest, SelectForUpdateHoldsTheRowLockUntilCommit) {
  exec("CREATE TABLE r (id INT PRIMARY KEY, n INT) ENGINE=InnoDB");
  exec("INSERT INTO r VALUES (1, 0)");
  auto other = MysqlConnection::open(db().url());
  ASSERT_TRUE(other.ok());
  auto tx = MysqlTransaction::begin(conn());
  ASSERT_TRUE(tx.ok());
  auto locked = tx->query("SELECT n FROM r WHERE id = ? FOR UPDATE", {1});
  ASSERT_TRUE(locked.ok()) << locked.error().chain();
  ASSERT_EQ(locked->size(), 1u);

  auto blocked = (*other)->query("SELECT n FROM r WHERE id = ? FOR UPDATE NOWAIT", {1});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(mysql_server_error(blocked.error()), 1205);

  ASSERT_TRUE(tx->execute("UPDATE r SET n = n + 1 WHERE id = ?", {1}).ok());
  ASSERT_TRUE(tx->commit().ok());
  auto after = (*other)->query("SELECT n FROM r WHERE id = ? FOR UPDATE NOWAIT", {1});
  ASSERT_TRUE(after.ok()) << after.error().chain();
  EXPECT_EQ(*after->rows[0][0].as_int32(), 1);
}

TEST_F(MysqlConnectionTest, ScriptRunsEveryStatementAndStopsAtTheFirstFailure) {
  ASSERT_TRUE(conn().execute_script("CREATE TABLE s1 (a INT); INSERT INTO s1 VALUES (1); INSERT INTO s1 VALUES (2);").ok());
  Status bad = conn().execute_script("INSERT INTO s1 VALUES (3); INSERT INTO nope VALUES (1); INSERT INTO s1 VALUES (4)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(mysql_server_error(bad.error()), 1146);
  EXPECT_EQ(*rows("SELECT COUNT(*) FROM s1").rows[0][0].as_int64(), 3);
  // Multi-statement mode does not leak into ordinary statements.
  EXPECT_FALSE(conn().execute("SELECT 1; SELECT 2").ok());
  EXPECT_EQ(*rows("SELECT 5").rows[0][0].as_int64(), 5);
}

TEST_F(MysqlConnectionTest, CachedStatementsSurviveTableChanges) {
  exec("CREATE TABLE c (a INT)");
  exec("INSERT INTO c VALUES (1)");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows("SELECT * FROM c").columns.size(), 1u);
  exec("ALTER TABLE c ADD COLUMN b INT NULL");
  SqlRows r = rows("SELECT * FROM c");
  EXPECT_EQ(r.columns.size(), 2u);
  for (int i = 0; i < 100; ++i) exec("INSERT INTO c (a) VALUES (" + std::to_string(i) + ")");  // beyond the cache
  EXPECT_EQ(*rows("SELECT COUNT(*) FROM c").rows[0][0].as_int64(), 101);
}

TEST_F(MysqlConnectionTest, ReadTimeOutComesFromTheUrlAndBreaksTheConnection) {
  auto slow = MysqlConnection::open(db().url() + "?read_timeout=1");
  ASSERT_TRUE(slow.ok()) << slow.error().chain();
  auto r = (*slow)->query("SELECT SLEEP(5)");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is_mysql_connection_failure(r.error())) << r.error().chain();
  EXPECT_TRUE((*slow)->broken());
}

TEST(MysqlConnect, FailuresNeverShowTheUrlUserOrPassword) {
  auto server = testing::test_mysql_server_url();
  if (!server) GTEST_SKIP() << "MONITOR_TEST_MYSQL_URL is not set";
  auto parsed = parse_mysql_url(*server);
  ASSERT_TRUE(parsed.ok());

  MysqlUrl wrong = *parsed;
  wrong.password = "S3cret@pw:%41";
  auto denied = MysqlConnection::open(wrong, {});
  ASSERT_FALSE(denied.ok());
  const std::string text = denied.error().chain() + denied.error().debug();
  EXPECT_EQ(mysql_server_error(denied.error()), 1045) << text;
  EXPECT_FALSE(is_mysql_connection_failure(denied.error()));
  for (const std::string& secret : {wrong.password, wrong.user, *server}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("%41"), std::string::npos);

  MysqlUrl closed = *parsed;
  closed.port = 1;
  closed.password = "S3cret@pw";
  auto refused = MysqlConnection::open(closed, {});
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().code().has_value());
  EXPECT_EQ(refused.error().code()->domain, kMysqlClientDomain);
  EXPECT_TRUE(refused.error().code()->number == 2002 || refused.error().code()->number == 2003);
  EXPECT_TRUE(is_mysql_connection_failure(refused.error()));
  EXPECT_EQ(refused.error().chain().find("S3cret"), std::string::npos);

  auto bad = MysqlConnection::open("mysql://user:S3cret@host:99999/db");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain().find("S3cret"), std::string::npos);
  EXPECT_FALSE(is_mysql_connection_failure(bad.error()));
}

TEST(MysqlConnect, OptionsComeFromTheUrlQuery) {
  struct Case {
    const char* url;
    bool ok;
    int connect, read, write;
  };
  const Case cases[] = {
      {"mysql://h/db", true, 10, 30, 30},
      {"mysql://h/db?connect_timeout=3&read_timeout=7&write_timeout=9", true, 3, 7, 9},
      {"mysql://h/db?ssl-mode=required&other=x", true, 10, 30, 30},
      {"mysql://h/db?read_timeout=0", false, 0, 0, 0},
      {"mysql://h/db?read_timeout=abc", false, 0, 0, 0},
      {"mysql://h/db?ssl-mode=sometimes", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto url = parse_mysql_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    auto o = mysql_connect_options(*url);
    ASSERT_EQ(o.ok(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(o->connect_timeout.count(), c.connect) << c.url;
    EXPECT_EQ(o->read_timeout.count(), c.read) << c.url;
    EXPECT_EQ(o->write_timeout.count(), c.write) << c.url;
  }
}

}  // namespace
}  // namespace monitor
