// Cost of recall's ranking over a candidate pool: the fused scoring pass with recency decay and
// every lane filled, and the coverage test over candidate texts. The pool of a busy question
// holds a few hundred to about a thousand candidates. Run: build-bench/bin/vemora_ranking_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vemora/recall/coverage.h"
#include "vemora/recall/ranking.h"

namespace {

using namespace tolva::vemora;
using namespace tolva::vemora::recall;

// Everything is derived from the id, so two runs of the same size score the same pool. The lanes
// fill at different divisors and so overlap unevenly: id 6 is in both fts_rank and stem_rank, id 1
// in neither. name_hits, confident and unconfirmed stay empty.
struct Scene {
  Candidates pool;
  FusionLanes lanes;
  SemanticLane semantic;
  std::vector<int64_t> window_ids;
  IdSet name_hits, confident, unconfirmed;
  std::unordered_map<int64_t, std::string> roles;

  explicit Scene(int64_t size) {
    for (int64_t id = 1; id <= size; ++id) {
      N n;
      n.id = id;
      n.text = "обсуждение бюджета номер " + std::to_string(id);
      n.source_kind = id % 5 == 0 ? "file" : "session";
      if (id % 5 != 0) n.author_role = "user";
      n.series = id % 5 == 0 ? "docs/plan-" + std::to_string(id % 17) + ".md" : "core";
      // The remainder runs from 0 to 27, so the value stays within 20240101 to 20240128 and is a
      // real January day for every id.
      n.dk = 20240101 + (id % 28);
      // Falls as the id grows, matching the order of lanes.ranked: with size 100, id 1 gets 9.9
      // and id 100 gets 0.
      n.score = static_cast<double>(size - id) / 10.0;
      pool.emplace(id, std::move(n));
      lanes.ranked.push_back(id);
      if (id % 2 == 0) lanes.fts_rank[id] = 1.0 / (60.0 + static_cast<double>(id));
      if (id % 3 == 0) lanes.stem_rank[id] = 1.0 / (60.0 + static_cast<double>(id));
      if (id % 7 == 0) lanes.main_vec[id] = 0.01;
      if (id % 11 == 0) semantic.score[id] = 0.4;
      if (id % 13 == 0) roles[id] = "did";
      if (id % 40 == 0) window_ids.push_back(id);
    }
  }
};

void BM_FusedList(benchmark::State& state) {
  const Scene scene(state.range(0));
  ScoringOptions options;
  options.halflife_days = 30.0;
  // Ids 1 to 6 exist in every pool size run below.
  TopicCtx topic{"s", {1, 2, 3}, {4, 5, 6}, 1, true};
  // Filled by position: name_hits, confident and unconfirmed share one type, so swapping them
  // would still compile. topic goes in by address and must outlive the loop.
  FusedInputs in{scene.pool,      scene.lanes, scene.semantic,    scene.window_ids, scene.name_hits,
                 scene.confident, true,        scene.roles,       scene.unconfirmed, 20250301,
                 &topic,          true};
  for (auto _ : state) benchmark::DoNotOptimize(fused_list(in, options));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FusedList)->Arg(100)->Arg(1000)->Arg(5000);

void BM_CoverageTest(benchmark::State& state) {
  const std::string question = "Что решили про бюджет отдела продаж и релиз сервера весной с Ивановым?";
  // Terms and coverage are built once, outside the loop, so only covers() is timed.
  QuestionTerms q = question_terms(question, true);
  QueryCoverage coverage = build_coverage(q.current, q, question, true);
  const std::vector<std::string> texts = {
      "обсуждение бюджета отдела продаж на весну, релиз перенесли",
      "совсем другой разговор про погоду и отпуск, без единого совпадения с вопросом, но длинный",
      "иванов прислал отчёт по серверу",
  };
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(coverage.covers(t));
  }
  // One iteration tests all three texts, so the rate is per text.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_CoverageTest);

}  // namespace

BENCHMARK_MAIN();
