// The vault's life on real files: round trips, the decision at session open (interrupted sessions,
// damaged plain copies, stale files), the key in the key store, and the folders that get no vault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "vault/git_tree.h"
#include "vault/vault.h"
#include "vault_fixture.h"

namespace tolva::vault {
namespace {

using testing::VaultFixture;
using tolva::testing::TempWorkspace;

// Seals a fresh database of rows 1..n and returns the handle.
MemoryAtRestVault sealed_with_rows(const VaultFixture& f, int n) {
  testing::add_rows(f.file("memory.db"), 1, n);
  testing::write_bytes(f.file("taint_ledger.json"), testing::kLedger);
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a handle.
  EXPECT_TRUE(vault) << vault.error();
  auto sealed = seal_db_at_rest(*vault, f.folder());
  EXPECT_TRUE(sealed) << sealed.error();
  return *vault;
}

TEST(VaultSession, FirstOpenCreatesTheKeyAndLeavesPlainFilesAlone) {
  VaultFixture f;
  testing::add_rows(f.file("memory.db"), 1, 5);
  auto vault = prepare_for_session_open(f.folder());
  ASSERT_TRUE(vault) << vault.error();
  ASSERT_TRUE(vault->has_value());
  EXPECT_EQ((*vault)->persona(), "ada");
  const std::string key = testing::read_bytes(f.key_file());
  // A 32-byte key is stored as 64 lower-case hex digits with no line feed, so the size is exact.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 5));
  EXPECT_FALSE(fs::exists(f.file("memory.db.vault")));
}

TEST(VaultSession, SealThenOpenRestoresExactlyWhatWasStored) {
  VaultFixture f;
  sealed_with_rows(f, 40);
  // Sealing moves the database and the ledger into the container and takes both plain files away.
  EXPECT_EQ(testing::file_names(f.folder()), std::vector<std::string>{"memory.db.vault"});

  auto vault = prepare_for_session_open(f.folder());
  ASSERT_TRUE(vault) << vault.error();
  ASSERT_TRUE(vault->has_value());
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 40));
  EXPECT_EQ(testing::read_bytes(f.file("taint_ledger.json")), testing::kLedger);
  // The empty log was not stored, so it is not unpacked, and no temporary file is left.
  EXPECT_EQ(testing::file_names(f.folder()),
            (std::vector<std::string>{"memory.db", "memory.db.vault", "taint_ledger.json"}));
  struct stat st {};
  ASSERT_EQ(::stat(f.file("memory.db").c_str(), &st), 0);
  // The unpacked database is plain text on disk, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(VaultSession, InterruptedSessionKeepsTheNewerHealthyDatabase) {
  VaultFixture f;
  auto vault = sealed_with_rows(f, 10);
  ASSERT_TRUE(unseal_db_for_session(vault, f.folder()));
  // add_rows closes its connection, so rows 11 to 20 are in memory.db itself while the container
  // still holds 1 to 10. The open has to prefer the plain copy here; unpacking over it would lose
  // ten rows.
  testing::add_rows(f.file("memory.db"), 11, 20);  // the session wrote more, then died

  auto reopened = prepare_for_session_open(f.folder());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 20));
  // The container caught up: a plain copy lost now still has all twenty rows.
  fs::remove(f.file("memory.db"));
  ASSERT_TRUE(prepare_for_session_open(f.folder()));
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 20));
}

TEST(VaultSession, DamagedPlainDatabaseIsReplacedFromTheContainer) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  // Each case defeats a simpler health check. The zeroed file keeps its size, an empty file is one
  // that SQLite opens as a new database, and the tableless file is valid SQLite that merely holds
  // nothing.
  const Case cases[] = {
      {"zeroed", [](const fs::path& db) { testing::write_bytes(db, std::string(fs::file_size(db), '\0')); }},
      {"empty", [](const fs::path& db) { testing::write_bytes(db, ""); }},
      {"header wiped", [](const fs::path& db) {
         std::string bytes = testing::read_bytes(db);
         // 4096 bytes cover the SQLite header and, at the default page size, the whole first page
         // with the schema; the pages after it stay intact.
         std::fill(bytes.begin(), bytes.begin() + 4096, '\0');
         testing::write_bytes(db, bytes);
       }},
      {"no tables", [](const fs::path& db) {
         // Removed first, since write_tableless_db would otherwise open the existing database and
         // only change its user_version, leaving the tables in place.
         fs::remove(db);
         testing::write_tableless_db(db);
       }},
  };
  for (const auto& c : cases) {
    VaultFixture f;
    auto vault = sealed_with_rows(f, 30);
    // Unsealing keeps the container beside the plain files, so there is something to restore from
    // once the plain copy is damaged.
    ASSERT_TRUE(unseal_db_for_session(vault, f.folder()));
    c.damage(f.file("memory.db"));
    auto reopened = prepare_for_session_open(f.folder());
    ASSERT_TRUE(reopened) << c.name << ": " << reopened.error();
    EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 30)) << c.name;
    EXPECT_EQ(testing::quick_check(f.file("memory.db")), "ok") << c.name;
  }
}

