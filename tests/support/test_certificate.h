// A throwaway self-signed certificate for loopback TLS servers in tests: an EC P-256 key and a
// certificate that is its own CA, valid from an hour ago for a day, for the names given. Plain
// values; make one per server.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tolva::testing {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

struct TestCertificate {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;

  // `names` in the subjectAltName form ("DNS:localhost,IP:127.0.0.1"); the first one is also
  // the common name. Throws std::runtime_error when OpenSSL fails.
  static TestCertificate make(const std::string& names = "DNS:localhost,IP:127.0.0.1");

  void write_cert(const std::filesystem::path& path) const;
  void write_key(const std::filesystem::path& path) const;  // 0600
};

}  // namespace tolva::testing
