// Cost of recall's per-question text rules: focused snippets over long Latin and Cyrillic texts,
// the date-window parser on a busy question, and the word tests. Run:
// build-bench/bin/vemora_recall_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vemora/recall/date_windows.h"
#include "vemora/recall/snippet.h"
#include "vemora/recall/word_tests.h"

namespace {

using namespace tolva::vemora::recall;

std::string long_text(size_t chars, bool cyrillic) {
  const std::string word = cyrillic ? "Обсуждение бюджета и релиза сервера " : "Discussion of the budget and release ";
  std::string text;
  while (text.size() < chars) text += word;
  return text;
}

void BM_FocusedSnippet(benchmark::State& state) {
  const std::string text = long_text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  const std::vector<std::string> terms = state.range(1) ? std::vector<std::string>{"бюджет", "релиз", "сервер"}
                                                        : std::vector<std::string>{"budget", "release", "the"};
  for (auto _ : state) benchmark::DoNotOptimize(focused_snippet(text, 160, terms));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FocusedSnippet)->Args({4000, 0})->Args({4000, 1})->Args({200000, 0})->Args({200000, 1});

void BM_DateWindows(benchmark::State& state) {
  const std::string question =
      "что мы решили 15 марта 2024, в прошлую пятницу, 3 дня назад и на прошлой неделе про релиз на Новый год?";
  for (auto _ : state) benchmark::DoNotOptimize(parse_query_date_windows(question, 20250312));
}
BENCHMARK(BM_DateWindows);

void BM_WordTests(benchmark::State& state) {
  const std::string question = "Кто решил, что было сделано в notes/todo.md по задаче proj-7 и abc-de-123?";
  for (auto _ : state) {
    benchmark::DoNotOptimize(is_event_question(question));
    benchmark::DoNotOptimize(query_names_file(question));
    benchmark::DoNotOptimize(is_task_code_lower("abc-de-123"));
    benchmark::DoNotOptimize(is_boilerplate_name_token("reporting"));
  }
}
BENCHMARK(BM_WordTests);

}  // namespace

BENCHMARK_MAIN();
