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

int64_t Conn::total_changes() const { return sqlite3_total_changes64(db_.raw()); }

std::optional<Stmt> Conn::first_row(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return std::move(*stmt);
}

std::optional<std::string> Conn::first_text(std::string_view sql) {
  auto stmt = first_row(sql);
  if (!stmt) return std::nullopt;
  return stmt->text(0);
}

std::optional<std::string> Conn::first_strict_text(std::string_view sql) {
  auto stmt = first_row(sql);
  if (!stmt) return std::nullopt;
  auto text = stmt->strict_text(0);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool Conn::has_row(std::string_view sql) { return first_row(sql).has_value(); }

std::optional<int64_t> Conn::first_int64(std::string_view sql) {
  auto stmt = cached(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->int64(0);
}

namespace {

// BEGIN and COMMIT come on every recall, so they are kept prepared like its other statements.
Status run_kept(Conn& conn, std::string_view sql) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
  return stmt.run();
}

}  // namespace

ReadTransaction::ReadTransaction(Conn& conn) : conn_(conn) {
  // Without the transaction every statement still runs on its own, so a failed BEGIN costs only
  // speed and the snapshot.
  if (conn_.autocommit()) open_ = static_cast<bool>(run_kept(conn_, "BEGIN DEFERRED"));
}

void ReadTransaction::end() {
  if (!open_) return;
  open_ = false;
  if (!run_kept(conn_, "COMMIT")) (void)conn_.exec("ROLLBACK");
}

}  // namespace tolva::vemora
