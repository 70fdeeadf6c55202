// Taking the bridge files' lock.
#include "telegram/bridge_lock.h"

namespace tolva::telegram {

Result<PathLock> lock_bridge_files(const std::filesystem::path& persona_dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(persona_dir, ec)) TOLVA_TRY(create_private_dir(persona_dir));
  const std::filesystem::path target = persona_dir / "telegram";
  auto lock = PathLock::acquire(target);
  if (!lock) return fail("запись " + path_text(target) + ".lock: " + lock.error());
  return lock;
}

}  // namespace tolva::telegram
