/*
 * Builds real SQLite files for the vault tests and reads them back. The constructor lays down the
 * persona folder, add_rows fills a database and closes it, and the readers open it again on
 * connections of their own, so a test sees what reached the disk. Failures while building a
 * database throw and so end the test, while row_ids and quick_check turn theirs into a value that
 * an EXPECT can compare.
 */
#include "vault_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolva::vault::testing {

VaultFixture::VaultFixture() {
  folder_ = ws_.root() / "personas" / "ada";
  fs::create_directories(folder_);
}

namespace {

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The text is copied first because the buffer must go back through sqlite3_free before the
    // throw leaves this function.
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

}  // namespace

void add_rows(const fs::path& path, int first, int last, size_t body_bytes) {
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("open");
  }
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "CREATE TABLE IF NOT EXISTS nodes (id INTEGER PRIMARY KEY, text TEXT)");
  // OR IGNORE lets a second call extend the same database without a clash on the witness row's id.
  exec(db, "INSERT OR IGNORE INTO nodes (id, text) VALUES (1, 'свидетельство')");
  exec(db, "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, body BLOB)");
  exec(db, "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items (id, body) VALUES (?, ?)", -1, &stmt, nullptr);
  std::string body(body_bytes, 'm');
  for (int id = first; id <= last; ++id) {
    sqlite3_bind_int(stmt, 1, id);
    sqlite3_bind_blob(stmt, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(stmt);
  }
  // An unfinalized statement would make sqlite3_close return SQLITE_BUSY and keep the connection,
  // so the log would not be folded in.
  sqlite3_finalize(stmt);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

void write_tableless_db(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  // Opening and closing alone writes no header; setting a header field makes SQLite store a first
  // page.
  exec(db, "PRAGMA user_version = 7");
  sqlite3_close(db);
}

std::vector<int> row_ids(const fs::path& path) {
  std::vector<int> ids;
  sqlite3* db = nullptr;
  // Without the CREATE flag a missing file is an error instead of becoming a new empty database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return ids;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id FROM items ORDER BY id", -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ids;
}

std::string quick_check(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK) {
      out = sqlite3_errmsg(db);
    } else if (sqlite3_step(stmt) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else {
      out = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory order is unspecified, so the names are sorted to compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tolva::vault::testing
