// The key store over its file backends on real files and over an in-memory keychain: backend
// selection, the failure texts, the value rules, file modes and a save that fails part-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "keystore/keychain.h"
#include "keystore/keystore.h"
#include "support/temp_workspace.h"

namespace tolva::keystore {
namespace {

using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// The same text is expected when the selector is unset and when it is not valid UTF-8, and it is
// also the error of backend().
const std::string kNotChosen =
    "носитель не выбран: TOLVA_KEYSTORE=dev-file для разработки (os — только выпускная сборка)";

enum class Op { Read, ReadFull, Save, Remove };

const char* op_name(Op op) {
  switch (op) {
    case Op::Read: return "read";
    case Op::ReadFull: return "read_full";
    case Op::Save: return "save";
    case Op::Remove: return "remove";
  }
  // The switch has no default label, so a compiler can warn when a new Op has no case. This line
  // serves values outside the enum.
  return "?";
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives 0, which matches neither 0700 nor 0600, so a missing file fails the mode
// checks.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// HOME points into the workspace, XDG_DATA_HOME is unset, the selector is "test-file" and the
// workspace root is <ws>/root. Each case may change any of these.
class KeyStoreTest : public ::testing::Test {
 public:
  // The order of these members matters. The paths are computed from ws, and the environment guards
  // read home, so both must be built first. Destruction runs backwards, so the environment is
  // restored before the workspace goes away.
  TempWorkspace ws;
  std::string home = ws.path("home").string();
  fs::path root = ws.path("root");
  // This is the default location under HOME, and it is right only while XDG_DATA_HOME is unset by
  // the guard below.
  fs::path dev = ws.path("home/.local/share/tolva-desk-dev");
  fs::path test_keys = root / ".test-keys";
  ScopedEnv home_env{"HOME", home.c_str()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", nullptr};
  ScopedEnv selector_env{"TOLVA_KEYSTORE", "test-file"};
  // The operations get this keychain as an argument, so selecting "os" in these tests does not
  // reach the session bus.
  MemoryKeychain keychain;

  // The outcome of one operation as text: the error, "ok", "absent" or "value:<value>".
  std::string run(Op op, std::string_view account, std::string_view value = "v") {
    // Turning every outcome into one string lets a table hold errors and values side by side. The
    // "value:" prefix keeps a stored key that reads "ok" or "absent" from passing for an outcome.
    switch (op) {
      case Op::Read: {
        auto r = read(keychain, root, account);
        return r ? "value:" + *r : r.error();
      }
      case Op::ReadFull: {
        auto r = read_full(keychain, root, account);
        // The result has two layers: the outer one tells failure from success, the inner one tells
        // an absent value from a present one. The error must be ruled out before the inner layer
        // is looked at.
        if (!r) return r.error();
        return *r ? "value:" + **r : "absent";
      }
      case Op::Save: {
        auto r = save(keychain, root, account, value);
        return r ? "ok" : r.error();
      }
      case Op::Remove: {
        auto r = remove(keychain, root, account);
        return r ? "ok" : r.error();
      }
    }
    return "?";
  }

  // Puts raw bytes where the selected backend keeps account "a/b".
  void plant(const std::string& selector, const std::string& raw) {
    // Planting goes around save, so a test can place bytes that are damaged or blank without
    // depending on how save treats them.
    if (selector == "os") {
      ASSERT_TRUE(keychain.set("tolva-desk", "a/b", raw));
    } else {
      // A selector other than "os" and "dev-file" ends up in the test folder, so a new backend
      // needs a branch of its own here.
      fs::path dir = selector == "dev-file" ? dev : test_keys;
      fs::create_directories(dir);
      // The slash of "a/b" becomes an underscore in the file name. ws.write takes a path relative
      // to the workspace, hence the conversion.
      ws.write(fs::relative(dir / "a_b.key", ws.root()).string(), raw);
    }
  }
};

// One row describes a situation and the outcomes expected in it. An operation that is not listed
// in expected is not run for that row.
struct FailureCase {
  std::string what;
  std::function<void(KeyStoreTest&)> setup;  // may be empty
  const char* selector;                      // nullptr unsets TOLVA_KEYSTORE
  std::string account;
  std::vector<std::pair<Op, std::string>> expected;
};

TEST_F(KeyStoreTest, FailureTable) {
  // The system's error texts are asked for at run time, so the table does not depend on how the
  // platform words them.
  const std::string enoent = errno_text(ENOENT);
  const std::string eisdir = errno_text(EISDIR);
  // A folder in the place of the key file makes reading, replacing and removing fail with EISDIR,
  // which gives a real I/O failure that does not depend on permissions.
  auto key_as_folder = [](const char* sel) {
    return [sel](KeyStoreTest& t) {
      fs::create_directories((std::string(sel) == "dev-file" ? t.dev : t.test_keys) / "a_b.key");
    };
  };
  // The loop sets HOME through a guard before it calls this, so the change is undone when the
  // guard goes out of scope.
  auto unset_home = [](KeyStoreTest& t) { (void)t; ::unsetenv("HOME"); };
  const std::string efbig = errno_text(EFBIG);
  // Reading /dev/zero has no end, so the expected EFBIG shows that the read gives up at a size
  // bound. Remove succeeds because it takes away the link and leaves the device alone.
  auto endless_key_file = [](KeyStoreTest& t) {
    fs::create_directories(t.dev);
    fs::create_symlink("/dev/zero", t.dev / "a_b.key");
  };
  auto keychain_down = [](KeyStoreTest& t) {
    t.keychain.fail_with(KeychainError::no_storage_access("no bus"));
  };
  const std::vector<Op> all = {Op::Read, Op::ReadFull, Op::Save, Op::Remove};
  // This is for failures met before the operations differ, such as a bad account or selector: the
  // one text is expected from all four.
  auto same_for_all = [&](const std::string& text) {
    std::vector<std::pair<Op, std::string>> out;
    for (Op op : all) out.emplace_back(op, text);
    return out;
  };

  // The selector is matched exactly and quoted back as given, so "OS", " os" and the empty string
  // are unknown names, while an unset one means none was chosen. The wording of an I/O failure
  // depends on the operation: for dev-file, Read starts with "dev-носитель: ", ReadFull with
  // "dev-file: ", and Save and Remove give the bare system text. The rows for a missing value
  // leave Save out.
  const std::vector<FailureCase> cases = {
      {"bad account is checked before the selector", {}, nullptr, "a//b",
       same_for_all("недопустимое имя аккаунта носителя: \"a//b\"")},
      {"selector unset", {}, nullptr, "a/b", same_for_all(kNotChosen)},
      {"selector not valid text", {}, "dev\xff", "a/b", same_for_all(kNotChosen)},
      {"selector in capitals", {}, "OS", "a/b",
       same_for_all("неизвестный носитель TOLVA_KEYSTORE=OS")},
      {"selector with a blank", {}, " os", "a/b",
       same_for_all("неизвестный носитель TOLVA_KEYSTORE= os")},
      {"selector empty", {}, "", "a/b", same_for_all("неизвестный носитель TOLVA_KEYSTORE=")},
      {"HOME unset", unset_home, "dev-file", "a/b", same_for_all("HOME не задан")},
      {"missing value, dev-file", {}, "dev-file", "a/b",
       {{Op::Read, "dev-носитель: " + enoent}, {Op::ReadFull, "absent"}, {Op::Remove, "ok"}}},
      {"missing value, test-file", {}, "test-file", "a/b",
       {{Op::Read, "тестовый носитель: " + enoent},
        {Op::ReadFull, "absent"},
        {Op::Remove, "ok"}}},
      {"missing value, os", {}, "os", "a/b",
       {{Op::Read, "No matching entry found in secure storage"},
        {Op::ReadFull, "absent"},
        {Op::Remove, "ok"}}},
      {"I/O failure, dev-file", key_as_folder("dev-file"), "dev-file", "a/b",
       {{Op::Read, "dev-носитель: " + eisdir},
        {Op::ReadFull, "dev-file: " + eisdir},
        {Op::Save, eisdir},
        {Op::Remove, eisdir}}},
      {"I/O failure, test-file", key_as_folder("test-file"), "test-file", "a/b",
       {{Op::Read, "тестовый носитель: " + eisdir},
        {Op::ReadFull, "test-file: " + eisdir},
        {Op::Save, eisdir},
        {Op::Remove, eisdir}}},
      {"keychain failure", keychain_down, "os", "a/b",
       same_for_all("Couldn't access platform secure storage: no bus")},
      {"blank value counts as absent", [](KeyStoreTest& t) { t.plant("test-file", " \t\n"); }, "test-file", "a/b",
       {{Op::Read, "тестовый носитель: " + enoent}, {Op::ReadFull, "absent"}}},
      {"value not UTF-8 counts as absent", [](KeyStoreTest& t) { t.plant("dev-file", "sk-\xff\xfe"); }, "dev-file", "a/b",
       {{Op::Read, "dev-носитель: " + enoent}, {Op::ReadFull, "absent"}}},
      {"keychain value not UTF-8 counts as absent", [](KeyStoreTest& t) { t.plant("os", "\xc3"); }, "os", "a/b",
       {{Op::Read, "No matching entry found in secure storage"}, {Op::ReadFull, "absent"}}},
      {"key file linked to an endless device", endless_key_file, "dev-file", "a/b",
       {{Op::Read, "dev-носитель: " + efbig}, {Op::ReadFull, "dev-file: " + efbig}, {Op::Remove, "ok"}}},
      {"several lines", [](KeyStoreTest& t) { t.plant("os", "x\ny\n"); }, "os", "a/b",
       {{Op::Read, "носитель: ключ «a/b» содержит несколько строк — повреждён"},
        {Op::ReadFull, "ключ «a/b» содержит несколько строк — повреждён"}}},
  };

  for (const auto& c : cases) {
    // The state is rebuilt for each operation and not just for each row, because a Save or Remove
    // would change what the next operation finds.
    for (const auto& [op, want] : c.expected) {
      ScopedEnv h("HOME", home.c_str());
      ScopedEnv sel("TOLVA_KEYSTORE", c.selector);
      // The failure must be cleared before the erase below. A keychain still failing from an
      // earlier row would refuse the erase and keep its old value.
      keychain.fail_with(std::nullopt);
      fs::remove_all(dev);
      fs::remove_all(root);
      (void)keychain.erase("tolva-desk", "a/b");
      // The setup runs last, since the clean-up above would delete what it plants and undo the
      // failure it switches on. The check is needed because calling an empty std::function throws.
      if (c.setup) c.setup(*this);
      EXPECT_EQ(run(op, c.account), want) << c.what << " / " << op_name(op);
    }
  }
}

// One table is run against all three backends, so the treatment of a value has to be the same
// wherever it is kept.
TEST_F(KeyStoreTest, ValueRules) {
  struct Case {
    std::string stored;
    std::string read;       // the value, or the error of read
    std::string read_full;  // the value, or the error of read_full
  };
  // Both readers use this text, and read puts "носитель: " in front of it.
  const std::string lines = "ключ «a/b» содержит несколько строк — повреждён";
  // Outer blanks go, including the no-break space U+00A0 and the wide space U+3000, and one final
  // line break is dropped with or without a carriage return. Inner line breaks are kept when the
  // value does not end in one: "a\n\nb" comes back unchanged. "abc\n\n" and "\nab\n" end in a line
  // break and have another one before it, and are refused.
  const std::vector<Case> cases = {
      {"abc", "value:abc", "value:abc"},
      {"abc\n", "value:abc", "value:abc"},
      {"abc\r\n", "value:abc", "value:abc"},
      {"  k \t", "value:k", "value:k"},
      {"\u00a0k\u3000", "value:k", "value:k"},
      {"a\nb", "value:a\nb", "value:a\nb"},
      {"a\n\nb", "value:a\n\nb", "value:a\n\nb"},
      {" a\nb", "value:a\nb", "value:a\nb"},
      {"abc\n\n", "носитель: " + lines, lines},
      {"\nab\n", "носитель: " + lines, lines},
      // Empty and blank values count as absent (read_full gives none, read the missing text).
      {"  \n", "", "absent"},
      {"", "", "absent"},
  };
  for (const char* selector : {"test-file", "dev-file", "os"}) {
    ScopedEnv sel("TOLVA_KEYSTORE", selector);
    for (const auto& c : cases) {
      plant(selector, c.stored);
      // An empty expectation means that read must fail. The text differs between the backends and
      // is checked in FailureTable, so the failure alone is tested here.
      if (c.read.empty()) {
        EXPECT_FALSE(read(keychain, root, "a/b")) << selector << " stored \"" << c.stored << "\"";
      } else {
        EXPECT_EQ(run(Op::Read, "a/b"), c.read) << selector << " stored \"" << c.stored << "\"";
      }
      EXPECT_EQ(run(Op::ReadFull, "a/b"), c.read_full)
          << selector << " stored \"" << c.stored << "\"";
    }
  }
}

// A killed save leaves its temporary file (".<name>.key.tmp-XXXXXX", the whole key inside): the
// start-up sweep and every failed save remove such files of the key store, and nothing else.
TEST_F(KeyStoreTest, StaleTemporariesOfKilledSavesAreRemoved) {
  for (const char* selector : {"test-file", "dev-file"}) {
    SCOPED_TRACE(selector);
    ScopedEnv sel("TOLVA_KEYSTORE", selector);
    const fs::path dir = std::string(selector) == "dev-file" ? dev : test_keys;
    fs::remove_all(dir);
    // The save creates the folder and leaves a good key in it, which must survive the sweep.
    ASSERT_EQ(run(Op::Save, "a/b", "sk-kept"), "ok");
    // The first name belongs to account "a/b" and the second to another account, so the sweep has
    // to go by the pattern of the name. The third has neither the leading dot nor the ".key" part
    // and must stay.
    const fs::path stale = dir / ".a_b.key.tmp-Ab3xYz";
    const fs::path other = dir / ".c_d.key.tmp-000000";
    const fs::path unrelated = dir / "notes.tmp-123456";
    for (const fs::path& p : {stale, other, unrelated}) ws.write(fs::relative(p, ws.root()).string(), "sk-LEAKED");
    // The argument is the workspace root, yet with dev-file the folder to sweep lies under HOME
    // and outside that root.
    remove_stale_temporaries(root);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(unrelated)) << "only the key store's own temporaries go";
    EXPECT_EQ(run(Op::Read, "a/b"), "value:sk-kept");

    // A save that fails (a folder stands where its file goes) sweeps the folder too.
    ws.write(fs::relative(stale, ws.root()).string(), "sk-LEAKED");
    // The folder at e_f.key has something inside it, so the save of "e/f" cannot put its file
    // there. The leftover it must clear belongs to "a/b", a different account.
    fs::create_directories(dir / "e_f.key" / "x");
    EXPECT_NE(run(Op::Save, "e/f", "sk-new"), "ok");
    EXPECT_FALSE(fs::exists(stale));
  }
  // Nothing to sweep, or no folder at all, is no error.
  fs::remove_all(test_keys);
  // The folder was deleted just above, so this call meets a missing folder and must simply return.
  ScopedEnv sel("TOLVA_KEYSTORE", "test-file");
  remove_stale_temporaries(root);
}

TEST(AccountNames, NameRuleAndQuotedError) {
  struct Case {
    std::string account;
    bool accepted;
    std::string quoted;  // how the refused account appears in the error
  };
  const std::string latin64(64, 'a');
  std::string cyrillic64;
  // The limit counts characters and not bytes: this letter takes two bytes in UTF-8, so the 64 of
  // them make 128 bytes and are still accepted, while a 65th is refused.
  for (int i = 0; i < 64; ++i) cyrillic64 += "ж";
  const std::vector<Case> cases = {
      {"providers/openai-key", true, ""},
      {"telegram/bot-token", true, ""},
      {"Персона_1-тест/ключ-2", true, ""},
      {"٣٤/x", true, ""},  // Arabic-Indic digits are digits
      {latin64, true, ""},
      {cyrillic64 + "/" + latin64, true, ""},
      {"", false, "\"\""},
      {"/a", false, "\"/a\""},
      {"a/", false, "\"a/\""},
      {"a//b", false, "\"a//b\""},
      {" a/b", false, "\" a/b\""},
      {"a/b ", false, "\"a/b \""},
      {"a b", false, "\"a b\""},
      {"a.b", false, "\"a.b\""},
      {latin64 + "a", false, "\"" + latin64 + "a\""},
      {"x/" + cyrillic64 + "ж", false, "\"x/" + cyrillic64 + "ж\""},
      {"a\"b\\c", false, "\"a\\\"b\\\\c\""},
      {"a\nb\r\tc", false, "\"a\\nb\\r\\tc\""},
      {std::string("a\x01") + "b", false, "\"a\\u{1}b\""},
      {"a\u202eb", false, "\"a\\u{202e}b\""},
      {"a\xff", false, "\"a\uFFFD\""},
  };
  for (const auto& c : cases) {
    auto checked = check_account(c.account);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.account;
    // A wrongly accepted name has already been reported above, and it has no error to look at.
    if (!c.accepted && !checked) {
      EXPECT_EQ(checked.error(), "недопустимое имя аккаунта носителя: " + c.quoted);
    }
  }
  // Persona names use the same rule on a single segment.
  EXPECT_TRUE(valid_name("Ассистент-2"));
  // A slash is fine in an account but not in a single name, where it would add a segment.
  EXPECT_FALSE(valid_name("a/b"));
}

TEST_F(KeyStoreTest, SavedFilesAndModes) {
  for (const char* selector : {"dev-file", "test-file"}) {
    ScopedEnv sel("TOLVA_KEYSTORE", selector);
    fs::path dir = std::string(selector) == "dev-file" ? dev : test_keys;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);  // a loose folder is tightened by save

    ASSERT_EQ(run(Op::Save, "providers/openai-key", "k"), "ok") << selector;
    // The slash of the account turns into an underscore, so the key lies directly in the folder
    // and needs no subfolder.
    fs::path file = dir / "providers_openai-key.key";
    EXPECT_EQ(read_file(file).value_or("<unreadable>"), "k") << selector;
    EXPECT_EQ(mode_of(dir), 0700u) << selector;
    EXPECT_EQ(mode_of(file), 0600u) << selector;

    // Values are stored untrimmed; "a/b" and "a_b" share one file.
    ASSERT_EQ(run(Op::Save, "a/b", " two words \n"), "ok");
    // The raw file shows the blanks and the line break, while the read below through the other
    // account name gives the trimmed text.
    EXPECT_EQ(read_file(dir / "a_b.key").value_or(""), " two words \n");
    EXPECT_EQ(run(Op::Read, "a_b"), "value:two words");

    // Replacing a loosened file leaves a private one.
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(run(Op::Save, "providers/openai-key", "k2"), "ok");
    // The mode must be 0600 again after the save, whatever it was on the file being replaced.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(run(Op::Read, "providers/openai-key"), "value:k2");

    ASSERT_EQ(run(Op::Remove, "providers/openai-key"), "ok");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(run(Op::ReadFull, "providers/openai-key"), "absent");
  }
  // Nothing is created by a remove.
  fs::remove_all(root);
  // The guard of the loop is gone, so the fixture's "test-file" applies again and the folder in
  // question is under root, which must not come back.
  EXPECT_EQ(run(Op::Remove, "x"), "ok");
  EXPECT_FALSE(fs::exists(root));
}

// Each backend keeps its own value for the same account, so a selector remembered from an earlier
// call would show up here as the wrong text.
TEST_F(KeyStoreTest, SelectorIsReadAtEveryCall) {
  ASSERT_EQ(run(Op::Save, "a/b", "from-test"), "ok");
  {
    ScopedEnv sel("TOLVA_KEYSTORE", "dev-file");
    EXPECT_EQ(run(Op::ReadFull, "a/b"), "absent");
    ASSERT_EQ(run(Op::Save, "a/b", "from-dev"), "ok");
  }
  // The inner guard has ended and the selector is "test-file" again. The first value must be
  // untouched by the save to the other backend.
  EXPECT_EQ(run(Op::Read, "a/b"), "value:from-test");
  ScopedEnv sel("TOLVA_KEYSTORE", "os");
  EXPECT_EQ(run(Op::ReadFull, "a/b"), "absent");
  ASSERT_EQ(run(Op::Save, "a/b", "from-os"), "ok");
  // Looking into the fake directly shows the key used there: the service "tolva-desk" and the
  // account with its slash kept, unlike the file names.
  EXPECT_EQ(keychain.stored("tolva-desk", "a/b"), "from-os");
}

TEST_F(KeyStoreTest, DevFolderFollowsDataHome) {
  struct Case {
    const char* home;
    const char* data_home;
    std::string expected;
  };
  // An absolute XDG_DATA_HOME wins, and HOME may then be unset. A relative or empty one is ignored
  // and HOME is used instead. HOME itself counts as unset when it is empty or not valid UTF-8, and
  // then the result is an error.
  const std::vector<Case> cases = {
      {"/h", nullptr, "/h/.local/share/tolva-desk-dev"},
      {"/h", "/data", "/data/tolva-desk-dev"},
      {"/h", "relative/data", "/h/.local/share/tolva-desk-dev"},
      {"/h", "", "/h/.local/share/tolva-desk-dev"},
      {nullptr, "/data", "/data/tolva-desk-dev"},
      {nullptr, nullptr, "HOME не задан"},
      {"", nullptr, "HOME не задан"},
      {"\xff", nullptr, "HOME не задан"},
  };
  for (const auto& c : cases) {
    ScopedEnv h("HOME", c.home);
    ScopedEnv x("XDG_DATA_HOME", c.data_home);
    auto dir = dev_dir();
    // The path and the error text share one column of the table, so a failure where a path is
    // expected shows its reason.
    EXPECT_EQ(dir ? dir->string() : dir.error(), c.expected)
        << (c.home ? c.home : "<unset>") << " " << (c.data_home ? c.data_home : "<unset>");
  }
}

// A write cut short by the file-size limit fails the save and leaves the previous key whole.
TEST_F(KeyStoreTest, FailedSaveKeepsOldValue) {
  for (const char* selector : {"dev-file", "test-file"}) {
    ScopedEnv sel("TOLVA_KEYSTORE", selector);
    fs::path dir = std::string(selector) == "dev-file" ? dev : test_keys;
    const std::string old_key(64, 'a');
    ASSERT_EQ(run(Op::Save, "p/memory-vault-key", old_key), "ok");

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write fails with EFBIG and save can report it.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Starting from the current limits keeps the hard limit as it is. Lowering just the soft one
    // allows it to be raised again afterwards.
    struct rlimit small = saved;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The new key has 64 bytes and the limit is 10, so the write cannot finish. The outcome is
    // kept and compared after the limit is restored, since the limit covers the whole process and
    // could cut off the test's own output as well.
    std::string outcome = run(Op::Save, "p/memory-vault-key", std::string(64, 'b'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(outcome, errno_text(EFBIG)) << selector;
    EXPECT_EQ(run(Op::Read, "p/memory-vault-key"), "value:" + old_key) << selector;
    // The lock file is left out of the count, so exactly one entry, the old key, may remain. The
    // comparison adds 1 for each other name and 0 for the lock.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "keys.lock";
    EXPECT_EQ(entries, 1u) << selector << ": a temporary file was left behind";
  }
}

// The label is for display and has an answer for every selector in the table, including an unset
// one and an unknown one.
TEST(BackendLabel, BySelectorNeverFails) {
  struct Case {
    const char* selector;
    std::string label;
  };
  const std::vector<Case> cases = {
      {nullptr, "носитель не выбран"},
      {"os", "Secret Service (libsecret)"},
      {"dev-file", "закрытые локальные файлы 0600 (dev-file)"},
      {"test-file", "тестовый каталог (test-file)"},
      {"vault", "носитель vault"},
  };
  for (const auto& c : cases) {
    ScopedEnv sel("TOLVA_KEYSTORE", c.selector);
    EXPECT_EQ(active_backend_label(), c.label);
    auto b = backend();
    // backend() passes a set selector on unchanged, even the unknown "vault". The refusal of
    // unknown names comes from the operations, as FailureTable shows.
    if (c.selector) {
      EXPECT_EQ(b.value_or("<error>"), c.selector);
    } else {
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error(), kNotChosen);
    }
  }
}

// Without a keychain given, "os" goes to the session's Secret Service; with no bus to reach it
// every operation reports the storage as unreachable.
TEST(OsBackend, UnreachableSecretService) {
  TempWorkspace ws;
  std::string bus = "unix:path=" + ws.path("no-bus").string();
  ScopedEnv addr("DBUS_SESSION_BUS_ADDRESS", bus.c_str());
  ScopedEnv sel("TOLVA_KEYSTORE", "os");
  const std::string prefix = "Couldn't access platform secure storage: ";
  // The start of the text is compared and not all of it, because what follows is the detail of the
  // failed connection.
  auto r = read(ws.root(), "a/b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  // An unreachable storage must not look like an absent key, so read_full has to fail here and not
  // return an empty optional.
  auto rf = read_full(ws.root(), "a/b");
  ASSERT_FALSE(rf);
  EXPECT_EQ(rf.error().rfind(prefix, 0), 0u) << rf.error();
  auto s = save(ws.root(), "a/b", "v");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind(prefix, 0), 0u) << s.error();
  auto d = remove(ws.root(), "a/b");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().rfind(prefix, 0), 0u) << d.error();
}

}  // namespace
}  // namespace tolva::keystore
