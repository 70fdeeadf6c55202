// One process per data root writes its memory: the shell, the command driver and any other
// program that opens a persona's memory for writing take this lock (an exclusive flock on
// "<root>/memory.lock") before a vault or memory database is opened, and hold it for the
// process's life. A second process on the same root is refused instead of opening a session
// whose exit would seal and remove the memory the first still writes to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

// The lock file's target: the file itself is "<root>/memory.lock".
inline constexpr std::string_view kMemoryLockTarget = "memory";

// Held for the process's life; empty when the data root does not exist (there is no memory to
// protect, and none can be opened there).
struct MemoryLock {
  fs::path root;
  std::optional<FileLock> lock;
};

// The refusal when another process holds the root's lock.
std::string memory_lock_busy(const fs::path& root);

// Takes the lock of the data root above the persona folder (persona_root_and_id). Fails with
// memory_lock_busy when another process holds it, or with the system's text when the lock file
// cannot be made in an existing root; the text is the whole message for standard error after
// the program's name.
Result<MemoryLock> take_memory_lock(const fs::path& persona_dir);

}  // namespace tolva::shell
