// The memory engine's SQLite connection: one handle opened with the engine's own flags (URI file
// names, no internal mutex), plain statements and a per-connection cache of prepared statements.
// A Conn and every statement taken from it are used by one thread at a time. Values reach SQL only
// through bound parameters; error texts are SQLite's own messages.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tolva::vemora {

class Stmt {
 public:
  Stmt(Stmt&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), busy_(std::exchange(other.busy_, nullptr)) {}
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1.
  Stmt& bind(int index, int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, const std::optional<std::string>& text);
  Stmt& bind(int index, std::optional<int64_t> value);

  // True when a row is ready, false when done, or SQLite's error.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();

  bool is_null(int column) const;
  int64_t int64(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<int64_t> optional_int64(int column) const;

 private:
  friend class Conn;
  Stmt(sqlite3_stmt* stmt, sqlite3* db, bool* busy) : stmt_(stmt), db_(db), busy_(busy) {}
  void release();
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  bool* busy_ = nullptr;  // set for a statement borrowed from the cache
};

class Conn {
 public:
  // sqlite3_open_v2 on the text as given, with the given flag word.
  static Result<Conn> open(const std::string& path, int flags);
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Runs a batch of statements that take no parameters.
  Status exec(std::string_view sql);
  // A statement of its own, finalised when the Stmt goes away.
  Result<Stmt> prepare(std::string_view sql);
  // A statement from the connection's cache, reset and returned to it when the Stmt goes away. A
  // statement already in use (a nested use of the same text) is prepared afresh instead.
  Result<Stmt> cached(std::string_view sql);

  // True outside any transaction.
  bool autocommit() const;
  // The file name of the "main" database, absent for an in-memory or temporary database.
  std::optional<std::string> main_file_name() const;
  int64_t changes() const;
  sqlite3* raw() const { return db_; }

 private:
  struct CachedStmt {
    sqlite3_stmt* stmt = nullptr;
    std::unique_ptr<bool> busy = std::make_unique<bool>(false);
  };
  explicit Conn(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  std::map<std::string, CachedStmt, std::less<>> cache_;
};

}  // namespace tolva::vemora
