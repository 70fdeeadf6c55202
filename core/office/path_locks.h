// In-process locks keyed by a path text, so that two patches or restores of one document never
// interleave their read and write. The shell is the only program that changes documents in
// place, so a lock inside the process is enough. Thread-safe; an entry lives only while some
// thread holds or waits for its lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tolva::office {

class PathLocks {
 public:
  // Held until the object goes away.
  class Held {
   public:
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class PathLocks;
    struct Entry;
    Held(PathLocks* owner, std::string key, std::shared_ptr<Entry> entry);
    PathLocks* owner_ = nullptr;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  // Blocks until the lock of `key` is free, then holds it.
  Held lock(const std::string& key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Held::Entry>> entries_;
};

// The one registry of document locks of this process, shared by every patch and restore.
PathLocks& document_locks();

}  // namespace tolva::office
