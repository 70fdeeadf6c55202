// The keychain seam: its error texts, the in-memory keychain, and the Secret Service backend's
// checks that need no running keyring (the full backend runs in keyring/ under a private bus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keystore/keychain.h"
#include "support/temp_workspace.h"

namespace tolva::keystore {
namespace {

using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// The text is fixed when the error is built, so each row pairs a factory call with the whole
// finished string. For ambiguous the number comes from the list: two paths give "2 credentials"
// and are joined with a comma and a blank.
TEST(KeychainErrors, TextsByKind) {
  struct Case {
    KeychainError error;
    KeychainErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {KeychainError::platform_failure("boom"), KeychainErrorKind::PlatformFailure,
       "Platform secure storage failure: boom"},
      {KeychainError::no_storage_access("no bus"), KeychainErrorKind::NoStorageAccess,
       "Couldn't access platform secure storage: no bus"},
      {KeychainError::no_entry(), KeychainErrorKind::NoEntry,
       "No matching entry found in secure storage"},
      {KeychainError::bad_encoding(), KeychainErrorKind::BadEncoding, "Data is not UTF-8 encoded"},
      {KeychainError::too_long("account", 255), KeychainErrorKind::TooLong,
       "Attribute 'account' is longer than platform limit of 255 chars"},
      {KeychainError::invalid("service", "empty"), KeychainErrorKind::Invalid,
       "Attribute service is invalid: empty"},
      {KeychainError::ambiguous({"/item/1", "/item/2"}), KeychainErrorKind::Ambiguous,
       "Entry is matched by 2 credentials: /item/1, /item/2"},
  };
  // The wording is compared exactly because the key store hands these texts on to its own callers,
  // whose tests expect them word for word.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind) << c.text;
    EXPECT_EQ(c.error.text, c.text);
  }
}

// The in-memory keychain has to answer like the real backend here, since the key store tests run
// the "os" selector over it.
TEST(MemoryKeychain, StoresReplacesErasesAndFails) {
  MemoryKeychain kc;
  EXPECT_EQ(kc.get("s", "a").error().kind, KeychainErrorKind::NoEntry);
  EXPECT_EQ(kc.erase("s", "a").error().kind, KeychainErrorKind::NoEntry);

  // Service and account together form the key. Three successful sets touch two keys, ("s", "a")
  // twice and ("other", "a") once, so the size is 2 and the first value is gone.
  ASSERT_TRUE(kc.set("s", "a", "one"));
  ASSERT_TRUE(kc.set("s", "a", "two"));
  ASSERT_TRUE(kc.set("other", "a", "three"));
  EXPECT_EQ(kc.get("s", "a").value_or(""), "two");
  EXPECT_EQ(kc.get("other", "a").value_or(""), "three");
  EXPECT_EQ(kc.size(), 2u);

  // Bytes that are not UTF-8 are accepted by set and refused by get, which lets tests plant a
  // damaged value.
  ASSERT_TRUE(kc.set("s", "bin", "\xff\xfe"));
  EXPECT_EQ(kc.get("s", "bin").error().text, "Data is not UTF-8 encoded");

  // The failure stays in force for get, set and erase until it is cleared with nullopt. The
  // refused calls must not touch the contents, so "two" is still there afterwards.
  kc.fail_with(KeychainError::platform_failure("denied"));
  EXPECT_EQ(kc.get("s", "a").error().text, "Platform secure storage failure: denied");
  EXPECT_FALSE(kc.set("s", "a", "x"));
  EXPECT_FALSE(kc.erase("s", "a"));
  kc.fail_with(std::nullopt);
  EXPECT_EQ(kc.get("s", "a").value_or(""), "two");

  ASSERT_TRUE(kc.erase("s", "a"));
  EXPECT_EQ(kc.get("s", "a").error().kind, KeychainErrorKind::NoEntry);
}

TEST(SecretServiceKeychain, RefusesAttributesBeforeCallingTheBus) {
  // The bus address leads nowhere: a call that got as far as D-Bus would fail differently.
  TempWorkspace ws;
  std::string bus = "unix:path=" + ws.path("no-bus").string();
  ScopedEnv addr("DBUS_SESSION_BUS_ADDRESS", bus.c_str());
  SecretServiceKeychain kc;
  struct Case {
    std::string service, account, text;
  };
  // The NUL row passes the length 3 because a plain literal would end at the NUL and become the
  // valid account "a".
  const std::vector<Case> cases = {
      {"", "a", "Attribute service is invalid: empty"},
      {"s", "", "Attribute account is invalid: empty"},
      {"s", "a\xff", "Attribute account is invalid: not UTF-8"},
      {"s", std::string("a\0b", 3), "Attribute account is invalid: contains NUL"},
  };
  // The value "v" is valid, so a refusal by set can come from the attributes alone.
  for (const auto& c : cases) {
    EXPECT_EQ(kc.get(c.service, c.account).error().text, c.text);
    EXPECT_EQ(kc.set(c.service, c.account, "v").error().text, c.text);
    EXPECT_EQ(kc.erase(c.service, c.account).error().text, c.text);
  }
  // This is the counterpart of the table: valid attributes pass the checks, reach the dead address
  // and fail with another kind. Without it the refusals above would not show that the bus was left
  // alone.
  auto unreachable = kc.get("s", "a");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, KeychainErrorKind::NoStorageAccess)
      << unreachable.error().text;
}

}  // namespace
}  // namespace tolva::keystore
