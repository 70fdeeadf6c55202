// A thin RAII layer over SQLite. Values reach SQL only through bound parameters of prepared
// statements; nothing is ever spliced into SQL text. A Db is used by one thread at a time (open
// one per operation or per thread). Error texts are SQLite's own messages ("database is locked").
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tolva::sql {

class Statement;

// "Null", "Integer", "Real", "Blob" or "Text" for an SQLite storage type code.
std::string_view column_type_name(int type);

enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

class Db {
 public:
  static Result<Db> open(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadWriteCreate);
  // sqlite3_open_v2 on the text exactly as given (a file name, or a "file:" URI when the flags
  // allow URIs) with the caller's own flag word, for handles that need other threading or URI
  // options than `open` chooses.
  static Result<Db> open_with_flags(const std::string& name, int flags);
  Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  void set_busy_timeout(int milliseconds);
  // Runs one or more statements that take no parameters (schema, pragmas).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  int64_t last_insert_rowid() const;
  int changes() const;
  std::string error_message() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), lent_(std::exchange(other.lent_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, std::optional<int64_t> value);
  Statement& bind_blob(int index, std::string_view bytes);

  // Binds all arguments in order, starting at parameter 1.
  template <class... Args>
  Statement& bind_all(Args&&... args) {
    int index = 0;
    (bind(++index, std::forward<Args>(args)), ...);
    return *this;
  }

  // Advances one row: true when a row is ready, false when done, or the error.
  Result<bool> step();
  // Runs a statement that returns no rows.
  Status run();
  // Steps until done, ignoring any rows.
  Status run_all();
  void reset();

  // The number of parameters the statement expects (the highest ?N).
  int parameter_count() const;

  int column_count() const;
  bool is_null(int column) const;
  int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<int64_t> optional_int64(int column) const;
  std::string blob(int column) const;
  // The column's value when SQLite holds it as text (strict_text) or as an integer (strict_int64);
  // any other storage type is the error "Invalid column type {type} at index: {column}, name: {column name}".
  Result<std::string> strict_text(int column) const;
  Result<int64_t> strict_int64(int column) const;
  // Likewise for a value held as a real (strict_real) or as a blob (strict_blob_view: the bytes
  // stay valid until the statement steps, resets or goes away).
  Result<double> strict_real(int column) const;
  Result<std::string_view> strict_blob_view(int column) const;
  // The handle, for what the reads above do not cover (a column's storage type).
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Db;
  friend class StatementCache;
  Statement(sqlite3_stmt* stmt, sqlite3* db, bool* lent = nullptr) : stmt_(stmt), db_(db), lent_(lent) {}
  void release();
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  bool* lent_ = nullptr;  // set while the statement is lent out by a StatementCache
};

// Prepared statements kept for the life of one connection, keyed by their SQL text. `get` lends a
// Statement that, when it goes away, resets and clears its bindings instead of finalising. A text
// whose statement is lent out already (a nested use) is prepared afresh. The cache must go away
// (or be cleared) before its Db closes and, like the Db, is used by one thread at a time.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(StatementCache&& other) noexcept : entries_(std::move(other.entries_)) { other.entries_.clear(); }
  StatementCache& operator=(StatementCache&& other) noexcept;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  Result<Statement> get(Db& db, std::string_view sql);
  // Finalises every cached statement; none may be lent out.
  void clear();

 private:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    std::unique_ptr<bool> lent = std::make_unique<bool>(false);
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// BEGIN IMMEDIATE on construction; rolls back unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin_immediate(Db& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_;
};

}  // namespace tolva::sql
