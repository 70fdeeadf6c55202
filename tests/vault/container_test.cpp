// The sealed container on disk: its layout checked by an independent AES-256-GCM decryption in
// the test, and every check an unseal makes of a damaged or crafted container.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vault/container.h"
#include "vault/vault.h"
#include "vault_fixture.h"

namespace tolva::vault {
namespace {

using testing::VaultFixture;

// Turns the key file's hex text into raw bytes, two digits at a time: "0a1f" becomes 0x0a 0x1f. An
// odd last digit is ignored.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Reads n bytes as a little-endian number, starting from the highest: 2c 01 00 00 gives 0x012c, or
// 300. Without the unsigned cast, bytes from 0x80 up could be sign-extended and spoil the result.
uint64_t le(const std::string& s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Decrypts a container the way its layout says, without the vault's code.
std::map<std::string, std::string> decrypt_independently(const std::string& file, const std::string& key,
                                                         const std::string& aad) {
  // The offsets are written out as plain numbers so that a changed constant in the vault's code
  // cannot hide a changed layout: 7 bytes of signature, 12 of nonce, 4 of length, the ciphertext
  // from 23, then a 16-byte tag.
  const std::string nonce = file.substr(7, 12);
  const size_t length = le(file, 19, 4);
  const std::string cipher = file.substr(23, length);
  std::string tag = file.substr(23 + length, 16);
  std::string plain(length, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())), 1);
  // With no output buffer, OpenSSL takes these bytes as associated data: they are authenticated
  // but not decrypted. This has to come before the ciphertext.
  EXPECT_EQ(EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                              reinterpret_cast<const unsigned char*>(cipher.data()),
                              static_cast<int>(cipher.size())), 1);
  // The expected tag must be set before the final call, which compares it and returns 1 on a
  // match. GCM adds no output there, so plain is already complete.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  unsigned char rest[16];
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, rest, &n), 1) << "tag did not verify";
  EVP_CIPHER_CTX_free(ctx);

  std::map<std::string, std::string> files;
  // The first 4 bytes hold the number of entries. An entry is a one-byte name length, the name, an
  // 8-byte size and the data.
  size_t pos = 4;
  for (uint64_t i = 0, count = le(plain, 0, 4); i < count; ++i) {
    size_t name_length = static_cast<unsigned char>(plain[pos++]);
    std::string name = plain.substr(pos, name_length);
    pos += name_length;
    size_t size = le(plain, pos, 8);
    pos += 8;
    files[name] = plain.substr(pos, size);
    pos += size;
  }
  // The entries must use up the plaintext exactly, with no bytes left over.
  EXPECT_EQ(pos, plain.size());
  return files;
}

TEST(VaultContainer, SealWritesTheLaidOutContainer) {
  VaultFixture f;
  testing::add_rows(f.file("memory.db"), 1, 50);
  testing::write_bytes(f.file("taint_ledger.json"), testing::kLedger);
  testing::write_bytes(f.file("memory.db-shm"), "");  // empty payload files are not stored
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_TRUE(vault) << vault.error();
  // Fold the log in first, so the files below are what the seal's own checkpoint leaves.
  testing::add_rows(f.file("memory.db"), 51, 60);
  // These are the bytes the container must hold. With no write-ahead log left, the seal's
  // checkpoint has nothing to fold in that would change them.
  const std::string db = testing::read_bytes(f.file("memory.db"));
  ASSERT_FALSE(fs::exists(f.file("memory.db-wal")));

  auto sealed = seal_db_at_rest(*vault, f.folder());
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, f.file("memory.db.vault"));
  EXPECT_EQ(testing::file_names(f.folder()), std::vector<std::string>{"memory.db.vault"});

  struct stat st {};
  ASSERT_EQ(::stat(sealed->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string file = testing::read_bytes(*sealed);
  EXPECT_EQ(file.substr(0, 7), "KAVRAV1");
  // 4 bytes of count, then for each entry 1 for the name length, the name (9 for memory.db, 17 for
  // taint_ledger.json), 8 for the size and the data. The empty memory.db-shm adds nothing.
  const size_t payload = 4 + (1 + 9 + 8 + db.size()) + (1 + 17 + 8 + std::string(testing::kLedger).size());
  EXPECT_EQ(le(file, 19, 4), payload);
  EXPECT_EQ(file.size(), 23 + payload + 16);

  const std::string key = unhex(testing::read_bytes(f.key_file()));
  // The associated data is the signature, a colon and the persona's name, which ties a container
  // to its persona.
  auto files = decrypt_independently(file, key, "KAVRAV1:ada");
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["memory.db"], db);
  EXPECT_EQ(files["taint_ledger.json"], testing::kLedger);

  // A second seal draws a fresh nonce.
  auto reopened = unseal_db_for_session(*vault, f.folder());
  ASSERT_TRUE(reopened) << reopened.error();
  // The key is the same as in the first seal, and AES-GCM loses its protection when a nonce
  // repeats under one key.
  ASSERT_TRUE(seal_db_at_rest(*vault, f.folder()));
  EXPECT_NE(testing::read_bytes(*sealed).substr(7, 12), file.substr(7, 12));
}

