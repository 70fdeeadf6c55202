// AES-256-GCM through OpenSSL's EVP interface, and the payload block parser. The checks of an
// opened container run in a fixed order (length, magic, length field, tag, block structure,
// names) because each has its own message for the user.
#include "vault/container.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "common/unicode.h"

namespace tolva::vault {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP takes int lengths; long blocks go through in pieces.
constexpr size_t kPiece = size_t{1} << 30;

// The pointer goes straight into the string's storage, so the string must not be resized while
// OpenSSL still uses it.
unsigned char* bytes(std::string& s, size_t offset) {
  return reinterpret_cast<unsigned char*>(s.data() + offset);
}

}  // namespace

// Lowest byte first whatever the host's byte order: 300 (0x12C) is stored as 2C 01 00 00. The
// caller provides four writable bytes.
void put_u32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u64(char* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Starts at the highest byte and shifts it up, undoing put_u32. The cast to unsigned char keeps a
// byte of 0x80 or more from being sign-extended over the higher bits.
uint32_t get_u32(const char* in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}
uint64_t get_u64(const char* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// Sealing and opening both build the string here, because the tag only verifies when the two are
// byte for byte the same; persona "a" gives "KAVRAV1:a".
std::string associated_data(std::string_view persona) {
  return std::string(kMagic) + ":" + std::string(persona);
}

// The nonce comes from the caller and must never repeat under the same key, since GCM loses both
// secrecy and authentication when it does.
Status seal_in_place(std::string& buffer, const VaultKey& key, std::string_view persona,
                     std::string_view nonce) {
  // Wraps to a huge value for a buffer under 39 bytes; the size test that follows rejects such a
  // buffer before the length is used.
  const size_t length = buffer.size() - kOverhead;
  if (buffer.size() < kOverhead || nonce.size() != kNonceSize || length > kMaxPayload)
    return fail("размер БД превышает лимит заголовка KAVRAV1 (4 ГБ)");
  std::copy(kMagic.begin(), kMagic.end(), buffer.begin());
  std::copy(nonce.begin(), nonce.end(), buffer.begin() + 7);
  put_u32(buffer.data() + 7 + kNonceSize, static_cast<uint32_t>(length));

  const std::string aad = associated_data(persona);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int out = 0;
  // No nonce length is set because GCM's default in OpenSSL is the 12 bytes of kNonceSize. The
  // update with a null output feeds the associated data and has to come before any payload.
  bool good = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                        bytes(buffer, 7)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &out,
                                reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1;
  // Successive updates continue one GCM stream, so the piece size does not affect the result. The
  // largest payload, 4294967295 bytes, takes four pieces, the last one byte short of 1 GiB; an
  // empty payload skips the loop and still gets a tag.
  for (size_t done = 0; good && done < length; done += kPiece) {
    int piece = static_cast<int>(std::min(kPiece, length - done));
    unsigned char* at = bytes(buffer, kHeaderSize + done);
    good = EVP_EncryptUpdate(ctx.get(), at, &out, at, piece) == 1;
  }
  // GCM's final step writes no ciphertext, but the tag can be read only after it.
  good = good && EVP_EncryptFinal_ex(ctx.get(), bytes(buffer, kHeaderSize + length), &out) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                             bytes(buffer, kHeaderSize + length)) == 1;
  if (!good) return fail("AES-256-GCM: шифрование не удалось");
  return ok();
}

Result<size_t> open_in_place(std::string& buffer, const VaultKey& key, std::string_view persona) {
  if (buffer.size() <= kOverhead - 1) return fail("файл vault повреждён: слишком короткий");
  if (std::string_view(buffer).substr(0, kMagic.size()) != kMagic)
    return fail("неверная сигнатура заголовка vault (ожидается KAVRAV1)");
  // Held in 64 bits so that adding kOverhead cannot wrap, even for the largest length the field
  // can name.
  const uint64_t length = get_u32(buffer.data() + 7 + kNonceSize);
  if (buffer.size() != length + kOverhead)
    return fail(std::string(kLengthMismatch));

  const std::string aad = associated_data(persona);
  std::string tag = buffer.substr(kHeaderSize + length, kTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int out = 0;
  bool good = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                        bytes(buffer, 7)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &out,
                                reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1;
  // The bytes decrypted here are still unverified; nothing may use them until the final call has
  // accepted the tag.
  for (size_t done = 0; good && done < length; done += kPiece) {
    int piece = static_cast<int>(std::min<uint64_t>(kPiece, length - done));
    unsigned char* at = bytes(buffer, kHeaderSize + done);
    good = EVP_DecryptUpdate(ctx.get(), at, &out, at, piece) == 1;
  }
  // The expected tag must be set before the final call, which does the comparison and fails on a
  // mismatch.
  good = good && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                     bytes(tag, 0)) == 1;
  unsigned char final_block[16];
  good = good && EVP_DecryptFinal_ex(ctx.get(), final_block, &out) == 1;
  if (!good) {
    // Unauthenticated plaintext must not outlive the failed check.
    OPENSSL_cleanse(buffer.data() + kHeaderSize, length);
    return fail("ошибка аутентификации AES-256-GCM: неверный ключ или подмена memory.db.vault");
  }
  return static_cast<size_t>(length);
}

// Throughout the walk pos never exceeds block.size(), so the subtractions cannot wrap. One entry
// "memory.db" with 100 data bytes has its name at 5, its size at 14 and its data at 22, and the
// block must end at 122.
Result<std::vector<PayloadEntry>> parse_payload(std::string_view block) {
  if (block.size() < 4) return fail("повреждённый контейнер vault: нет счётчика записей");
  const uint32_t count = get_u32(block.data());
  size_t pos = 4;
  std::vector<PayloadEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= block.size()) return fail("повреждённый контейнер vault: обрыв заголовка записи");
    const size_t name_length = static_cast<unsigned char>(block[pos++]);
    if (block.size() - pos < name_length) return fail("повреждённый контейнер vault: обрыв имени");
    std::string_view name = block.substr(pos, name_length);
    pos += name_length;
    if (!utf8::is_valid(name)) return fail("повреждённый контейнер vault: невалидный UTF-8 имени");
    if (block.size() - pos < 8) return fail("повреждённый контейнер vault: обрыв заголовка записи");
    const uint64_t size = get_u64(block.data() + pos);
    pos += 8;
    // Comparing with the bytes left, rather than adding size to pos, keeps a huge 64-bit size from
    // overflowing past the check.
    if (block.size() - pos < size) return fail("повреждённый контейнер vault: обрыв данных записи");
    // The offset counts from the start of the block, so a caller indexing the whole container adds
    // kHeaderSize.
    entries.push_back(PayloadEntry{std::string(name), pos, static_cast<size_t>(size)});
    pos += static_cast<size_t>(size);
  }
  // The entries must fill the block exactly. A count of zero passes here with a 4-byte block and
  // then fails for want of memory.db.
  if (pos != block.size()) return fail("повреждённый контейнер vault: лишние хвостовые байты");

  bool has_db = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    if (std::find(kPayloadFiles.begin(), kPayloadFiles.end(), name) == kPayloadFiles.end())
      return fail("недопустимое имя файла внутри vault: " + name);
    // Earlier names have already proved allowed and distinct, so this inner scan covers four
    // entries at most, whatever the count says.
    for (size_t j = 0; j < i; ++j) {
      if (entries[j].name == name) return fail("повреждённый контейнер vault: повтор записи " + name);
    }
    has_db = has_db || name == "memory.db";
  }
  if (!has_db) return fail("внутри vault отсутствует обязательный файл memory.db");
  return entries;
}

}  // namespace tolva::vault
