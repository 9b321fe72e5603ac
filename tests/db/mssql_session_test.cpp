// The SQL Server session over FreeTDS's ODBC driver against the TDS stand-in: TLS and login,
// parameters, decoding of the column kinds, bad input and the statement time-out.
#include "db/mssql_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/env.h"
#include "support/mssql/mssql_stand_in.h"

namespace monitor {
namespace {

using namespace testing::mssql;

class MssqlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prepare_mssql_driver().ok());
    auto ca = TestCertificateAuthority::create("Monitor test CA");
    ASSERT_TRUE(ca.ok()) << ca.error().chain();
    ca_ = std::make_unique<TestCertificateAuthority>(std::move(*ca));
    ca_file_ = std::filesystem::temp_directory_path() /
               ("monitor-mssql-ca-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pem");
    ASSERT_TRUE(ca_->write_certificate(ca_file_).ok());
  }
  void TearDown() override { std::filesystem::remove(ca_file_); }

  MssqlStandIn::Options options(const std::vector<std::string>& names = {"localhost", "127.0.0.1"}) {
    MssqlStandIn::Options o;
    o.certificate = ca_->issue(names).value();
    return o;
  }

  std::unique_ptr<MssqlStandIn> start(MssqlStandIn::Options o) {
    auto server = MssqlStandIn::start(std::move(o));
    EXPECT_TRUE(server.ok()) << server.error().chain();
    return server.ok() ? std::move(*server) : nullptr;
  }
  std::unique_ptr<MssqlStandIn> start() { return start(options()); }

  MssqlSessionSettings settings(const MssqlStandIn& server) const {
    MssqlSessionSettings s;
    s.host = "localhost";
    s.port = server.port();
    s.database = "POS";
    s.user = "monitor";
    s.password = "test-only";
    s.trusted_roots_file = ca_file_.string();
    return s;
  }

  std::unique_ptr<MssqlSession> open(const MssqlStandIn& server) {
    auto session = open_mssql_session(settings(server));
    EXPECT_TRUE(session.ok()) << session.error().chain();
    return session.ok() ? std::move(*session) : nullptr;
  }

  std::unique_ptr<TestCertificateAuthority> ca_;
  std::filesystem::path ca_file_;
};

ResultSet one_int(std::int64_t v) { return {{{"n", ColumnType::kInt}}, {{v}}}; }

Result<std::vector<MssqlRow>> run(MssqlSession& session, std::string_view sql, std::vector<MssqlParam> params = {}) {
  auto rows = query_mssql(session, sql, params);
  if (!rows) return std::move(rows).error();
  return read_all_rows(**rows);
}

TEST_F(MssqlSessionTest, TrustedCertificateGivesAWholeSessionInsideTls) {
  // This server would settle for a login-only encryption if the client asked for no more.
  MssqlStandIn::Options o = options();
  o.encryption = Encryption::kOptional;
  auto server = start(o);
  server->answer("SELECT 1 AS n", Reply::rows(one_int(1)));
  auto session = open(*server);
  ASSERT_TRUE(session);
  auto rows = run(*session, "SELECT 1 AS n");
  ASSERT_TRUE(rows.ok()) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].get_int64(0).value(), 1);

  const auto logins = server->logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].client_encryption, 1);  // ENCRYPT_ON: more than the login
  EXPECT_TRUE(logins[0].tls);
  EXPECT_TRUE(logins[0].read_only_intent);
  EXPECT_EQ(logins[0].database, "POS");
  EXPECT_EQ(logins[0].application, "Monitor");
  EXPECT_EQ(logins[0].tds_version, 0x74000004u);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].encrypted);
  EXPECT_EQ(requests[0].sql, "SELECT 1 AS n");
}

constexpr const char* kTlsRefused = "SQL Server TLS/login failed: Adaptive Server connection failed";

TEST_F(MssqlSessionTest, RefusesAnUntrustedOrWrongHostCertificateUnlessValidationIsSkipped) {
  auto other = TestCertificateAuthority::create("Someone else's CA").value();
  MssqlStandIn::Options untrusted = options();
  untrusted.certificate = other.issue({"localhost", "127.0.0.1"}).value();
  auto untrusted_server = start(untrusted);
  auto wrong_host_server = start(options({"wrong.example"}));

  for (MssqlStandIn* server : {untrusted_server.get(), wrong_host_server.get()}) {
    auto refused = open_mssql_session(settings(*server));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain(), kTlsRefused);
    EXPECT_FALSE(server->logins().at(0).tls) << "the login crossed an unverified TLS session";
  }

  for (MssqlStandIn* server : {untrusted_server.get(), wrong_host_server.get()}) {
    MssqlSessionSettings skip = settings(*server);
    skip.validate_certificate = false;
    server->answer("SELECT 1 AS n", Reply::rows(one_int(1)));
    auto session = open_mssql_session(skip);
    ASSERT_TRUE(session.ok()) << session.error().chain();
    ASSERT_TRUE(run(**session, "SELECT 1 AS n").ok());
    EXPECT_TRUE(server->requests().back().encrypted);
  }
}

TEST_F(MssqlSessionTest, LoginRefusalsCarryTheirContext) {
  MssqlStandIn::Options plain = options();
  plain.encryption = Encryption::kNotSupported;
  auto no_tls = start(plain);
  auto server = start();

  MssqlSessionSettings wrong_password = settings(*server);
  wrong_password.password = "wrong";
  MssqlSessionSettings wrong_database = settings(*server);
  wrong_database.database = "Other";

  auto unencrypted = open_mssql_session(settings(*no_tls));
  ASSERT_FALSE(unencrypted.ok());
  EXPECT_EQ(unencrypted.error().chain(), kTlsRefused);
  EXPECT_TRUE(no_tls->logins().at(0).user.empty()) << "the login was sent without TLS";

  auto login = open_mssql_session(wrong_password);
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().chain(), "SQL Server TLS/login failed: Login failed for user 'monitor'.");
  ASSERT_TRUE(login.error().code().has_value());
  EXPECT_EQ(login.error().code()->number, 18456);

  auto database = open_mssql_session(wrong_database);
  ASSERT_FALSE(database.ok());
  EXPECT_EQ(database.error().chain(),
            "SQL Server TLS/login failed: Login failed for user 'monitor'.; Cannot open database \"Other\" requested "
            "by the login. The login failed.");
}

TEST_F(MssqlSessionTest, UnreachableServersFailTheTcpStep) {
  // A port that nothing listens on: take a free one and close it again.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);

  MssqlSessionSettings closed;
  closed.host = "127.0.0.1";
  closed.port = ntohs(address.sin_port);
  closed.database = "POS";
  closed.user = "monitor";
  closed.password = "test-only";
  auto refused = open_mssql_session(closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "SQL Server TCP connection failed: Connection refused (os error 111)");

  MssqlSessionSettings unknown = closed;
  unknown.host = "no-such-host.invalid";
  auto unresolved = open_mssql_session(unknown);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().chain(), "SQL Server TCP connection failed: could not resolve to any address");
}

}  // namespace
}  // namespace monitor
