// Certificates made at run time for TLS tests: a certificate authority and server certificates
// that it signs (ECDSA P-256, SHA-256, valid from an hour ago for a day).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace monitor::testing::mssql {

// A server's certificate chain and private key, both PEM.
struct ServerCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

class TestCertificateAuthority {
 public:
  // A new self-signed CA with its own key.
  static Result<TestCertificateAuthority> create(const std::string& common_name);

  // A server certificate for the names: each one that reads as an IPv4 or IPv6 address goes in
  // as an IP subject alternative name, every other as a DNS name.
  Result<ServerCertificate> issue(const std::vector<std::string>& names) const;

  const std::string& certificate_pem() const { return certificate_pem_; }
  // Writes the CA certificate (PEM) for a client's list of trusted roots.
  Status write_certificate(const std::filesystem::path& path) const;

 private:
  std::string certificate_pem_;
  std::string key_pem_;
};

}  // namespace monitor::testing::mssql