// Both copies are bad here, and they hold different rows: the container was written with 1 to 30,
// the plain file also has 31 to 40. The open must fail and change neither file, because
// overwriting or deleting the plain one would lose the only trace of the newer rows.
TEST(VaultSession, ADamagedPlainDatabaseStaysWhenTheContainerCannotReplaceIt) {
  VaultFixture f;
  auto vault = sealed_with_rows(f, 30);
  ASSERT_TRUE(unseal_db_for_session(vault, f.folder()));
  testing::add_rows(f.file("memory.db"), 31, 40);  // newer than the container
  std::string damaged = testing::read_bytes(f.file("memory.db"));
  // The first 100 bytes are the SQLite file header; without it the file is no longer recognised as
  // a database, although the pages with the rows are still there.
  std::fill(damaged.begin(), damaged.begin() + 100, '\0');
  testing::write_bytes(f.file("memory.db"), damaged);
  std::string container = testing::read_bytes(f.file("memory.db.vault"));
  // One byte less makes the ciphertext shorter than the container's header says, which is why the
  // expected error speaks of size.
  container.resize(container.size() - 1);
  testing::write_bytes(f.file("memory.db.vault"), container);

  auto reopened = prepare_for_session_open(f.folder());
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(), "размер шифртекста не совпадает с заголовком KAVRAV1 (возможна подмена)");
  EXPECT_EQ(testing::read_bytes(f.file("memory.db")), damaged) << "the last copy of rows 31 to 40 is kept";
  EXPECT_EQ(testing::read_bytes(f.file("memory.db.vault")), container);
}

TEST(VaultSession, StaleFilesOfAnOlderSessionAreRemovedOnUnseal) {
  VaultFixture f;
  auto vault = sealed_with_rows(f, 10);
  // The seal has already removed the ledger, and fs::remove accepts a missing file; the ledger
  // found at the end must therefore come from the container.
  fs::remove(f.file("taint_ledger.json"));
  // SQLite treats a -wal file as part of the database next to it, so a log from another session
  // must not remain beside a freshly unpacked memory.db.
  testing::write_bytes(f.file("memory.db-wal"), std::string(5000, 'w'));
  testing::write_bytes(f.file("memory.db-shm"), std::string(5000, 's'));
  testing::write_bytes(f.file("memory.db.unseal.tmp"), "left by a crash");

  auto reopened = prepare_for_session_open(f.folder());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_FALSE(fs::exists(f.file("memory.db-wal")));
  EXPECT_FALSE(fs::exists(f.file("memory.db-shm")));
  EXPECT_FALSE(fs::exists(f.file("memory.db.unseal.tmp")));
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 10));
  EXPECT_EQ(testing::read_bytes(f.file("taint_ledger.json")), testing::kLedger);
}

TEST(VaultSession, FailedUnsealLeavesTheContainerAsTheOnlyCopy) {
  VaultFixture f;
  auto vault = sealed_with_rows(f, 10);
  const std::string container = testing::read_bytes(f.file("memory.db.vault"));
  // memory.db is placed last; a folder in its place makes that step fail after the ledger is done.
  fs::create_directories(f.file("memory.db") / "in-the-way");

  auto unsealed = unseal_db_for_session(vault, f.folder());
  ASSERT_FALSE(unsealed);
  // Only the start is compared, as the rest is the system's own error text.
  EXPECT_TRUE(unsealed.error().starts_with("переименование memory.db: ")) << unsealed.error();
  EXPECT_TRUE(fs::is_directory(f.file("memory.db")));
  EXPECT_FALSE(fs::exists(f.file("taint_ledger.json"))) << "the ledger placed before is taken away again";
  EXPECT_TRUE(atomic_write_leftovers(f.file("memory.db")).empty());
  EXPECT_TRUE(atomic_write_leftovers(f.file("taint_ledger.json")).empty());
  // Unsealing only reads the container, so a failure halfway leaves it byte for byte the same and
  // the open can be tried again.
  EXPECT_EQ(testing::read_bytes(f.file("memory.db.vault")), container);
}

