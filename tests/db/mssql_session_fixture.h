// The fixture of the SQL Server session tests: a run-time test CA that the session trusts, and
// stand-ins whose certificates it signs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/mssql_session.h"
#include "support/mssql/mssql_stand_in.h"

namespace monitor {

class MssqlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prepare_mssql_driver().ok());
    auto ca = testing::mssql::TestCertificateAuthority::create("Monitor test CA");
    ASSERT_TRUE(ca.ok()) << ca.error().chain();
    ca_ = std::make_unique<testing::mssql::TestCertificateAuthority>(std::move(*ca));
    ca_file_ = std::filesystem::temp_directory_path() /
               ("monitor-mssql-ca-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pem");
    ASSERT_TRUE(ca_->write_certificate(ca_file_).ok());
  }
  void TearDown() override { std::filesystem::remove(ca_file_); }

  testing::mssql::MssqlStandIn::Options options(const std::vector<std::string>& names = {"localhost", "127.0.0.1"}) {
    testing::mssql::MssqlStandIn::Options o;
    o.certificate = ca_->issue(names).value();
    return o;
  }

  std::unique_ptr<testing::mssql::MssqlStandIn> start(testing::mssql::MssqlStandIn::Options o) {
    auto server = testing::mssql::MssqlStandIn::start(std::move(o));
    EXPECT_TRUE(server.ok()) << server.error().chain();
    return server.ok() ? std::move(*server) : nullptr;
  }
  std::unique_ptr<testing::mssql::MssqlStandIn> start() { return start(options()); }

  MssqlSessionSettings settings(const testing::mssql::MssqlStandIn& server) const {
    MssqlSessionSettings s;
    s.host = "localhost";
    s.port = server.port();
    s.database = "POS";
    s.user = "monitor";
    s.password = "test-only";
    s.trusted_roots_file = ca_file_.string();
    return s;
  }

  std::unique_ptr<MssqlSession> open(const testing::mssql::MssqlStandIn& server) {
    auto session = open_mssql_session(settings(server));
    EXPECT_TRUE(session.ok()) << session.error().chain();
    return session.ok() ? std::move(*session) : nullptr;
  }

  std::unique_ptr<testing::mssql::TestCertificateAuthority> ca_;
  std::filesystem::path ca_file_;
};

inline testing::mssql::ResultSet one_int(std::int64_t v) { return {{{"n", testing::mssql::ColumnType::kInt}}, {{v}}}; }

inline Result<std::vector<MssqlRow>> run(MssqlSession& session, std::string_view sql, std::vector<MssqlParam> params = {}) {
  auto rows = query_mssql(session, sql, params);
  if (!rows) return std::move(rows).error();
  return read_all_rows(**rows);
}

}  // namespace monitor
