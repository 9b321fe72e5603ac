// A certificate authority made at run time for one test, and a server certificate it signed for
// one host name, as files (made by the run-time CA of the SQL Server tests). Nothing is trusted
// outside the test: clients are pointed at the CA file.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace monitor::testing::https {

struct TestPki {
  std::filesystem::path ca_certificate;      // PEM
  std::filesystem::path server_certificate;  // PEM, for the host name, signed by the CA
  std::filesystem::path server_key;          // PEM
};

// Writes the three files into dir (P-256 keys, valid from an hour ago for a day).
Result<TestPki> make_test_pki(const std::filesystem::path& dir, const std::string& host);

}  // namespace monitor::testing::https
