#include "support/https/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace monitor::testing::https {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;

Key new_key() { return Key(EVP_EC_gen("P-256")); }

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return cert;
}

bool write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

Result<TestPki> make_test_pki(const std::filesystem::path& dir, const std::string& host) {
  Key ca_key = new_key(), server_key = new_key();
  if (!ca_key || !server_key) return Error("could not make test keys");
  Cert ca = new_certificate(ca_key.get(), "Monitor Test CA", 1);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  Cert server = new_certificate(server_key.get(), host, 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  const std::string san = "DNS:" + host;
  if (!add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(server.get(), ca.get(), NID_subject_alt_name, san.c_str()) ||
      !add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid")) {
    return Error("could not add certificate extensions");
  }
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0 || X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
    return Error("could not sign test certificates");
  }
  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  if (!write_pem(pki.ca_certificate, ca.get(), nullptr) || !write_pem(pki.server_certificate, server.get(), nullptr) ||
      !write_pem(pki.server_key, nullptr, server_key.get())) {
    return Error("could not write test certificates");
  }
  return pki;
}

}  // namespace monitor::testing::https
