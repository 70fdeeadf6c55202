// The memory engine's connection over the shared SQLite handle.
#include "vemora/db/conn.h"

namespace tolva::vemora {

Result<Conn> Conn::open(const std::string& path, int flags) {
  TOLVA_TRY_ASSIGN(auto db, sql::Db::open_with_flags(path, flags));
  return Conn(std::move(db));
}

bool Conn::autocommit() const { return sqlite3_get_autocommit(db_.raw()) != 0; }

std::optional<std::string> Conn::main_file_name() const {
  const char* name = sqlite3_db_filename(db_.raw(), "main");
  if (!name) return std::nullopt;
  return std::string(name);
}

int64_t Conn::changes() const { return sqlite3_changes64(db_.raw()); }

std::optional<std::string> Conn::first_text(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

}  // namespace tolva::vemora
