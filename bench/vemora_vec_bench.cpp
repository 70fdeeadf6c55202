// The vector lanes' cost. BM_LanesScored runs lanes_scored end to end over stores of 10 k, 100 k
// and 1 M stored vectors of dimension 1536 on 1 and 8 workers (warm page cache: a first run builds
// the flat index), reports the phases apart (fingerprint; load, which takes a fingerprint of its
// own; scan; sort; release, the unmapping of the index) and the case's peak resident memory. BM_ScanFlat scans a flat index of up to 1 M vectors held in memory, and
// BM_ReadBandwidth reads a buffer of the same size on as many threads: the bound that an 8-bit
// scan, which touches every code byte once, cannot beat. The scan's GB/s against the bandwidth's
// is the figure to watch.
// Stores go to a private temporary folder removed at exit, and the 1 M case is left out, unless
// --vec_store=DIR names a folder to keep them in: a store is made there once (the 1 M one takes
// about 6 GB of vectors and a 1.5 GB index, written in steps, never held in memory) and reused by
// later runs. Remove the folder when done.
// Run: build-bench/bin/vemora_vec_bench [--vec_store=DIR] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <thread>

#include "bench_temp_dir.h"
#include "common/files.h"
#include "peak_memory.h"
#include "support/fake_embed_provider.h"
#include "vemora/engine.h"
#include "vemora/vec/flat_index.h"
#include "vemora/vec/vec_lanes.h"

namespace {

using tolva::vemora::Engine;
namespace vec = tolva::vemora::vec;

constexpr size_t kDim = 1536;

std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kDim);
  for (auto& x : v) x = d(rng);
  return v;
}

namespace fs = std::filesystem;

constexpr size_t kRowsPerCommit = 10'000;

// The folder given by --vec_store, when one is.
std::optional<fs::path>& kept_store_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

fs::path store_path(size_t n) {
  const fs::path dir = kept_store_dir().value_or(bench_temp_dir("vemora-bench-vec-"));
  return dir / ("vec-" + std::to_string(n) + ".db");
}

// A kept store is complete when it holds its n vectors and their label; anything else (a run cut
// short) is made again.
bool complete(Engine& e, size_t n) {
  auto& conn = e.conn();
  return conn.first_int64("SELECT count(*) FROM vecs") == static_cast<int64_t>(n) && vec::meta_read(conn).has_value();
}

void remove_store(const fs::path& db) {
  for (const char* suffix : {"", "-wal", "-shm", ".vecflat", ".qcache"}) fs::remove(db.string() + suffix);
}

