// The data root's one-writer lock.
#include "app/memory_lock.h"

#include <system_error>

#include "app/key_scope.h"

namespace tolva::shell {

std::string memory_lock_busy(const fs::path& root) {
  return "память каталога данных " + root.string() +
         " уже открыта другим процессом Tolva; второй запуск ничего не открывает — закройте первый";
}

Result<MemoryLock> take_memory_lock(const fs::path& persona_dir) {
  MemoryLock held;
  held.root = persona_root_and_id(persona_dir).root;
  std::error_code error;
  if (!fs::is_directory(held.root, error)) return held;
  auto lock = FileLock::try_acquire(held.root / std::string(kMemoryLockTarget));
  if (!lock) {
    return fail("не удалось заблокировать память каталога данных " + held.root.string() + ": " + lock.error());
  }
  if (!lock->has_value()) return fail(memory_lock_busy(held.root));
  held.lock = std::move(*lock);
  return held;
}

}  // namespace tolva::shell
