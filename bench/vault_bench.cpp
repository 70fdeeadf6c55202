// Seal and unseal of a persona's memory at 10 MB and 100 MB. Time per operation includes the
// data syncs, so it depends on the file system under TMPDIR. Peak memory is measured in a forked
// child that performs one operation: `peak_rss_mb` is that child's ru_maxrss, and `extra_rss_mb`
// is how far it rose above its resident size at the start (the block is assembled and encrypted in
// one buffer, so this should stay near 1x the database size).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vault/vault.h"

namespace {

namespace fs = std::filesystem;
using tolva::vault::MemoryAtRestVault;

struct Persona {
  fs::path root;
  fs::path folder;
};

Persona make_persona(int megabytes) {
  std::string tmpl = (fs::temp_directory_path() / "vault-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  fs::path folder = root / "personas" / "ada";
  fs::create_directories(folder);
  sqlite3* db = nullptr;
  sqlite3_open((folder / "memory.db").c_str(), &db);
  const std::string rows = std::to_string(megabytes * 256);  // 4 KiB of random bytes a row
  const std::string sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE nodes (id INTEGER PRIMARY KEY, text TEXT);"
      "INSERT INTO nodes VALUES (1, 'witness');"
      "CREATE TABLE items (id INTEGER PRIMARY KEY, body BLOB);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + rows +
      ") INSERT INTO items SELECT x, randomblob(4000) FROM c;";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::ofstream(folder / "taint_ledger.json") << "{\"tainted\": []}\n";
  return {root, folder};
}

MemoryAtRestVault vault_for(const Persona& p) {
  auto vault = MemoryAtRestVault::load_or_create(p.root, "ada");
  if (!vault) std::abort();
  return *vault;
}

double resident_mb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Peak {
  double peak_mb = 0;   // the child's ru_maxrss
  double extra_mb = 0;  // its rise above the resident size at the fork
};

// Runs `op` once in a forked child, which reports its own peak through a pipe. A forked child's
// high-water mark starts at its resident size at the fork, not at the parent's peak.
template <class Op>
Peak child_peak(Op op) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double start = resident_mb();
    bool good = op();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    Peak peak{static_cast<double>(usage.ru_maxrss) / 1024.0, 0};
    peak.extra_mb = peak.peak_mb - start;
    if (write(fds[1], &peak, sizeof peak) != sizeof peak) good = false;
    _exit(good ? 0 : 1);
  }
  close(fds[1]);
  Peak peak;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return peak;
}

void BM_Seal(benchmark::State& state) {
  setenv("TOLVA_KEYSTORE", "test-file", 1);
  Persona p = make_persona(static_cast<int>(state.range(0)));
  MemoryAtRestVault vault = vault_for(p);
  const double db_mb = static_cast<double>(fs::file_size(p.folder / "memory.db")) / (1024.0 * 1024.0);
  for (auto _ : state) {
    auto sealed = tolva::vault::seal_db_at_rest(vault, p.folder);
    if (!sealed) state.SkipWithError(sealed.error().c_str());
    state.PauseTiming();
    if (!tolva::vault::unseal_db_for_session(vault, p.folder)) state.SkipWithError("unseal");
    state.ResumeTiming();
  }
  Peak peak = child_peak([&] { return tolva::vault::seal_db_at_rest(vault, p.folder).has_value(); });
  state.counters["db_mb"] = db_mb;
  state.counters["peak_rss_mb"] = peak.peak_mb;
  state.counters["extra_rss_mb"] = peak.extra_mb;
  fs::remove_all(p.root);
}

void BM_Unseal(benchmark::State& state) {
  setenv("TOLVA_KEYSTORE", "test-file", 1);
  Persona p = make_persona(static_cast<int>(state.range(0)));
  MemoryAtRestVault vault = vault_for(p);
  const double db_mb = static_cast<double>(fs::file_size(p.folder / "memory.db")) / (1024.0 * 1024.0);
  if (!tolva::vault::seal_db_at_rest(vault, p.folder)) state.SkipWithError("seal");
  for (auto _ : state) {
    auto opened = tolva::vault::unseal_db_for_session(vault, p.folder);
    if (!opened) state.SkipWithError(opened.error().c_str());
    state.PauseTiming();
    if (!tolva::vault::seal_db_at_rest(vault, p.folder)) state.SkipWithError("seal");
    state.ResumeTiming();
  }
  Peak peak = child_peak([&] { return tolva::vault::unseal_db_for_session(vault, p.folder).has_value(); });
  state.counters["db_mb"] = db_mb;
  state.counters["peak_rss_mb"] = peak.peak_mb;
  state.counters["extra_rss_mb"] = peak.extra_mb;
  fs::remove_all(p.root);
}

BENCHMARK(BM_Seal)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Unseal)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
