// The mirror through the real SQL Server client: a run's statements travel over ODBC and TLS to the
// SQL Server stand-in, which answers each with what the POS double answers, and the orders land in
// the test MariaDB.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/mssql_session.h"
#include "mirror_fixture.h"
#include "support/env/scoped_override.h"
#include "support/mssql/mssql_stand_in.h"

namespace monitor {
namespace {

namespace mssql = testing::mssql;

// The stand-in's parameter as the double takes it.
MssqlParam to_param(const mssql::ParamValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* t = std::get_if<mssql::DateTimeText>(&value)) {
    // "YYYY-MM-DD HH:MM:SS.fffffff"
    SqlDateTime dt;
    unsigned fraction = 0;
    std::sscanf(t->text.c_str(), "%d-%u-%u %u:%u:%u.%u", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                &dt.second, &fraction);
    dt.microsecond = fraction / 10;
    return dt;
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return std::string();
}

// The double's rows as a result set: each column typed by its first non-NULL cell.
mssql::ResultSet to_result_set(const std::vector<MssqlRow>& rows) {
  mssql::ResultSet set;
  const std::size_t width = rows.empty() ? 1 : rows.front().size();
  for (std::size_t c = 0; c < width; ++c) {
    mssql::Column column{"c" + std::to_string(c), mssql::ColumnType::kNVarChar};
    column.length = 4000;
    for (const MssqlRow& row : rows) {
      if (std::holds_alternative<std::int64_t>(row.cells[c])) column.type = mssql::ColumnType::kBigInt;
      if (std::holds_alternative<double>(row.cells[c])) column.type = mssql::ColumnType::kFloat;
      if (!row.is_null(c)) break;
    }
    set.columns.push_back(column);
  }
  for (const MssqlRow& row : rows) {
    std::vector<mssql::Cell> cells;
    for (const MssqlCell& cell : row.cells) {
      std::visit([&](const auto& v) { cells.emplace_back(v); }, cell);
    }
    set.rows.push_back(std::move(cells));
  }
  return set;
}

class RealClientTest : public testing::MirrorTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(prepare_mssql_driver().ok()); }
};

TEST_F(RealClientTest, ARunMirrorsTheDayThroughTheOdbcClientAndTheStandIn) {
  add_order(5);
  add_order(6, {{"A"}, {"B"}});
  pos().definitions = {{55, 5, 1}};
  pos().menus = {{5, 1, "Spring Roll"}};

  auto ca = mssql::TestCertificateAuthority::create("mirror test CA");
  ASSERT_TRUE(ca.ok()) << ca.error().chain();
  mssql::MssqlStandIn::Options options;
  options.certificate = ca->issue({"localhost", "127.0.0.1"}).value();
  auto server = mssql::MssqlStandIn::start(options);
  ASSERT_TRUE(server.ok()) << server.error().chain();
  testing::PosDouble& pos_double = pos_;
  (*server)->set_handler([&](const mssql::Request& request) -> std::optional<mssql::Reply> {
    std::vector<MssqlParam> params;
    for (const auto& p : request.params) params.push_back(to_param(p.value));
    auto rows = pos_double.execute(request.sql, params);
    if (!rows) return mssql::Reply::failure({50000, rows.error().chain()});
    auto all = read_all_rows(**rows);
    if (!all) return mssql::Reply::failure({50000, all.error().chain()});
    return mssql::Reply::rows(to_result_set(*all));
  });
  const std::filesystem::path ca_file = std::filesystem::temp_directory_path() /
                                        ("mirror-ca-" + std::to_string(::getpid()) + ".pem");
  ASSERT_TRUE(ca->write_certificate(ca_file).ok());

  env::ScopedOverride orders_url("ZARN_ORDERS_DATABASE_URL", db().url());
  auto server_url = parse_mysql_url(*testing::test_mysql_server_url());
  ASSERT_TRUE(server_url.ok());
  const MonitorConfig config{"127.0.0.1",
                             options.user,
                             options.password,
                             options.database,
                             server_url->host + ":" + std::to_string(server_url->port),
                             server_url->user,
                             server_url->password,
                             legacy().name()};
  const std::uint16_t port = (*server)->port();
  MssqlSessionOpener opener = [&](const MonitorConfig& c) {
    MssqlSessionSettings settings = mssql_session_settings(c);
    settings.port = port;
    settings.trusted_roots_file = ca_file.string();
    return open_mssql_session(settings);
  };

  auto run = MonitorRun::start(config, opener, clock_);
  std::filesystem::remove(ca_file);
  ASSERT_TRUE(run.ok()) << run.error().chain();
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE source = 'mssql_monitor'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM menus"), 1);
  Status pass = (*run)->pass();
  EXPECT_TRUE(pass.ok()) << pass.error().chain();

  // Every statement went through TLS with typed parameters, over one read-only session.
  const auto logins = (*server)->logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].read_only_intent);
  for (const auto& request : (*server)->requests()) EXPECT_TRUE(request.encrypted) << request.sql;
}

}  // namespace
}  // namespace monitor
