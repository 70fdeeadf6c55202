// Keychain error texts and the in-memory keychain.
#include "keystore/keychain.h"

#include "common/crypto.h"
#include "common/unicode.h"

namespace tolva::keystore {

KeychainError KeychainError::platform_failure(std::string_view detail) {
  return {KeychainErrorKind::PlatformFailure,
          "Platform secure storage failure: " + std::string(detail)};
}

KeychainError KeychainError::no_storage_access(std::string_view detail) {
  return {KeychainErrorKind::NoStorageAccess,
          "Couldn't access platform secure storage: " + std::string(detail)};
}

// fetch_stored_key borrows this text for blank or badly encoded items, so they read like missing
// ones.
KeychainError KeychainError::no_entry() {
  return {KeychainErrorKind::NoEntry, "No matching entry found in secure storage"};
}

KeychainError KeychainError::bad_encoding() {
  return {KeychainErrorKind::BadEncoding, "Data is not UTF-8 encoded"};
}

KeychainError KeychainError::too_long(std::string_view name, size_t limit) {
  return {KeychainErrorKind::TooLong, "Attribute '" + std::string(name) +
                                          "' is longer than platform limit of " +
                                          std::to_string(limit) + " chars"};
}

KeychainError KeychainError::invalid(std::string_view name, std::string_view reason) {
  return {KeychainErrorKind::Invalid,
          "Attribute " + std::string(name) + " is invalid: " + std::string(reason)};
}

// The items "a" and "b" give "Entry is matched by 2 credentials: a, b". The separator depends on
// `list` having text, so an empty first item gets no comma after it.
KeychainError KeychainError::ambiguous(const std::vector<std::string>& items) {
  std::string list;
  for (const auto& item : items) {
    if (!list.empty()) list += ", ";
    list += item;
  }
  return {KeychainErrorKind::Ambiguous, "Entry is matched by " + std::to_string(items.size()) +
                                            " credentials: " + list};
}

// A planted failure wins over the lookup, so it is reported even for an entry that does not exist.
// Success returns a copy, which stays valid after the lock is released.
KeychainResult<std::string> MemoryKeychain::get(std::string_view service,
                                                std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::unexpected(KeychainError::no_entry());
  // set takes any bytes unchecked, so bad encoding first shows up here; stored still returns such
  // bytes.
  if (!utf8::is_valid(it->second)) return std::unexpected(KeychainError::bad_encoding());
  return it->second;
}

KeychainResult<void> MemoryKeychain::set(std::string_view service, std::string_view account,
                                         std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  // Indexing creates an empty slot for a new pair, so creating and replacing share one path.
  auto& slot = items_[{std::string(service), std::string(account)}];
  // The old secret is wiped before the assignment, which may move to a larger buffer and free the
  // old one with its bytes intact.
  secure_wipe(slot);
  slot.assign(secret);
  return {};
}

KeychainResult<void> MemoryKeychain::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto it = items_.find({std::string(service), std::string(account)});
  // A missing entry is an error at this level; keystore's remove turns NoEntry into success.
  if (it == items_.end()) return std::unexpected(KeychainError::no_entry());
  // The wipe must come first, since erasing the item frees its memory.
  secure_wipe(it->second);
  items_.erase(it);
  return {};
}

// Passing nullopt clears the failure. The items are untouched, so earlier secrets can be read
// again afterwards.
void MemoryKeychain::fail_with(std::optional<KeychainError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

// Ignores `failure_`, so a test can check what is held while get, set and erase are failing.
std::optional<std::string> MemoryKeychain::stored(std::string_view service,
                                                  std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// Counts service and account pairs, so replacing a secret leaves it unchanged. A planted failure
// has no effect here either.
size_t MemoryKeychain::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace tolva::keystore