TEST(VaultSession, AContainerThatCannotTakeItsPlaceLeavesThePlainFilesAsTheyWere) {
  VaultFixture f;
  testing::add_rows(f.file("memory.db"), 1, 10);
  testing::write_bytes(f.file("taint_ledger.json"), testing::kLedger);
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_TRUE(vault) << vault.error();
  // Blocks the rename of the finished container. The plain files may be wiped only after that
  // rename has succeeded, so a failure at this step has to leave the rows and the ledger readable.
  fs::create_directories(f.file("memory.db.vault") / "in-the-way");

  auto sealed = seal_db_at_rest(*vault, f.folder());
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(sealed.error().starts_with("переименование vault: ")) << sealed.error();
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 10));
  EXPECT_EQ(testing::read_bytes(f.file("taint_ledger.json")), testing::kLedger);
  EXPECT_TRUE(atomic_write_leftovers(f.file("memory.db.vault")).empty());
}

// Temporaries of a killed seal or unpack, under the old fixed names and the writer's unique ones.
void leave_stale_temporaries(const VaultFixture& f) {
  // Three targets, each with one fixed and one unique name. The unique form is a dot, the target's
  // name, .tmp- and six characters; file_names lists dot files too, so a leftover of either form
  // would show up in the comparisons.
  for (const char* name : {"memory.db.vault.tmp", ".memory.db.vault.tmp-AbC123", "memory.db.unseal.tmp",
                           ".memory.db.tmp-XyZ789", "taint_ledger.json.unseal.tmp", ".taint_ledger.json.tmp-q1w2e3"}) {
    testing::write_bytes(f.file(name), "left by a killed run");
  }
}

// The leftovers are laid down three times because three paths must clear them: an open with no
// container yet, a seal, and an open that unpacks a container.
TEST(VaultSession, StaleTemporariesGoWhenTheVaultOpensAndNeverBlockASeal) {
  VaultFixture f;
  testing::add_rows(f.file("memory.db"), 1, 10);
  testing::write_bytes(f.file("taint_ledger.json"), testing::kLedger);
  leave_stale_temporaries(f);
  auto opened = prepare_for_session_open(f.folder());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(testing::file_names(f.folder()), (std::vector<std::string>{"memory.db", "taint_ledger.json"}));

  leave_stale_temporaries(f);
  // The first star takes the value out of the result, the second takes the vault out of the
  // optional, which is empty for folders that get no vault.
  auto sealed = seal_db_at_rest(**opened, f.folder());
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(testing::file_names(f.folder()), std::vector<std::string>{"memory.db.vault"});

  leave_stale_temporaries(f);
  auto reopened = prepare_for_session_open(f.folder());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(testing::file_names(f.folder()),
            (std::vector<std::string>{"memory.db", "memory.db.vault", "taint_ledger.json"}));
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 10));
}

// A memory.db put in place as a link to a file elsewhere: the seal packs what the link leads to but
// never wipes through the link, so it reports failure rather than a seal that left a plain copy,
// the file elsewhere keeps its rows, and the next open goes on with it.
TEST(VaultSession, ALinkedDatabaseIsNeverWipedThroughItsLink) {
  VaultFixture f;
  // The fixture folder is personas/ada under the workspace root, so the two steps up give
  // elsewhere/memory.db directly under that root, outside the persona folder.
  const fs::path elsewhere = f.file("../../elsewhere/memory.db").lexically_normal();
  fs::create_directories(elsewhere.parent_path());
  testing::add_rows(elsewhere, 1, 7);
  fs::create_symlink(elsewhere, f.file("memory.db"));
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_TRUE(vault) << vault.error();

  auto sealed = seal_db_at_rest(*vault, f.folder());
  ASSERT_FALSE(sealed);
  // The tail is the system's text for ELOOP, the error that open gives for a link when O_NOFOLLOW
  // is set.
  EXPECT_EQ(sealed.error(), "затирание " + f.file("memory.db").string() + ": Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(f.file("memory.db")));
  EXPECT_EQ(testing::row_ids(elsewhere), testing::range(1, 7));

  auto reopened = prepare_for_session_open(f.folder());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(fs::is_symlink(f.file("memory.db")));
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 7));
}

