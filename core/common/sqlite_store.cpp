#include "common/sqlite_store.h"

#include <sys/stat.h>

#include "common/files.h"

namespace tolva::sql {

std::expected<Db, StoreOpenFailure> open_private_store(const std::filesystem::path& path, std::string_view schema) {
  using Stage = StoreOpenFailure::Stage;
  // Two connections setting up a new file at once can each hold a read lock and want the write
  // lock (to switch to WAL, to create a table); SQLite then fails one of them at once, without
  // waiting for the busy time-out. The set-up is therefore done under the advisory lock.
  auto setup_lock = FileLock::acquire(path);
  if (!setup_lock) return std::unexpected(StoreOpenFailure{Stage::open, setup_lock.error()});
  if (auto made = ensure_private_file(path); !made) return std::unexpected(StoreOpenFailure{Stage::open, made.error()});
  auto db = Db::open(path);
  if (!db) return std::unexpected(StoreOpenFailure{Stage::open, db.error()});
  db->set_busy_timeout(kStoreBusyTimeoutMs);
  if (auto set_up = db->exec(schema); !set_up) return std::unexpected(StoreOpenFailure{Stage::schema, set_up.error()});
  ::chmod(path.c_str(), 0600);
  return std::move(*db);
}

}  // namespace tolva::sql
