/*
 * Opens SQLite connections, runs SQL on them and turns SQLite's result codes into Result and
 * Status values that carry its message. A Db prepares Statements, which are bound, stepped and
 * then read column by column while a row is current. A Statement either owns its handle and
 * finalises it, or borrows it from a StatementCache and hands it back through a shared flag.
 * Transaction works through plain SQL and keeps a pointer to its Db, so that Db must neither move
 * nor go away first.
 */
#include "common/sqlite.h"

namespace tolva::sql {

Result<Db> Db::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = SQLITE_OPEN_FULLMUTEX;
  switch (mode) {
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which must be closed; it is null only when
    // memory ran out. The message belongs to the handle, so it is copied before the close.
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return fail(message);
  }
  sqlite3_extended_result_codes(raw, 1);
  return Db(raw);
}

Result<Db> Db::open_with_flags(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return fail(message);
  }
  return Db(raw);
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // With statements still open, sqlite3_close_v2 puts off the real close until the last is
    // finalised, where sqlite3_close would refuse.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

void Db::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

Status Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    return fail(message);
  }
  return ok();
}

Result<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. The null tail argument means that text
  // after the first statement is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return Statement(stmt, db_);
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }
std::string Db::error_message() const { return sqlite3_errmsg(db_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  // A borrowed handle stays compiled for the next user. It is reset, which also ends any read it
  // holds open, before the flag tells the cache that it is free.
  if (lent_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  lent_ = nullptr;
}

Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
  // before step(). A view with a null data pointer binds NULL, not an empty string.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::optional<int64_t> value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

// Takes a single step and treats a returned row as success too; the statement is not reset
// afterwards.
Status Statement::run() {
  auto r = step();
  if (!r) return fail(r.error());
  return ok();
}

Status Statement::run_all() {
  for (;;) {
    TOLVA_TRY_ASSIGN(auto r, step());
    if (!r) return ok();
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings, so without this an unbound parameter would reuse the
  // previous run's value.
  sqlite3_clear_bindings(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  // The size is asked for after the text, because fetching the text may convert the value and
  // change its byte count. Using the size also keeps embedded NULs.
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  // text() turns NULL into an empty string, so the two can only be told apart here.
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::string Statement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an empty
  // string.
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string_view column_type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    default: return "Text";
  }
}

namespace {

std::string column_type_error(sqlite3_stmt* stmt, int column, int type) {
  const char* name = sqlite3_column_name(stmt, column);
  return "Invalid column type " + std::string(column_type_name(type)) + " at index: " + std::to_string(column) +
         ", name: " + (name ? name : "");
}

}  // namespace

Result<std::string> Statement::strict_text(int column) const {
  // The type is read before the value, since a conversion by a column read can leave the reported
  // type undefined.
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return fail(column_type_error(stmt_, column, type));
  return text(column);
}

Result<int64_t> Statement::strict_int64(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  // No conversion is accepted: the text "12" is an error here, while int64() would return 12.
  if (type != SQLITE_INTEGER) return fail(column_type_error(stmt_, column, type));
  return int64(column);
}

Result<double> Statement::strict_real(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_FLOAT) return fail(column_type_error(stmt_, column, type));
  return real(column);
}

Result<std::string_view> Statement::strict_blob_view(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_BLOB) return fail(column_type_error(stmt_, column, type));
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

StatementCache& StatementCache::operator=(StatementCache&& other) noexcept {
  if (this != &other) {
    // Entries hold raw handles that the map would drop without finalising, so the old ones are
    // finalised first.
    clear();
    entries_ = std::move(other.entries_);
    // A moved-from map has unspecified contents; a handle left in it would be finalised twice.
    other.entries_.clear();
  }
  return *this;
}

Result<Statement> StatementCache::get(Db& db, std::string_view sql) {
  auto it = entries_.find(sql);
  if (it == entries_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db.raw(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db.raw()));
    it = entries_.emplace(std::string(sql), Entry{stmt}).first;
  }
  // While one Statement for this text is alive, a second get compiles its own, which is finalised
  // after use. Once the first is released, the flag is false and the next get reuses the cached
  // handle.
  if (*it->second.lent) return db.prepare(sql);
  *it->second.lent = true;
  // The flag lives on the heap, so this pointer stays good when the cache itself is moved.
  return Statement(it->second.stmt, db.raw(), it->second.lent.get());
}

void StatementCache::clear() {
  for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
  entries_.clear();
}

Result<Transaction> Transaction::begin_immediate(Db& db) {
  // IMMEDIATE takes the write lock now, so a busy database fails here rather than at a later
  // write. On failure no Transaction exists and nothing is rolled back.
  TOLVA_TRY(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  if (!db_) return ok();
  auto s = db_->exec("COMMIT");
  // A failed COMMIT can leave the transaction open, so the pointer is kept for another try or for
  // the destructor's ROLLBACK. After success, a further commit() does nothing and returns ok.
  if (s) db_ = nullptr;
  return s;
}

}  // namespace tolva::sql
