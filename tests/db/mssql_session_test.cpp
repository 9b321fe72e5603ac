// Opening the SQL Server session over FreeTDS's ODBC driver against the TDS stand-in: TLS,
// certificate checks, login refusals and their contexts, the socket's options, credentials.
#include "db/mssql_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/env.h"
#include "support/env/scoped_override.h"
#include "mssql_session_fixture.h"
#include "support/netns/namespace_pair.h"
#include "support/tds/tds_stand_in.h"

namespace monitor {
namespace {

using namespace testing::mssql;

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

// A loopback port that nothing listens on.
std::uint16_t closed_port() {
  const testing::tds::Listener probe = testing::tds::listen_tcp("127.0.0.1", 0).value();
  ::close(probe.fd);
  return probe.port;
}

MssqlSessionSettings loopback(std::uint16_t port) {
  MssqlSessionSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.database = "POS";
  s.user = "monitor";
  s.password = "test-only";
  return s;
}

TEST_F(MssqlSessionTest, UnreachableServersFailTheTcpStep) {
  auto refused = open_mssql_session(loopback(closed_port()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "SQL Server TCP connection failed: Connection refused (os error 111)");

  MssqlSessionSettings unknown = loopback(1433);
  unknown.host = "no-such-host.invalid";
  auto unresolved = open_mssql_session(unknown);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().chain(), "SQL Server TCP connection failed: could not resolve to any address");
}

TEST_F(MssqlSessionTest, ALoginThatGetsNoAnswerEndsAtTheLoginTimeOut) {
  // The kernel completes the TCP handshake; nobody ever answers the pre-login.
  auto listener = testing::tds::listen_tcp("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error().chain();
  MssqlSessionSettings s = loopback(listener->port);
  s.login_timeout = std::chrono::seconds(1);
  auto silent = open_mssql_session(s);
  ::close(listener->fd);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().chain(), "SQL Server TLS/login failed: SQL Server did not complete the login within 1 seconds");
}

// The options of this process's TCP socket to the given local port.
struct SocketOptions {
  bool found = false;
  int keepalive = 0, nodelay = 0;
};

SocketOptions client_socket_to(std::uint16_t port) {
  SocketOptions o;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port) {
      continue;
    }
    socklen_t size = sizeof(int);
    o.found = ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &o.keepalive, &size) == 0 &&
              ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &o.nodelay, &size) == 0;
  }
  return o;
}

TEST_F(MssqlSessionTest, TheSessionSocketHasKeepAliveAndNoDelay) {
  auto server = start();
  auto session = open(*server);
  ASSERT_TRUE(session);
  const SocketOptions o = client_socket_to(server->port());
  ASSERT_TRUE(o.found);
  EXPECT_NE(o.keepalive, 0);
  EXPECT_NE(o.nodelay, 0);
}

TEST_F(MssqlSessionTest, CredentialsReachTheServerAsWrittenOrAreRefusedBeforeAnythingIsSent) {
  MssqlStandIn::Options o = options();
  o.user = "reader;UID=sa}";
  o.password = "}p;w=d{}x \u00fc}";
  o.database = "POS {main}";
  auto server = start(o);
  MssqlSessionSettings s = settings(*server);
  s.user = o.user;
  s.password = o.password;
  s.database = o.database;
  auto session = open_mssql_session(s);
  ASSERT_TRUE(session.ok()) << session.error().chain();
  EXPECT_TRUE(server->logins().at(0).accepted);

  s.password = "abc};DATABASE={master";
  auto refused = open_mssql_session(s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(),
            "MSSQL_PASSWORD contains \"};\" or a NUL character, which the FreeTDS driver cannot take");
  EXPECT_EQ(server->logins().size(), 1u);
}

TEST(MssqlSessionSettingsTest, ComeFromTheConfigurationAndTheSkipVariable) {
  MonitorConfig config;
  config.mssql_host = ".";
  config.mssql_user = "monitor";
  config.mssql_password = "secret";
  config.mssql_database = "POS";
  {
    env::ScopedOverride unset("MSSQL_SKIP_CERTIFICATE_VALIDATION", std::nullopt);
    const MssqlSessionSettings s = mssql_session_settings(config);
    EXPECT_EQ(s.host, "localhost");
    EXPECT_EQ(s.port, 1433);
    EXPECT_EQ(s.database, "POS");
    EXPECT_EQ(s.user, "monitor");
    EXPECT_EQ(s.password, "secret");
    EXPECT_TRUE(s.validate_certificate);
    EXPECT_TRUE(s.trusted_roots_file.empty());
    EXPECT_EQ(s.statement_timeout, std::chrono::seconds(120));
  }
  for (const char* value : {"true", "TRUE", "tRuE"}) {
    env::ScopedOverride skip("MSSQL_SKIP_CERTIFICATE_VALIDATION", value);
    EXPECT_FALSE(mssql_session_settings(config).validate_certificate) << value;
  }
  for (const char* value : {"", "1", "yes", " true", "false"}) {
    env::ScopedOverride skip("MSSQL_SKIP_CERTIFICATE_VALIDATION", value);
    EXPECT_TRUE(mssql_session_settings(config).validate_certificate) << value;
  }
  config.mssql_host = "pos-pc";
  EXPECT_EQ(mssql_session_settings(config).host, "pos-pc");
}

// Inside a network namespace of its own: the host "." reaches a server on this machine's port
// 1433, and without the skip variable its certificate is checked against the system's roots.
TEST_F(MssqlSessionTest, DotIsThisMachineOnPort1433) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (!testing::netns::have_command("ip")) GTEST_SKIP() << "needs ip (iproute2)";
  testing::netns::NamespacePair net("mssq", "10.232");
  ASSERT_TRUE(net.ok()) << "could not set up the network namespaces";
  MonitorConfig config;
  config.mssql_host = ".";
  config.mssql_user = "monitor";
  config.mssql_password = "test-only";
  config.mssql_database = "POS";
  std::string outcome;
  std::thread inside([&] {
    if (!net.enter_server()) {
      outcome = "could not enter the namespace";
      return;
    }
    MssqlStandIn::Options o = options();
    o.port = 1433;
    auto server = MssqlStandIn::start(o);
    if (!server.ok()) {
      outcome = server.error().chain();
      return;
    }
    {
      env::ScopedOverride validate("MSSQL_SKIP_CERTIFICATE_VALIDATION", std::nullopt);
      auto untrusted = open_mssql_session(config);
      outcome += untrusted.ok() ? "trusted a test CA; " : untrusted.error().chain() + "; ";
    }
    env::ScopedOverride skip("MSSQL_SKIP_CERTIFICATE_VALIDATION", "true");
    auto session = open_mssql_session(config);
    outcome += session.ok() ? "connected" : session.error().chain();
  });
  inside.join();
  EXPECT_EQ(outcome, std::string(kTlsRefused) + "; connected");
}

}  // namespace
}  // namespace monitor
