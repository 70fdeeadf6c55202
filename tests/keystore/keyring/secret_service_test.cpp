// The Secret Service backend against a real gnome-keyring on a private session bus (run through
// scripts/with-keyring). Items are also made and inspected with secret-tool, a second client, so
// the attributes are checked from outside and not only through our own code.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "keystore/keychain.h"
#include "keystore/keystore.h"
#include "support/temp_workspace.h"

namespace tolva::keystore {
namespace {

using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// Runs a fixed shell command line and returns its standard output and exit status.
std::pair<std::string, int> shell(const std::string& command) {
  // The output is collected unchanged, with its final line breaks, because callers compare whole
  // secrets such as "  sk-1\n".
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened gives -1, which a caller checking for status 0 takes as a
  // failure.
  if (!pipe) return {"", -1};
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for the command and returns a wait status, not the plain exit code, so compare it
  // with 0 and nothing else.
  int status = ::pclose(pipe);
  return {out, status};
}

// Number of items in the session's keyring with the given service and account.
int count_items(const std::string& service, const std::string& account) {
  // Both names go inside single quotes, so neither may contain a single quote itself. The error
  // stream is merged in, so the text of both streams is searched.
  auto [out, status] = shell("secret-tool search --all service '" + service + "' account '" +
                             account + "' 2>&1");
  int count = 0;
  // The line break in the pattern ties the match to the start of a line, so a label quoted inside
  // a line is not counted. Searching on from pos + 1 steps past the match just found.
  for (size_t pos = out.find("\nlabel = "); pos != std::string::npos;
       pos = out.find("\nlabel = ", pos + 1))
    ++count;
  // A label on the very first line has no line break before it and is missed by the loop. rfind
  // with position 0 is a starts-with test.
  if (out.rfind("label = ", 0) == 0) ++count;
  return count;
}

// Stores raw bytes as the secret of an item with the given attributes (one extra attribute
// tells otherwise identical items apart).
void store_raw(const std::string& account, const std::string& bytes, const char* extra) {
  // The entry with a null name ends the attribute list. An attribute that is not listed here would
  // be refused when the item is stored, so a new one must be added both here and to the table
  // below.
  static const SecretSchema schema = {
      "test.raw",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"extra", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // A fatal assertion leaves this helper but not the test that called it, so a caller still runs
  // on after a failed store.
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  // The table is made without copy or free functions and holds bare pointers. The account and
  // extra strings must therefore stay alive until the table is released.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("tolva-desk"));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("extra"), const_cast<char*>(extra));
  // The length is passed explicitly, so a secret with a NUL inside, like the four bytes FF FE 00
  // 6B, is stored whole.
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                        "application/octet-stream");
  // The result is kept and checked last, because a failed assertion returns at once and would skip
  // the three releases that follow.
  gboolean stored = secret_service_store_sync(service, &schema, attrs, SECRET_COLLECTION_DEFAULT,
                                              "raw", value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(service);
  ASSERT_TRUE(stored) << (error ? error->message : "");
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without a bus address nothing
    // is stored or deleted.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run this program through scripts/with-keyring";
  }
  SecretServiceKeychain kc;
};

// The tests of this fixture use different account names, so items left by one do not disturb the
// counts of another.
TEST_F(SecretServiceTest, StoresReplacesAndDeletes) {
  const std::string account = "round/trip";
  EXPECT_EQ(kc.get("tolva-desk", account).error().text,
            "No matching entry found in secure storage");
  // At this level erasing a missing item is an error. The key store's remove turns the same case
  // into success, as KeyStoreOsBackend shows.
  EXPECT_EQ(kc.erase("tolva-desk", account).error().kind, KeychainErrorKind::NoEntry);

  ASSERT_TRUE(kc.set("tolva-desk", account, "first"));
  ASSERT_TRUE(kc.set("tolva-desk", account, "second ключ"));
  EXPECT_EQ(kc.get("tolva-desk", account).value_or("<error>"), "second ключ");
  // Reading back the new value would not by itself show how many items exist, so the count
  // confirms that the second set replaced the first item.
  EXPECT_EQ(count_items("tolva-desk", account), 1);
  // Another service with the same account is another item.
  EXPECT_EQ(kc.get("other-app", account).error().kind, KeychainErrorKind::NoEntry);

  // Seen from a second client under the same two attributes.
  EXPECT_EQ(shell("secret-tool lookup service tolva-desk account round/trip").first,
            "second ключ");

  ASSERT_TRUE(kc.erase("tolva-desk", account));
  EXPECT_EQ(kc.get("tolva-desk", account).error().kind, KeychainErrorKind::NoEntry);
  EXPECT_EQ(count_items("tolva-desk", account), 0);
}

TEST_F(SecretServiceTest, FindsItemsMadeByAnotherClient) {
  // printf adds no line break, so the stored secret is exactly "from-outside". The item carries
  // the two lookup attributes and a foreign label, and must be found by the attributes alone.
  auto [out, status] = shell(
      "printf 'from-outside' | secret-tool store --label=outside service tolva-desk "
      "account outside/key");
  // The status of a pipeline is that of its last command, here secret-tool.
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(kc.get("tolva-desk", "outside/key").value_or("<error>"), "from-outside");
  ASSERT_TRUE(kc.set("tolva-desk", "outside/key", "replaced"));
  // The foreign item must be replaced in place. A second item under the same attributes would make
  // later reads ambiguous.
  EXPECT_EQ(count_items("tolva-desk", "outside/key"), 1);
  EXPECT_EQ(shell("secret-tool lookup service tolva-desk account outside/key").first, "replaced");
}

TEST_F(SecretServiceTest, SecretThatIsNotText) {
  // The explicit length keeps the NUL and the "k" after it in the string.
  store_raw("binary/key", std::string("\xff\xfe\x00k", 4), "1");
  EXPECT_EQ(kc.get("tolva-desk", "binary/key").error().text, "Data is not UTF-8 encoded");
  // With "os" selected and no keychain passed in, the key store goes to the same Secret Service
  // that kc talks to.
  ScopedEnv sel("TOLVA_KEYSTORE", "os");
  TempWorkspace ws;
  // A key that is not text counts as absent, like a missing one.
  auto full = read_full(ws.root(), "binary/key");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, std::nullopt);
  // The encoding error reported by kc.get does not come through here: read sees an absent value
  // and gives the ordinary missing-entry text.
  EXPECT_EQ(read(ws.root(), "binary/key").error(), "No matching entry found in secure storage");
}

TEST_F(SecretServiceTest, SeveralMatchingItemsAreRefused) {
  // The different extra values make these two items. With equal attributes the second store would
  // replace the first.
  store_raw("twice/key", "one", "1");
  store_raw("twice/key", "two", "2");
  // The expected prefix stops at the common start of the object paths, because the rest of each
  // path is chosen by the keyring.
  const std::string prefix = "Entry is matched by 2 credentials: /org/freedesktop/secrets/";
  auto got = kc.get("tolva-desk", "twice/key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, KeychainErrorKind::Ambiguous);
  EXPECT_EQ(got.error().text.rfind(prefix, 0), 0u) << got.error().text;
  // A comma followed by another path shows that the second item is listed too, not just counted.
  EXPECT_NE(got.error().text.find(", /org/freedesktop/secrets/"), std::string::npos)
      << got.error().text;
  // This works because the fixed words of the message do not contain "one". Keep that in mind when
  // changing the message or the secret.
  EXPECT_EQ(got.error().text.find("one"), std::string::npos) << "a secret leaked into the text";

  // set and erase must refuse as well, rather than pick one of the two items or act on both.
  auto set = kc.set("tolva-desk", "twice/key", "three");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, KeychainErrorKind::Ambiguous);
  auto erased = kc.erase("tolva-desk", "twice/key");
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error().kind, KeychainErrorKind::Ambiguous);
  // Neither item was touched.
  EXPECT_EQ(count_items("tolva-desk", "twice/key"), 2);
  // The extra attribute selects one item at a time, so both secrets can be seen unchanged although
  // service and account match twice.
  EXPECT_EQ(shell("secret-tool lookup service tolva-desk account twice/key extra 1").first, "one");
  EXPECT_EQ(shell("secret-tool lookup service tolva-desk account twice/key extra 2").first, "two");
}

