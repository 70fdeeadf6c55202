// The vector lanes' cost. BM_LanesScored runs lanes_scored end to end over stores of 10 k and
// 100 k stored vectors of dimension 1536 (warm page cache: the first run builds the flat index),
// with the phases timed apart (fingerprint, load, scan, sort) and the peak resident memory.
// BM_ScanFlat scans a flat index of up to 1 M vectors held in memory on 1 to 8 workers, and
// BM_ReadBandwidth reads a buffer of the same size on as many threads: the bound that an 8-bit
// scan, which touches every code byte once, cannot beat. The scan's GB/s against the bandwidth's
// is the figure to watch. Stores go to a private temporary folder removed at exit.
// Run: build-bench/bin/vemora_vec_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <thread>

#include "bench_temp_dir.h"
#include "common/files.h"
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

const std::filesystem::path& bench_dir() { return bench_temp_dir("vemora-bench-vec-"); }

Engine& store(size_t n) {
  static std::map<size_t, std::unique_ptr<Engine>> stores;
  auto& slot = stores[n];
  if (slot) return *slot;
  auto e = Engine::open((bench_dir() / ("vec-" + std::to_string(n) + ".db")).string());
  if (!e) std::abort();
  slot = std::make_unique<Engine>(std::move(*e));
  auto& conn = slot->conn();
  vec::ensure_schema(conn);
  if (!conn.exec("INSERT INTO vec_meta VALUES('model','bench'),('dim','1536'); BEGIN")) std::abort();
  auto insert = conn.prepare("INSERT INTO vecs(node_id, win, dim, vec) VALUES(?1, 0, ?2, ?3)");
  if (!insert) std::abort();
  std::mt19937 rng(7);
  for (size_t i = 1; i <= n; ++i) {
    const auto v = random_vector(rng);
    insert->reset();
    insert->bind(1, static_cast<int64_t>(i)).bind(2, static_cast<int64_t>(kDim));
    insert->bind_blob(3, std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    if (!insert->run()) std::abort();
  }
  if (!conn.exec("COMMIT")) std::abort();
  return *slot;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_LanesScored(benchmark::State& state) {
  Engine& engine = store(static_cast<size_t>(state.range(0)));
  const size_t threads = static_cast<size_t>(state.range(1));
  std::mt19937 rng(11);
  tolva::testing::FakeEmbedProvider provider("bench", "1536");
  provider.answer("вопрос о векторах и их соседях", {random_vector(rng)});
  auto& conn = engine.conn();
  if (!vec::lanes_scored(conn, provider, "вопрос о векторах и их соседях", {.threads = threads})) std::abort();
  std::chrono::steady_clock::duration fingerprint{}, load{}, scan{}, sort{};
  const std::vector<float> q = random_vector(rng);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vec::vecs_fingerprint(conn, true, 0));
    auto t1 = std::chrono::steady_clock::now();
    auto index = vec::vecflat_load_or_build(conn);
    auto t2 = std::chrono::steady_clock::now();
    vec::ScoreTable table;
    vec::scan_flat(q, vec::vector_norm(q), *index, table, threads);
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vec::ranked_entries(table, vec::kMainLane));
    auto t4 = std::chrono::steady_clock::now();
    fingerprint += t1 - t0;
    load += t2 - t1 - (t1 - t0);  // the load takes a fingerprint of its own
    scan += t3 - t2;
    sort += t4 - t3;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fingerprint_ms"] = ms(fingerprint) / n;
  state.counters["load_ms"] = ms(load) / n;
  state.counters["scan_ms"] = ms(scan) / n;
  state.counters["sort_ms"] = ms(sort) / n;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LanesScored)->ArgsProduct({{10'000, 100'000}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace

BENCHMARK_MAIN();
