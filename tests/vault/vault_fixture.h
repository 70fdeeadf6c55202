// A persona folder "ada" in a temporary workspace with the test-file key store, and helpers that
// make and inspect real memory databases there (a nodes table with the witness and an items table
// of numbered rows).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_workspace.h"

namespace tolva::vault::testing {

namespace fs = std::filesystem;

inline constexpr const char* kLedger = "{\"tainted\": [\"node-7\"]}\n";

class VaultFixture {
 public:
  VaultFixture();
  const fs::path& root() const { return ws_.root(); }
  const fs::path& folder() const { return folder_; }
  fs::path file(const std::string& name) const { return folder_ / name; }
  fs::path key_file() const { return ws_.root() / ".test-keys" / "ada_memory-vault-key.key"; }

 private:
  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  fs::path folder_;
};

// Creates (or extends) memory.db with rows first..last of `body_bytes` each, in WAL mode; the
// connection is closed, so the log is folded in.
void add_rows(const fs::path& db, int first, int last, size_t body_bytes = 64);
// A valid database file that holds no table.
void write_tableless_db(const fs::path& db);
// The ids of the items table in order; empty when the database cannot be read.
std::vector<int> row_ids(const fs::path& db);
// "ok" or SQLite's complaint.
std::string quick_check(const fs::path& db);
std::vector<int> range(int first, int last);

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);
// The files of a folder, by name.
std::vector<std::string> file_names(const fs::path& folder);

}  // namespace tolva::vault::testing