struct Damage {
  const char* name;
  std::function<void(std::string&)> change;  // on the container's bytes; empty: `change_file` instead
  std::string expected;
  std::function<void(const fs::path&)> change_file = {};
};

// Lets gtest show the case by name instead of dumping the object's bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

void flip(std::string& s, size_t at) { s[at] = static_cast<char>(s[at] ^ 0x01); }

// Both messages must be defined above kDamages, which copies them during static initialisation in
// the order of this file.
const std::string kAuth = "ошибка аутентификации AES-256-GCM: неверный ключ или подмена memory.db.vault";
const std::string kLength = "размер шифртекста не совпадает с заголовком KAVRAV1 (возможна подмена)";

// The cases follow the order of the checks. 39 bytes is the smallest size that can pass, 23 of
// header and 16 of tag, so 38 is too short. Byte 19 is the low byte of the length, byte 10 lies in
// the nonce and byte 40 in the ciphertext.
const Damage kDamages[] = {
    {"ThirtyEightBytes", [](std::string& s) { s.resize(38); }, "файл vault повреждён: слишком короткий"},
    {"ThirtyNineBytesWithZeroLength",
     [](std::string& s) {
       s.resize(39);
       // A zero length agrees with a file of 39 bytes, so the size check passes and the refusal
       // has to come from the tag.
       s[19] = s[20] = s[21] = s[22] = 0;
     },
     kAuth},
    {"WrongMagic", [](std::string& s) { s[6] = '2'; }, "неверная сигнатура заголовка vault (ожидается KAVRAV1)"},
    {"LengthFieldPlusOne", [](std::string& s) { s[19] = static_cast<char>(s[19] + 1); }, kLength},
    {"LengthFieldMinusOne", [](std::string& s) { s[19] = static_cast<char>(s[19] - 1); }, kLength},
    {"FileOneByteLonger", [](std::string& s) { s += '\0'; }, kLength},
    {"NonceByte", [](std::string& s) { flip(s, 10); }, kAuth},
    {"CiphertextByte", [](std::string& s) { flip(s, 40); }, kAuth},
    {"TagByte", [](std::string& s) { flip(s, s.size() - 1); }, kAuth},
    // Longer than any header can name (sparse, so nothing is written): refused before it is read.
    {"LongerThanAnyContainer", {}, kLength,
     [](const fs::path& p) { ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kOverhead + kMaxPayload + 1)), 0); }},
};

class VaultContainerDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(VaultContainerDamage, IsRefusedAndNothingIsWritten) {
  VaultFixture f;
  testing::add_rows(f.file("memory.db"), 1, 10);
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_TRUE(vault);
  ASSERT_TRUE(seal_db_at_rest(*vault, f.folder()));
  // The oversized case has no byte change: it extends the file on disk, as building such a
  // container in memory would cost its full size.
  if (GetParam().change) {
    std::string bytes = testing::read_bytes(f.file("memory.db.vault"));
    GetParam().change(bytes);
    testing::write_bytes(f.file("memory.db.vault"), bytes);
  } else {
    GetParam().change_file(f.file("memory.db.vault"));
  }

  auto unsealed = unseal_db_for_session(*vault, f.folder());
  ASSERT_FALSE(unsealed);
  EXPECT_EQ(unsealed.error(), GetParam().expected);
  // A refused unseal leaves the container in place and no partial memory.db beside it.
  EXPECT_EQ(testing::file_names(f.folder()), std::vector<std::string>{"memory.db.vault"});
}

