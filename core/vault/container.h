// The memory vault container, "KAVRAV1": a 7-byte magic, a 12-byte AES-256-GCM nonce, the 32-bit
// little-endian length L of the encrypted payload block, L bytes of ciphertext and a 16-byte tag.
// The associated data is "KAVRAV1:" followed by the persona's name, so a container moved to
// another persona fails authentication. The payload block lists the plain files as
// (name length u8, name, data length u64, data) after a u32 entry count. Pure functions over
// caller-owned buffers; safe from any thread. docs/vault_format.md describes the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolva::vault {

using VaultKey = std::array<uint8_t, 32>;

inline constexpr std::string_view kMagic = "KAVRAV1";
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kHeaderSize = 7 + kNonceSize + 4;  // 23
inline constexpr size_t kOverhead = kHeaderSize + kTagSize;  // 39
inline constexpr uint64_t kMaxPayload = 0xFFFFFFFFull;

// A container whose length disagrees with its header, or is longer than any header can name.
inline constexpr std::string_view kLengthMismatch =
    "размер шифртекста не совпадает с заголовком KAVRAV1 (возможна подмена)";

// The payload files, in the order they are always handled.
inline constexpr std::array<std::string_view, 4> kPayloadFiles = {
    "memory.db", "memory.db-wal", "memory.db-shm", "taint_ledger.json"};

std::string associated_data(std::string_view persona);

// Encrypts buffer[kHeaderSize, kHeaderSize + L) in place, where the buffer is kOverhead + L bytes
// long, and fills in the magic, nonce, L and tag around it. The plaintext is gone afterwards.
Status seal_in_place(std::string& buffer, const VaultKey& key, std::string_view persona,
                     std::string_view nonce);

// Checks a whole container and decrypts its ciphertext in place; on success the payload block is
// buffer[kHeaderSize, kHeaderSize + L) and its length is returned. On an authentication failure
// the buffer holds no plaintext.
Result<size_t> open_in_place(std::string& buffer, const VaultKey& key, std::string_view persona);

// One entry of a payload block: a view into the decrypted buffer.
struct PayloadEntry {
  std::string name;
  size_t offset = 0;  // within the block
  size_t size = 0;
};

// Splits a payload block into entries and checks the names (one of the four payload files, each
// at most once, memory.db present). Nothing is copied.
Result<std::vector<PayloadEntry>> parse_payload(std::string_view block);

void put_u32(char* out, uint32_t value);
void put_u64(char* out, uint64_t value);
uint32_t get_u32(const char* in);
uint64_t get_u64(const char* in);

}  // namespace tolva::vault