TEST(VaultSession, SealAndSnapshotNeedTheDatabase) {
  VaultFixture f;
  // Building the handle directly bypasses the key store; the calls below stop at the missing
  // database, so the key plays no part.
  MemoryAtRestVault vault("ada", VaultKey{});
  const std::string expected = "файл БД памяти не найден: " + f.file("memory.db").string();
  EXPECT_EQ(seal_db_at_rest(vault, f.folder()).error(), expected);
  EXPECT_EQ(checkpoint_snapshot(vault, f.folder()).error(), expected);
  EXPECT_EQ(write_vault_from_dir(vault, f.folder()).error(), expected);
  // A container left by a failed call would count at the next open as stored memory, so none may
  // appear.
  EXPECT_FALSE(fs::exists(f.file("memory.db.vault")));
}

TEST(VaultSession, SnapshotKeepsPlainFiles) {
  VaultFixture f;
  testing::add_rows(f.file("memory.db"), 1, 3);
  MemoryAtRestVault vault("ada", VaultKey{});
  // Unlike a seal, a snapshot writes the container and leaves the plain database in use.
  ASSERT_TRUE(checkpoint_snapshot(vault, f.folder()));
  EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, 3));
  EXPECT_TRUE(fs::exists(f.file("memory.db.vault")));
}

