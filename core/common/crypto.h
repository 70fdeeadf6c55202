// Hashes and randomness over OpenSSL and the kernel's random source, and SipHash-1-3 of our own.
// Thread-safe; the hasher objects belong to one thread each.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolva {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// SHA-256 fed in chunks, for content too large to hold at once. One object per digest; not
// shared between threads.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal digits; ends the object's use.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SipHash-1-3 (one compression and three finalisation rounds) under the two 64-bit keys, fed in
// pieces: the same value as one call over the concatenated bytes. Cheap hashes of files and
// cache keys, not a message authenticator.
class SipHash13 {
 public:
  explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);
  void update(std::string_view bytes);
  // The hash of everything fed so far; the object stays usable for more bytes.
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v_[4];
  uint64_t tail_ = 0;  // the bytes of an unfinished 8-byte word, little-endian
  uint64_t length_ = 0;
};

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

// Lower-case hexadecimal digits of the bytes, in order.
std::string hex_lower(std::string_view bytes);
// The value of one hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// Bytes from the system's secure random source (getrandom), or its error text.
Result<std::string> random_bytes(size_t count);

// 16 secure random bytes as 32 lower-case hexadecimal digits; the error reads
// "системный CSPRNG недоступен: {error}".
Result<std::string> random_hex_128();

// Overwrites a buffer with zeros in a way the compiler may not drop.
void secure_wipe(std::string& buffer);

}  // namespace tolva
