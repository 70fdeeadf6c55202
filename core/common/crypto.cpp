/*
 * Hashes bytes with SHA-256 through OpenSSL, at once or piece by piece, computes SipHash-1-3 over
 * a stream, draws random bytes from the kernel and wipes strings. Hex output goes through one
 * helper. Both streaming hashers keep state between updates, but the SHA-256 one ends its context
 * on finishing, while the SipHash one finishes on a copy and can take more input afterwards.
 */
#include "common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tolva {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return digest;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256Digest d = sha256(bytes);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

struct Sha256Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(state_->ctx); }

void Sha256Hasher::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

// Call once, after the last update: the context is finalised here and not initialised again.
std::string Sha256Hasher::finish_hex() {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &len);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

namespace {

// Needs b from 1 to 63, since a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

}  // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL} {}

void SipHash13::compress(uint64_t m) {
  v_[3] ^= m;
  sip_round(v_);
  v_[0] ^= m;
}

void SipHash13::update(std::string_view bytes) {
  for (unsigned char c : bytes) {
    // Bytes fill the word from its low end, so neither the machine's byte order nor the way input
    // is split changes the hash: 3 bytes, then 5, compress once, at the eighth.
    tail_ |= static_cast<uint64_t>(c) << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
}

uint64_t SipHash13::finish() const {
  uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  // The tail holds at most 7 bytes, leaving the top byte for the length modulo 256. Without it,
  // inputs differing only in trailing zero bytes could share a last word.
  const uint64_t last = tail_ | (length_ << 56);
  v[3] ^= last;
  sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  SipHash13 h(k0, k1);
  h.update(bytes);
  return h.finish();
}

Result<std::string> random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so each pass asks
    // only for the rest.
    ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return out;
}

Result<std::string> random_hex_128() {
  auto bytes = random_bytes(16);
  if (!bytes) return fail("системный CSPRNG недоступен: " + bytes.error());
  return hex_lower(*bytes);
}

void secure_wipe(std::string& buffer) {
  // OPENSSL_cleanse is not optimised away as a plain memset could be. It must come before clear(),
  // which sets the size to zero.
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
  buffer.clear();
}

}  // namespace tolva
