// The throwaway certificate of the loopback TLS servers.
#include "support/test_certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tolva::testing {
namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both subject and issuer, so the key identifiers below are worked out from
  // itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension failed");
  // X509_add_ext stores a copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// "DNS:mail.example,IP:…" gives "mail.example".
std::string common_name(const std::string& names) {
  const size_t colon = names.find(':');
  const size_t comma = names.find(',');
  return names.substr(colon + 1, comma == std::string::npos ? std::string::npos : comma - colon - 1);
}

}  // namespace

TestCertificate TestCertificate::make(const std::string& names) {
  TestCertificate out;
  out.key.reset(EVP_EC_gen("P-256"));
  if (!out.key) throw std::runtime_error("key generation failed");
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  X509_set_version(cert, 2);
  static int serial = 0;
  // The counter makes serials differ within a process: process 1234 starts with 123401.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(::getpid()) * 100 + ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn = common_name(names);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // This needs the public key set above, and must precede the authority identifier, which copies
  // it.
  add_extension(cert, NID_subject_key_identifier, "hash");
  add_extension(cert, NID_authority_key_identifier, "keyid:always");
  add_extension(cert, NID_subject_alt_name, names.c_str());
  // The signature covers all fields and extensions, so signing comes last.
  if (X509_sign(cert, out.key.get(), EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  return out;
}

void TestCertificate::write_cert(const std::filesystem::path& path) const {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the certificate");
  PEM_write_X509(f, cert.get());
  std::fclose(f);
}

// The mode is narrowed before any key bytes are written. With no cipher given the key is stored
// unencrypted, so a server loads it without a passphrase.
void TestCertificate::write_key(const std::filesystem::path& path) const {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the key");
  ::fchmod(::fileno(f), 0600);
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace tolva::testing