// Here the key store's own functions run over the real keyring, while secret-tool shows what was
// really stored.
TEST_F(SecretServiceTest, KeyStoreOsBackend) {
  ScopedEnv sel("TOLVA_KEYSTORE", "os");
  TempWorkspace ws;
  const std::string account = "Персона/model-key";
  EXPECT_EQ(read(ws.root(), account).error(), "No matching entry found in secure storage");
  // The fallback "<error>" keeps a failure apart from an absent value: a failed read would compare
  // as "<error>" and not as nullopt.
  EXPECT_EQ(read_full(ws.root(), account).value_or("<error>"), std::nullopt);
  EXPECT_TRUE(remove(ws.root(), account));

  // save stores the text as given, blanks and line break included. Trimming happens on reading, so
  // the outside client sees "  sk-1\n" while read gives "sk-1".
  ASSERT_TRUE(save(ws.root(), account, "  sk-1\n"));
  EXPECT_EQ(shell("secret-tool lookup service tolva-desk account 'Персона/model-key'").first,
            "  sk-1\n");
  EXPECT_EQ(read(ws.root(), account).value_or("<error>"), "sk-1");
  EXPECT_EQ(read_full(ws.root(), account).value_or("<error>"), "sk-1");

  // Saving this value succeeds and reading refuses it, so the check for several lines belongs to
  // the read side.
  ASSERT_TRUE(save(ws.root(), account, "a\n\nb\n"));
  EXPECT_EQ(read(ws.root(), account).error(),
            "носитель: ключ «Персона/model-key» содержит несколько строк — повреждён");

  ASSERT_TRUE(remove(ws.root(), account));
  EXPECT_EQ(read_full(ws.root(), account).value_or("<error>"), std::nullopt);
  EXPECT_TRUE(remove(ws.root(), account));
  EXPECT_FALSE(fs::exists(ws.path(".test-keys")));
}

