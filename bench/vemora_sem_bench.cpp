// Time of the semantic search's vector stage over 10 k and 100 k stored card vectors of
// dimension 1536: every row of sem_vecs is read and compared with the query, and the best 60 kept;
// and time of the word groups of a question as long as a pasted page.
// The sidecar (about 6 KiB a vector) is written once per size into a temporary folder that is
// removed at exit; the page cache is warm after the first iteration.
// Run: build-bench/bin/vemora_sem_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/sem_sidecar.h"
#include "support/temp_workspace.h"
#include "vemora/engine.h"
#include "vemora/sem/candidates.h"
#include "vemora/sem/query_terms.h"
#include "vemora/sem/sidecar.h"
#include "vemora/vec/vec_tables.h"

namespace {

using tolva::vemora::Engine;
namespace sem = tolva::vemora::sem;

constexpr size_t kDim = 1536;

std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> component(0.0f, 1.0f);
  std::vector<float> v(kDim);
  for (float& x : v) x = component(rng);
  return v;
}

// The query scaled by a random weight in [0, 1] plus noise of the same size: cosines with the
// query spread from 0 to about 0.7, so most rows pass the least cosine and compete for the list.
std::vector<float> stored_vector(std::mt19937& rng, const std::vector<float>& query) {
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  const float w = weight(rng);
  std::vector<float> v = random_vector(rng);
  for (size_t j = 0; j < kDim; ++j) v[j] += w * query[j];
  return v;
}

const std::vector<float>& query_vector() {
  static const std::vector<float> q = [] {
    std::mt19937 rng(11);
    return random_vector(rng);
  }();
  return q;
}

class QueryProvider : public tolva::vemora::EmbedProvider {
 public:
  explicit QueryProvider(std::vector<float> v) : v_(std::move(v)) {}
  tolva::Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts) const override {
    return std::vector<std::vector<float>>(texts.size(), v_);
  }
  std::string_view kind() const override { return "bench"; }
  std::string model() const override { return "text-embedding-3-small"; }
  std::string dim() const override { return "1536"; }

 private:
  std::vector<float> v_;
};

tolva::testing::TempWorkspace& workspace() {
  static tolva::testing::TempWorkspace ws;
  return ws;
}

// A memory with one node and a sidecar of `count` cards with vectors, built once per count.
Engine& memory(int64_t count) {
  static std::map<int64_t, std::unique_ptr<Engine>> memories;
  auto& slot = memories[count];
  if (slot) return *slot;
  const auto db = workspace().path("m" + std::to_string(count) + ".db");
  auto engine = Engine::open(db.string());
  if (!engine) std::abort();
  slot = std::make_unique<Engine>(std::move(*engine));
  if (!slot->conn().exec("INSERT INTO nodes(uid,at_utc,recorded_at,kind,source_kind,source_ref,text,text_sha256) "
                         "VALUES('u1','','','say','session','u1','node','')")) {
    std::abort();
  }
  auto writer = tolva::testing::SemSidecarWriter::create(db.string() + ".sem.db");
  if (!writer || !writer->bind("u1", "text-embedding-3-small", "default") || !writer->raw("BEGIN")) std::abort();
  std::mt19937 rng(7);
  for (int64_t id = 1; id <= count; ++id) {
    if (!writer->raw("INSERT INTO sem_cards(origin_node_id, origin_uid, at_utc, fact, role, kind, entities, aliases) "
                     "VALUES(" + std::to_string(id) + ", '', '', 'card', '', 'fact', '', '')") ||
        !writer->card_vector(id, stored_vector(rng, query_vector()))) {
      std::abort();
    }
  }
  if (!writer->raw("COMMIT")) std::abort();
  return *slot;
}

void BM_CardVectorStage(benchmark::State& state) {
  auto& main = memory(state.range(0)).conn();
  const QueryProvider provider(query_vector());
  auto sidecar = sem::open_sem_ro(main);
  if (!sidecar) std::abort();
  for (auto _ : state) {
    auto hits = sem::vector_stage(main, *sidecar, sem::Corpus::Cards, "how is the roof", &provider, {});
    if (hits.size() != 60) std::abort();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["vectors"] = static_cast<double>(state.range(0));
  state.counters["vectors/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CardVectorStage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A pasted page as the question: `n` different six-letter Cyrillic words.
std::string long_question(int64_t n) {
  static constexpr std::string_view kLetters[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к",
                                                  "л", "м", "н", "о", "п", "р", "с", "т", "у"};
  std::mt19937 rng(3);
  std::string q;
  for (int64_t i = 0; i < n; ++i) {
    for (int j = 0; j < 6; ++j) q += kLetters[rng() % std::size(kLetters)];
    q += ' ';
  }
  return q;
}

// The word groups and terms of a question of 1 k to 32 k words; `us_per_word` should stay flat as the
// question grows.
void BM_QueryWordGroups(benchmark::State& state) {
  const std::string question = long_question(state.range(0));
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto terms = sem::sem_fts_query_groups(question);
    spent += std::chrono::steady_clock::now() - t0;
    if (terms.groups.size() != static_cast<size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(terms);
  }
  const double us = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(state.iterations());
  state.counters["us_per_word"] = us / static_cast<double>(state.range(0));
}

BENCHMARK(BM_QueryWordGroups)->Arg(1'000)->Arg(8'000)->Arg(32'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