INSTANTIATE_TEST_SUITE_P(All, VaultContainerDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VaultContainer, ContainerMovedToAnotherPersonaFailsAuthentication) {
  VaultFixture f;
  testing::add_rows(f.file("memory.db"), 1, 10);
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_TRUE(vault);
  ASSERT_TRUE(seal_db_at_rest(*vault, f.folder()));
  // The key is right and the file untouched; just the name in the associated data differs, "bea"
  // instead of "ada", and that alone must fail the tag.
  MemoryAtRestVault same_key_other_name("bea", vault->key());
  auto moved = unseal_db_for_session(same_key_other_name, f.folder());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kAuth);
}

// Payload blocks that authenticate (they are sealed with the right key) but are malformed.
struct Block {
  const char* name;
  std::string block;
  // An empty string means the block is valid and the unseal must succeed.
  std::string expected;
};

void PrintTo(const Block& b, std::ostream* os) { *os << b.name; }

// Packs one entry as the container stores it. entry("memory.db", "abc") takes 1 + 9 + 8 + 3 = 21
// bytes. The name length has a single byte, so names must stay under 256 bytes.
std::string entry(const std::string& name, const std::string& data) {
  std::string out(1, static_cast<char>(name.size()));
  out += name;
  char size[8];
  put_u64(size, data.size());
  out.append(size, 8);
  return out + data;
}
std::string count(uint32_t n) {
  char c[4];
  put_u32(c, n);
  return std::string(c, 4);
}

class VaultPayloadChecks : public ::testing::TestWithParam<Block> {};

TEST_P(VaultPayloadChecks, RunBeforeAnythingIsWritten) {
  VaultFixture f;
  VaultKey key{};
  key[0] = 7;
  MemoryAtRestVault vault("ada", key);
  // The buffer has room for header, payload and tag. The block goes in behind the header, and
  // seal_in_place encrypts it where it lies.
  std::string buffer(kOverhead + GetParam().block.size(), '\0');
  std::copy(GetParam().block.begin(), GetParam().block.end(), buffer.begin() + kHeaderSize);
  // The fixed nonce is 12 bytes long, as the layout requires. Sealing with the vault's own key and
  // name gets the block past authentication, so a refusal comes from the payload checks.
  ASSERT_TRUE(seal_in_place(buffer, key, "ada", std::string(12, 'n')));
  testing::write_bytes(f.file("memory.db.vault"), buffer);

  auto unsealed = unseal_db_for_session(vault, f.folder());
  // A valid block ends the test here, because a successful unseal does write files and the folder
  // check below would not hold.
  if (GetParam().expected.empty()) {
    ASSERT_TRUE(unsealed) << unsealed.error();
    return;
  }
  ASSERT_FALSE(unsealed);
  EXPECT_EQ(unsealed.error(), GetParam().expected);
  EXPECT_EQ(testing::file_names(f.folder()), std::vector<std::string>{"memory.db.vault"});
}

// The cuts move through an entry field by field. CutName promises 9 bytes and has 6, CutDataLength
// has 1 of 8 size bytes, and CutData keeps 20 of 21 bytes, losing the last one of "abc".
// ForeignName puts a good entry first, so its data must not be written before the second name is
// checked.
const Block kBlocks[] = {
    {"Empty", "", "повреждённый контейнер vault: нет счётчика записей"},
    {"NoNameLength", count(1), "повреждённый контейнер vault: обрыв заголовка записи"},
    {"CutName", count(1) + "\x09memory", "повреждённый контейнер vault: обрыв имени"},
    {"CutDataLength", count(1) + "\x09memory.db\x01", "повреждённый контейнер vault: обрыв заголовка записи"},
    {"BadUtf8Name", count(1) + entry("\xff\xfe", "x"), "повреждённый контейнер vault: невалидный UTF-8 имени"},
    {"CutData", count(1) + entry("memory.db", "abc").substr(0, 20), "повреждённый контейнер vault: обрыв данных записи"},
    {"TrailingBytes", count(1) + entry("memory.db", "abc") + "z", "повреждённый контейнер vault: лишние хвостовые байты"},
    {"ForeignName", count(2) + entry("memory.db", "a") + entry("../evil", "b"),
     "недопустимое имя файла внутри vault: ../evil"},
    {"NoDatabase", count(1) + entry("taint_ledger.json", "{}"),
     "внутри vault отсутствует обязательный файл memory.db"},
    {"DuplicateEntry", count(2) + entry("memory.db", "a") + entry("memory.db", "b"),
     "повреждённый контейнер vault: повтор записи memory.db"},
    {"EmptyDatabaseEntryIsValid", count(1) + entry("memory.db", ""), ""},
};

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(All, VaultPayloadChecks, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolva::vault