// Locks every collection for good, so CTest runs it in a keyring session of its own. The unlock
// prompt cannot be shown without a display, so the keyring stays locked.
TEST_F(SecretServiceTest, LockedKeyringIsOutOfReach) {
  // The item is stored while the keyring is still open, so the later get and the first set meet an
  // existing item behind the lock.
  ASSERT_TRUE(kc.set("tolva-desk", "locked/key", "v"));
  GError* error = nullptr;
  // The collections must be loaded with this flag, otherwise the list fetched below would be empty
  // and nothing would be locked.
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GList* collections = secret_service_get_collections(service);
  gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  // The list comes with a reference to each collection, so both the references and the list itself
  // are released.
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  // The lock call returns how many collections it locked. At least one is required, or the
  // refusals below would prove nothing.
  ASSERT_GE(locked, 1) << (error ? error->message : "");

  const std::string prefix = "Couldn't access platform secure storage: ";
  auto got = kc.get("tolva-desk", "locked/key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text.rfind(prefix, 0), 0u) << got.error().text;
  // Replacing an existing item and creating a new one are tried separately, and both must report
  // the storage as out of reach.
  auto replaced = kc.set("tolva-desk", "locked/key", "w");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text.rfind(prefix, 0), 0u) << replaced.error().text;
  auto created = kc.set("tolva-desk", "locked/new", "w");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text.rfind(prefix, 0), 0u) << created.error().text;
}

}  // namespace
}  // namespace tolva::keystore
