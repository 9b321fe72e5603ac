#include "support/https/test_pki.h"

#include <fstream>

#include "support/mssql/test_certificates.h"

namespace monitor::testing::https {
namespace {

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

Result<TestPki> make_test_pki(const std::filesystem::path& dir, const std::string& host) {
  auto ca = mssql::TestCertificateAuthority::create("Monitor Test CA");
  if (!ca) return std::move(ca).error();
  auto server = ca->issue({host});
  if (!server) return std::move(server).error();
  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  if (Status written = ca->write_certificate(pki.ca_certificate); !written) return std::move(written).error();
  if (!write_text(pki.server_certificate, server->certificate_pem) || !write_text(pki.server_key, server->key_pem)) {
    return Error("could not write test certificates");
  }
  return pki;
}

}  // namespace monitor::testing::https