// n vectors of node ids 1 … n, committed every kRowsPerCommit rows so that the write-ahead log
// stays small; the label last, so that only a finished store is complete.
void fill(Engine& e, size_t n) {
  auto& conn = e.conn();
  vec::ensure_schema(conn);
  auto insert = conn.prepare("INSERT INTO vecs(node_id, win, dim, vec) VALUES(?1, 0, ?2, ?3)");
  if (!insert) std::abort();
  std::mt19937 rng(7);
  for (size_t i = 1; i <= n; ++i) {
    if (i % kRowsPerCommit == 1 && !conn.exec("BEGIN")) std::abort();
    const auto v = random_vector(rng);
    insert->reset();
    insert->bind(1, static_cast<int64_t>(i)).bind(2, static_cast<int64_t>(kDim));
    insert->bind_blob(3, std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    if (!insert->run()) std::abort();
    if (i % kRowsPerCommit == 0 || i == n) {
      if (!conn.exec("COMMIT")) std::abort();
      if (i % 100'000 == 0) std::cerr << "vec store " << n << ": " << i << " vectors\n";
    }
  }
  if (!conn.exec("INSERT INTO vec_meta VALUES('model','bench'),('dim','1536')")) std::abort();
}

Engine& store(size_t n) {
  static std::map<size_t, std::unique_ptr<Engine>> stores;
  auto& slot = stores[n];
  if (slot) return *slot;
  const fs::path db = store_path(n);
  auto open = [&] {
    auto e = Engine::open(db.string());
    if (!e) std::abort();
    return std::make_unique<Engine>(std::move(*e));
  };
  slot = open();
  if (complete(*slot, n)) return *slot;
  slot.reset();
  remove_store(db);
  slot = open();
  fill(*slot, n);
  return *slot;
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_LanesScored(benchmark::State& state) {
  Engine& engine = store(static_cast<size_t>(state.range(0)));
  const vec::LaneRun run{.threads = static_cast<size_t>(state.range(1))};
  std::mt19937 rng(11);
  const std::string question = "вопрос о векторах и их соседях";
  tolva::testing::FakeEmbedProvider provider("bench", "1536");
  provider.answer(question, {random_vector(rng)});
  auto& conn = engine.conn();
  if (!vec::lanes_scored(conn, provider, question, run)) std::abort();  // builds the index, warms the cache
  reset_peak_memory();
  std::chrono::steady_clock::duration fingerprint{}, load{}, scan{}, sort{}, release{};
  const std::vector<float> q = random_vector(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vec::lanes_scored(conn, provider, question, run));
    // The same steps again, timed apart.
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vec::vecs_fingerprint(conn, true, 0));
    auto t1 = std::chrono::steady_clock::now();
    auto index = vec::vecflat_load_or_build(conn);
    auto t2 = std::chrono::steady_clock::now();
    vec::ScoreTable table;
    vec::scan_flat(q, vec::vector_norm(q), *index, table, run.threads);
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vec::ranked_entries(table, vec::kMainLane));
    auto t4 = std::chrono::steady_clock::now();
    index.reset();  // unmaps the file
    auto t5 = std::chrono::steady_clock::now();
    fingerprint += t1 - t0;
    load += t2 - t1;  // a fingerprint of its own included
    scan += t3 - t2;
    sort += t4 - t3;
    release += t5 - t4;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fingerprint_ms"] = ms(fingerprint) / n;
  state.counters["load_ms"] = ms(load) / n;
  state.counters["scan_ms"] = ms(scan) / n;
  state.counters["sort_ms"] = ms(sort) / n;
  state.counters["release_ms"] = ms(release) / n;
  state.counters["peak_rss_mb"] = peak_memory_bytes() / (1024.0 * 1024.0);
}

void register_lanes_scored() {
  std::vector<int64_t> sizes = {10'000, 100'000};
  if (kept_store_dir()) sizes.push_back(1'000'000);
  benchmark::RegisterBenchmark("BM_LanesScored", BM_LanesScored)
      ->ArgsProduct({sizes, {1, 8}})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

const vec::FlatIndex& memory_index(size_t n) {
  static std::map<size_t, vec::FlatIndex> indexes;
  auto& index = indexes[n];
  if (index.size() == n) return index;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> code(-127, 127);
  auto codes = std::make_shared<std::string>(n * kDim, '\0');
  for (auto& b : *codes) b = static_cast<char>(code(rng));
  index.dim = kDim;
  index.codes_offset = 0;
  index.bytes = *codes;
  index.storage = std::move(codes);
  index.ids.resize(n);
  std::iota(index.ids.begin(), index.ids.end(), int64_t{1});
  index.norms.assign(n, 40.0f);
  index.scales.assign(n, 0.01f);
  return index;
}

void BM_ScanFlat(benchmark::State& state) {
  const auto& index = memory_index(static_cast<size_t>(state.range(0)));
  std::mt19937 rng(5);
  const std::vector<float> q = random_vector(rng);
  for (auto _ : state) {
    vec::ScoreTable table;
    vec::scan_flat(q, vec::vector_norm(q), index, table, static_cast<size_t>(state.range(1)));
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index.bytes.size()));
}
BENCHMARK(BM_ScanFlat)->ArgsProduct({{100'000, 1'000'000}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Sums the bytes of a buffer as large as the 1 M index's codes, split over the threads.
void BM_ReadBandwidth(benchmark::State& state) {
  const auto& buffer = memory_index(1'000'000).bytes;
  const size_t threads = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<uint64_t> sums(threads);
    std::vector<std::thread> workers;
    const size_t per = buffer.size() / threads;
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const auto* p = reinterpret_cast<const uint64_t*>(buffer.data() + t * per);
        uint64_t s = 0;
        for (size_t i = 0; i < per / 8; ++i) s += p[i];
        sums[t] = s;
      });
    }
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(sums);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_ReadBandwidth)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes --vec_store=DIR out of the arguments.
void take_store_flag(int& argc, char** argv) {
  constexpr std::string_view kFlag = "--vec_store=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kFlag)) {
      kept_store_dir() = fs::path(arg.substr(kFlag.size()));
      fs::create_directories(*kept_store_dir());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  take_store_flag(argc, argv);
  register_lanes_scored();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
