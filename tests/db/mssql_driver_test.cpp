// What FreeTDS 1.3's ODBC driver does with the ways a connection string can name a server, which
// is why the session names a section of its private configuration file.
#include <gtest/gtest.h>

#include "db/mssql_connection_string.h"
#include "db/mssql_freetds_configuration.h"
#include "mssql_session_fixture.h"

namespace monitor {
namespace {

using namespace testing::mssql;

class FreeTdsDriver : public MssqlSessionTest {
 protected:
  // A server that follows the client's encryption choice, with a certificate that the
  // configuration's trusted roots do not vouch for.
  void SetUp() override {
    MssqlSessionTest::SetUp();
    auto other = TestCertificateAuthority::create("Someone else's CA").value();
    MssqlStandIn::Options o = options();
    o.encryption = Encryption::kOptional;
    o.certificate = other.issue({"localhost"}).value();
    server_ = start(o);
    server_->answer("SELECT 1 AS n", Reply::rows(one_int(1)));
  }

  // Connects with the session's configuration file in place and runs one statement.
  Result<odbc::Connected> connect(const std::string& connection_string) {
    auto connected = freetds::connect_with_configuration(freetds_configuration(settings(*server_)).value(),
                                                         {connection_string});
    if (connected.ok() && connected->session) {
      if (auto rows = run(*connected->session, "SELECT 1 AS n"); !rows) return std::move(rows).error();
    }
    return connected;
  }

  std::string login() const { return "UID={monitor};PWD={test-only};DATABASE={POS};ApplicationIntent=ReadOnly;"; }

  std::unique_ptr<MssqlStandIn> server_;
};

TEST_F(FreeTdsDriver, ServerAndPortTakeNoneOfTheFilesTlsSettings) {
  const std::string server = "DRIVER={FreeTDS};SERVER=localhost;PORT=" + std::to_string(server_->port()) + ";";
  auto plain = connect(server + login());
  ASSERT_TRUE(plain.ok() && plain->session) << "the untrusted certificate was refused";
  EXPECT_EQ(server_->logins().back().client_encryption, 0);  // "off": the login alone in TLS
  EXPECT_FALSE(server_->requests().back().encrypted);

  auto required = connect(server + login() + "Encryption=require;");
  ASSERT_TRUE(required.ok() && required->session) << "the untrusted certificate was refused";
  EXPECT_TRUE(server_->requests().back().encrypted);  // whole session, certificate unchecked
}

TEST_F(FreeTdsDriver, ANamedSectionTakesThemAll) {
  auto named = connect("DRIVER={FreeTDS};SERVERNAME=" + std::string(kFreeTdsSection) + ";" + login());
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(named->session) << "the untrusted certificate was accepted";
  EXPECT_FALSE(server_->logins().back().tls);
}

TEST_F(FreeTdsDriver, ABracedLastValueKeepsItsClosingBrace) {
  MssqlSessionSettings s = settings(*server_);
  s.validate_certificate = false;
  auto connected = freetds::connect_with_configuration(
      freetds_configuration(s).value(),
      {"DRIVER={FreeTDS};SERVERNAME=" + std::string(kFreeTdsSection) + ";UID={monitor};DATABASE={POS};PWD={test-only}"});
  ASSERT_TRUE(connected.ok());
  EXPECT_EQ(server_->logins().back().password, "test-only}");
}

}  // namespace
}  // namespace monitor
