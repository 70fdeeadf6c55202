// The memory engine's SQLite connection: the shared handle opened with the engine's own flags (URI
// file names, no internal mutex) plus a per-connection cache of prepared statements. A Conn and
// every statement taken from it are used by one thread at a time. Values reach SQL only through
// bound parameters; error texts are SQLite's own messages.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"

namespace tolva::vemora {

using Stmt = sql::Statement;

class Conn {
 public:
  // sqlite3_open_v2 on the text as given, with the given flag word.
  static Result<Conn> open(const std::string& path, int flags);
  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs a batch of statements that take no parameters.
  Status exec(std::string_view sql) { return db_.exec(sql); }
  // A statement of its own, finalised when the Stmt goes away.
  Result<Stmt> prepare(std::string_view sql) { return db_.prepare(sql); }
  // A statement from the connection's cache, reset and returned to it when the Stmt goes away. A
  // statement already in use (a nested use of the same text) is prepared afresh instead.
  Result<Stmt> cached(std::string_view sql) { return cache_.get(db_, sql); }

  // True outside any transaction.
  bool autocommit() const;
  // The file name of the "main" database, absent for an in-memory or temporary database.
  std::optional<std::string> main_file_name() const;
  // Rows changed by the last INSERT, UPDATE or DELETE; and by all of them since the connection opened.
  int64_t changes() const;
  int64_t total_changes() const;
  // The first column of the first row of a query without parameters, as text; absent when the
  // query fails or finds no row.
  std::optional<std::string> first_text(std::string_view sql);
  // The same, but absent also when the value is not stored as text (a NULL or a number).
  std::optional<std::string> first_strict_text(std::string_view sql);
  // The same as an integer, through the statement cache (for queries run again and again).
  std::optional<int64_t> first_int64(std::string_view sql);
  // Whether a query without parameters yields a row; false when it fails (a missing table too).
  bool has_row(std::string_view sql);
  sqlite3* raw() const { return db_.raw(); }
  // The handle itself, for code shared with callers that open the same file without the engine.
  sql::Db& db() { return db_; }

 private:
  explicit Conn(sql::Db db) : db_(std::move(db)) {}
  // A statement of its own for a query without parameters, stepped onto its first row; absent
  // when the query fails or finds no row.
  std::optional<Stmt> first_row(std::string_view sql);
  // Declared before the cache, so the cache's statements are finalised before the handle closes.
  sql::Db db_;
  sql::StatementCache cache_;
};

// One read transaction over a scope, so that every statement inside it reads the same snapshot and
// the file is locked once instead of once per statement. It begins (deferred) when the connection
// is outside a transaction and ends when the scope does or at end(), which must come before the
// connection writes: under WAL a read transaction that tries to write fails at once when another
// connection has written meanwhile. Inside a caller's own transaction it does nothing.
class ReadTransaction {
 public:
  explicit ReadTransaction(Conn& conn);
  ~ReadTransaction() { end(); }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  void end();

 private:
  Conn& conn_;
  bool open_ = false;
};

}  // namespace tolva::vemora