struct KeyCase {
  const char* name;
  std::string stored;
  std::string error;  // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase;
// otherwise a failing case would be printed as raw bytes.
void PrintTo(const KeyCase& k, std::ostream* os) { *os << k.name; }

// Sixteen different byte values written twice, 32 bytes in all. It must stand above kKeyCases,
// which is built from it: within one file, globals are initialized from top to bottom.
const std::string kHex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class VaultKeyText : public ::testing::TestWithParam<KeyCase> {};

TEST_P(VaultKeyText, IsCheckedBeforeUse) {
  VaultFixture f;
  fs::create_directories(f.key_file().parent_path());
  testing::write_bytes(f.key_file(), GetParam().stored);
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  if (GetParam().error.empty()) {
    ASSERT_TRUE(vault) << vault.error();
    // Byte 1 comes from digits 2 and 3, "11", and byte 31 from the last two, "ff", so a shifted or
    // cut decoding would show. The upper-case key must give the same bytes.
    EXPECT_EQ(vault->key()[1], 0x11);
    EXPECT_EQ(vault->key()[31], 0xff);
  } else {
    ASSERT_FALSE(vault);
    EXPECT_EQ(vault.error(), GetParam().error);
  }
  // Holds for rejected keys too: writing a new key over a mistyped one would destroy the chance to
  // correct it and open the container again.
  EXPECT_EQ(testing::read_bytes(f.key_file()), GetParam().stored) << "a stored key is never replaced";
}

// Blanks are trimmed before the digits are counted, so 2 + 64 + 2 characters are accepted. The
// Cyrillic case has 62 digits and one letter of two bytes in UTF-8: its length is 64 bytes, and
// only the check of the digits can refuse it.
const KeyCase kKeyCases[] = {
    {"Plain", kHex64, ""},
    {"BlanksAndLineFeedAround", "  " + kHex64 + " \n", ""},
    {"UpperCase", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", ""},
    {"SixtyThree", kHex64.substr(1), "неверная длина ключа сейфа: 63 hex-символов"},
    {"SixtyFive", kHex64 + "0", "неверная длина ключа сейфа: 65 hex-символов"},
    {"NotHex", kHex64.substr(0, 62) + "zz", "ключ сейфа содержит недопустимые hex-символы"},
    {"Cyrillic", kHex64.substr(0, 62) + "ж", "ключ сейфа содержит недопустимые hex-символы"},
};

// The case name becomes the end of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, VaultKeyText, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing key is created on first open only while there is no container. Once one exists, a new
// key could not decrypt it, so the open fails and leaves the key store empty and the container
// alone.
TEST(VaultKey, ContainerWithoutKeyFailsAndCreatesNoKey) {
  VaultFixture f;
  sealed_with_rows(f, 5);
  fs::remove(f.key_file());
  auto opened = prepare_for_session_open(f.folder());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "ключ сейфа покоя не найден (ada/memory-vault-key) в носителе «тестовый каталог "
            "(test-file)», а memory.db.vault существует — новый ключ не создан: им память не открыть");
  EXPECT_FALSE(fs::exists(f.key_file()));
  EXPECT_EQ(testing::file_names(f.folder()), std::vector<std::string>{"memory.db.vault"});
}

TEST(VaultKey, KeyStoreErrorsAndBadNames) {
  VaultFixture f;
  EXPECT_EQ(MemoryAtRestVault::load_or_create(f.root(), "a b").error(), "недопустимое имя персоны: a b");
  // Overrides the fixture's setting for the rest of this test; declared after f, it is destroyed
  // before it, so the two settings unwind in reverse order.
  tolva::testing::ScopedEnv none("TOLVA_KEYSTORE", nullptr);
  auto refused = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ключ сейфа покоя повреждён (ada/memory-vault-key): носитель не выбран"))
      << refused.error();
}

TEST(VaultPlace, FoldersThatGetNoVaultStayPlain) {
  TempWorkspace ws;
  tolva::testing::ScopedEnv keys("TOLVA_KEYSTORE", "test-file");
  ws.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  // One folder lies inside a git repository, the other two have names that are refused, with a
  // blank and with a dot. For such folders resolving the place fails, yet the open succeeds with
  // an empty optional, so callers must check both layers before using a vault.
  for (const char* folder : {"repo/personas/ada", "personas/ bad", "personas/a.b"}) {
    testing::add_rows(ws.path(folder) / "memory.db", 1, 3);
    EXPECT_FALSE(resolve_vault_root_and_persona(ws.path(folder))) << folder;
    auto vault = prepare_for_session_open(ws.path(folder));
    ASSERT_TRUE(vault) << folder << ": " << vault.error();
    EXPECT_FALSE(vault->has_value()) << folder;
    EXPECT_EQ(testing::file_names(ws.path(folder)), std::vector<std::string>{"memory.db"}) << folder;
  }
  // No key may be made for a folder that gets no vault.
  EXPECT_FALSE(fs::exists(ws.path(".test-keys")));
}

TEST(VaultPlace, RootIsAboveThePersonasFolder) {
  // The root is the folder's parent, or one level higher when that parent is called personas:
  // people/ada gives people, personas/ada gives what is above personas. An empty result becomes
  // ".", a trailing slash is ignored, and the folders need not exist.
  struct Case {
    const char* folder;
    const char* root;
  } cases[] = {
      {"/nonexistent-w/personas/ada", "/nonexistent-w"},
      {"/nonexistent-w/people/ada", "/nonexistent-w/people"},
      {"/personas/ada", "/"},
      {"personas/ada", "."},
      {"ada", "."},
      {"/nonexistent-w/personas/Ада_2/", "/nonexistent-w"},
  };
  for (const auto& c : cases) {
    auto place = resolve_vault_root_and_persona(c.folder);
    ASSERT_TRUE(place) << c.folder;
    EXPECT_EQ(place->root, fs::path(c.root)) << c.folder;
  }
}

// A .git folder counts when it holds HEAD, so b with only a config does not. A .git file, as
// worktrees and submodules have, counts when its text after leading blanks starts with "gitdir:";
// d is cut short before the end of that word.
TEST(GitTree, RecognisesRepositoriesAndLinks) {
  TempWorkspace ws;
  ws.write("a/.git/HEAD", "ref\n");
  ws.write("b/.git/config", "");
  ws.write("c/.git", "  \n gitdir: /elsewhere\n");
  ws.write("d/.git", "gitdi");
  fs::create_directories(ws.path("a/deep/er"));
  EXPECT_TRUE(is_git_repo_dir(ws.path("a")));
  EXPECT_FALSE(is_git_repo_dir(ws.path("b")));
  EXPECT_TRUE(is_git_repo_dir(ws.path("c")));
  EXPECT_FALSE(is_git_repo_dir(ws.path("d")));
  EXPECT_TRUE(inside_git_repo(ws.path("a/deep/er")));
  // The path leads back to a itself, so the repository's own top folder counts as inside.
  EXPECT_TRUE(inside_git_repo(ws.path("a/deep/er/../..")));
  EXPECT_FALSE(inside_git_repo(ws.path("b")));
  // A path that does not exist gives false rather than an error.
  EXPECT_FALSE(inside_git_repo(ws.path("missing")));
}

}  // namespace
}  // namespace tolva::vault
