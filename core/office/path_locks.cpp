/*
 * Gives each key its own mutex, found or made under the registry's mutex but waited for outside
 * it, so a busy key does not hold up others. The map keeps weak pointers; holders and waiters own
 * the entry, and a release erases it once nobody is left.
 */
#include "office/path_locks.h"

namespace tolva::office {

struct PathLocks::Held::Entry {
  std::mutex mutex;
};

PathLocks::Held::Held(PathLocks* owner, std::string key, std::shared_ptr<Entry> entry)
    : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}

PathLocks::Held::~Held() {
  // A moved-from Held has no entry and must unlock nothing.
  if (!entry_) return;
  entry_->mutex.unlock();
  const std::lock_guard<std::mutex> guard(owner_->mutex_);
  // Dropped before the check, or this reference would keep the entry from expiring.
  entry_.reset();
  auto it = owner_->entries_.find(key_);
  if (it != owner_->entries_.end() && it->second.expired()) owner_->entries_.erase(it);
}

PathLocks::Held PathLocks::lock(const std::string& key) {
  std::shared_ptr<Held::Entry> entry;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    auto& slot = entries_[key];
    entry = slot.lock();
    if (!entry) {
      entry = std::make_shared<Held::Entry>();
      slot = entry;
    }
  }
  entry->mutex.lock();
  return Held(this, key, std::move(entry));
}

PathLocks& document_locks() {
  static PathLocks locks;
  return locks;
}

}  // namespace tolva::office
