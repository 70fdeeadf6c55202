// A child process for the vault's kill tests. It runs one vault operation on a persona folder and
// stops itself (SIGSTOP) when it reaches the n-th fault point, so that the test can kill it there
// with SIGKILL; with n = 0 it runs to the end and writes the number of points it passed to a file.
//
//   vault_child seal|open FOLDER N COUNT_FILE
//   vault_child write FOLDER FIRST LAST      commits rows one by one, then dies without closing
#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/fault_points.h"
#include "vault/vault.h"

namespace {

long g_stop_at = 0;
long g_reached = 0;

void on_point(std::string_view) {
  if (++g_reached == g_stop_at) raise(SIGSTOP);
}

int write_rows_and_die(const char* folder, int first, int last) {
  sqlite3* db = nullptr;
  std::string path = std::string(folder) + "/memory.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 3;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items (id, body) VALUES (?, zeroblob(700))", -1, &stmt, nullptr);
  for (int id = first; id <= last; ++id) {
    sqlite3_bind_int(stmt, 1, id);
    if (sqlite3_step(stmt) != SQLITE_DONE) return 4;
    sqlite3_reset(stmt);
  }
  // A session that crashes: committed rows sit in the write-ahead log only.
  raise(SIGKILL);
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string op = argv[1];
  const char* folder = argv[2];
  if (op == "write") return write_rows_and_die(folder, std::atoi(argv[3]), std::atoi(argv[4]));

  g_stop_at = std::atol(argv[3]);
  tolva::faults::set_hook(on_point);
  bool done = false;
  if (op == "seal") {
    auto vault = tolva::vault::MemoryAtRestVault::load_or_create(
        tolva::vault::resolve_vault_root_and_persona(folder)->root, "ada");
    done = vault && tolva::vault::seal_db_at_rest(*vault, folder).has_value();
  } else if (op == "open") {
    auto vault = tolva::vault::prepare_for_session_open(folder);
    done = vault && vault->has_value();
  }
  if (!done) return 1;
  if (std::FILE* out = std::fopen(argv[4], "w")) {
    std::fprintf(out, "%ld\n", g_reached);
    std::fclose(out);
  }
  return 0;
}
