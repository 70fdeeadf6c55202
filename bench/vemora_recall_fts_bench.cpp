// Recall against a plain full-text query, in one run: for stores of 1 k, 10 k and 100 k
// conversation turns made by the conversation maker (several speakers, dates, names, numbers in
// Russian and English), each iteration asks the engine's recall one question and then a plain
// SQLite FTS5 BM25 query of the same question words over the same turns (the probe's baseline),
// and times both. The counters give the mean milliseconds of each and their ratio; on a shared
// machine compare the ratio, which both sides' noise moves alike. `lanes_ratio` sets the two
// full-text searches that recall's answers rest on (the trigram and the stem index, run alone on
// the question's terms) against the same plain query: the part of the ratio that no change which
// keeps the answers can remove.
//
// The stores are built once (ingested through the engine, which takes about a minute at 100 k)
// into bench-data/ beside the build's bin/ folder and reused by later runs; delete the folder to
// build them again. Run: build-bench/bin/vemora_recall_fts_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baseline.h"
#include "conversation_maker.h"
#include "vemora/engine.h"
#include "vemora/recall/query_terms.h"

namespace {

namespace fs = std::filesystem;
using tolva::probe::Baseline;
using tolva::probe::ProbeInput;
using tolva::vemora::Engine;
using tolva::vemora::RecallQuery;

constexpr size_t kQuestions = 200;
constexpr size_t kHitLimit = 28;  // what a session asks for
// Bumped whenever the maker or the store layout changes, so that old stores are not reused.
constexpr int kStoreVersion = 2;

fs::path data_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path dir = ec ? fs::temp_directory_path() / "tolva-bench-data" : exe.parent_path().parent_path() / "bench-data";
  fs::create_directories(dir, ec);
  return dir;
}

struct Store {
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Baseline> baseline;
  std::vector<RecallQuery> queries;
};

// Ingests the store into a new memory and a new baseline table; the "done" file is written last,
// so a build that was cut short is made again.
void build_store(const ProbeInput& input, const fs::path& memory, const fs::path& table, const fs::path& done) {
  std::error_code ec;
  fs::remove(memory, ec);
  fs::remove(table, ec);
  auto engine = Engine::open(memory.string());
  auto baseline = Baseline::create(table);
  if (!engine || !baseline) std::abort();
  for (const auto& session : input.sessions) {
    auto turns = tolva::probe::session_turns(session);
    if (!turns || !engine->ingest_batch("session", *turns)) std::abort();
  }
  if (!baseline->add_sessions(input.sessions)) std::abort();
  std::ofstream(done) << "ok\n";
}

Store& store(size_t turns) {
  static std::map<size_t, Store> stores;
  Store& s = stores[turns];
  if (s.engine) return s;
  const ProbeInput input = tolva::probe::make_conversations({turns, kQuestions, 1});
  const std::string stem = "recall-" + std::to_string(turns) + "-v" + std::to_string(kStoreVersion);
  const fs::path dir = data_dir();
  const fs::path memory = dir / (stem + ".db"), table = dir / (stem + "-fts.db"), done = dir / (stem + ".done");
  if (!fs::exists(done)) build_store(input, memory, table, done);
  auto engine = Engine::open(memory.string());
  auto baseline = Baseline::open(table);
  if (!engine || !baseline) std::abort();
  s.engine = std::make_unique<Engine>(std::move(*engine));
  s.baseline = std::make_unique<Baseline>(std::move(*baseline));
  for (const auto& q : input.queries) {
    RecallQuery query;
    query.text = q.text;
    query.now = q.now;
    query.limit = kHitLimit;
    s.queries.push_back(std::move(query));
  }
  return s;
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_RecallAgainstFts(benchmark::State& state) {
  Store& s = store(static_cast<size_t>(state.range(0)));
  std::chrono::steady_clock::duration recall{}, fts{}, lanes{};
  size_t i = 0;
  for (auto _ : state) {
    const RecallQuery& q = s.queries[i++ % s.queries.size()];
    auto t0 = std::chrono::steady_clock::now();
    auto packet = s.engine->recall(q);
    auto t1 = std::chrono::steady_clock::now();
    auto plain = s.baseline->search(q.text, kHitLimit);
    auto t2 = std::chrono::steady_clock::now();
    tolva::vemora::recall::FullTextLanes searched;
    {
      const tolva::vemora::ReadTransaction snapshot(s.engine->conn());
      const auto terms = tolva::vemora::recall::question_terms(q.text, true);
      searched = tolva::vemora::recall::full_text_lanes(s.engine->conn(), terms, terms.current, false);
    }
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(packet);
    benchmark::DoNotOptimize(plain);
    benchmark::DoNotOptimize(searched);
    recall += t1 - t0;
    fts += t2 - t1;
    lanes += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["recall_ms"] = ms(recall) / n;
  state.counters["fts_ms"] = ms(fts) / n;
  state.counters["ratio"] = ms(recall) / ms(fts);
  state.counters["lanes_ratio"] = ms(lanes) / ms(fts);
}
BENCHMARK(BM_RecallAgainstFts)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(kQuestions)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
