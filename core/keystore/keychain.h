// The desktop keychain seam: generic secrets identified by a service and an account, read, written
// and deleted as whole values. Failures carry one of the keychain error kinds with the text shown
// to the user ("No matching entry found in secure storage", …). SecretServiceKeychain talks to the
// Secret Service over the session D-Bus (libsecret); MemoryKeychain is an in-process fake for
// tests that can also be told to fail. Both may be used from any thread; MemoryKeychain guards
// its map with a mutex, SecretServiceKeychain holds no state of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::keystore {

enum class KeychainErrorKind {
  PlatformFailure,   // the store answered with an error of its own
  NoStorageAccess,   // the store could not be reached (no bus, no service, locked)
  NoEntry,           // nothing stored under service and account
  BadEncoding,       // the stored secret is not UTF-8 text
  TooLong,           // an attribute is longer than the store allows
  Invalid,           // an attribute the store cannot take
  Ambiguous,         // several items match service and account
};

struct KeychainError {
  KeychainErrorKind kind;
  std::string text;

  static KeychainError platform_failure(std::string_view detail);
  static KeychainError no_storage_access(std::string_view detail);
  static KeychainError no_entry();
  static KeychainError bad_encoding();
  static KeychainError too_long(std::string_view name, size_t limit);
  static KeychainError invalid(std::string_view name, std::string_view reason);
  // `items` names each matching credential (never its secret).
  static KeychainError ambiguous(const std::vector<std::string>& items);
};

template <class T>
using KeychainResult = std::expected<T, KeychainError>;

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The stored secret as UTF-8 text.
  virtual KeychainResult<std::string> get(std::string_view service, std::string_view account) = 0;
  // Creates the item or replaces its secret.
  virtual KeychainResult<void> set(std::string_view service, std::string_view account,
                                   std::string_view secret) = 0;
  // Deletes the item; NoEntry when there is none.
  virtual KeychainResult<void> erase(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the desktop session (gnome-keyring, KeePassXC, …) through libsecret.
// Items carry the attributes "service" and "account" and nothing else identifies them; new items
// go to the default collection (the login keyring). Each call blocks on D-Bus.
class SecretServiceKeychain final : public Keychain {
 public:
  KeychainResult<std::string> get(std::string_view service, std::string_view account) override;
  KeychainResult<void> set(std::string_view service, std::string_view account,
                           std::string_view secret) override;
  KeychainResult<void> erase(std::string_view service, std::string_view account) override;
};

// An in-memory keychain. Secrets are kept as raw bytes so a test can plant one that is not UTF-8;
// `fail_with` makes every following call fail with the given error until it is cleared.
class MemoryKeychain final : public Keychain {
 public:
  KeychainResult<std::string> get(std::string_view service, std::string_view account) override;
  KeychainResult<void> set(std::string_view service, std::string_view account,
                           std::string_view secret) override;
  KeychainResult<void> erase(std::string_view service, std::string_view account) override;

  void fail_with(std::optional<KeychainError> error);
  // The raw bytes stored under service and account, if any.
  std::optional<std::string> stored(std::string_view service, std::string_view account) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<KeychainError> failure_;
};

}  // namespace tolva::keystore
