// Throughput of the memory engine's text functions on a realistic note and on hostile lines:
// stems, question terms, capitalised tokens and markdown parsing. Run: build-bench/bin/vemora_lexicon_bench
#include <benchmark/benchmark.h>

#include <string>

#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/mdgraph/markdown.h"

namespace {

std::string sample_note(int lines) {
  std::string text = "---\ntitle: Релизы и деплой\n---\n# Заметка\n";
  for (int i = 0; i < lines; ++i) {
    text += "- [idea] Выкатить релиз " + std::to_string(i) + " на сервер Ivan'а после теста #release #q3\n";
    text += "- depends_on: [[Roadmap " + std::to_string(i % 7) + "|план]]\n";
    text += "Обсудили с Петром PROJ-" + std::to_string(1000 + i) + " и GPT4, см. [[notes/plan]].\n";
  }
  return text;
}

void BM_StemsOf(benchmark::State& state) {
  std::string text = sample_note(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tolva::vemora::lex::stems_of(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StemsOf)->Arg(10)->Arg(200);

void BM_CapsTokens(benchmark::State& state) {
  std::string text = sample_note(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tolva::vemora::lex::caps_tokens(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CapsTokens)->Arg(10)->Arg(200);

void BM_QueryTerms(benchmark::State& state) {
  std::string question = "Что мы решили про релиз api接口设计 на прошлой неделе и где PROJ-1042?";
  for (auto _ : state) benchmark::DoNotOptimize(tolva::vemora::lex::query_terms(question));
}
BENCHMARK(BM_QueryTerms);

void BM_ParseMarkdown(benchmark::State& state) {
  std::string text = sample_note(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tolva::vemora::md::parse_markdown(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseMarkdown)->Arg(10)->Arg(200);

// Lines that make backtracking matchers slow: a megabyte of blanks, a long observation with wide
// inner gaps, and a run of unclosed link openers.
void BM_ParseMarkdownHostileLines(benchmark::State& state) {
  std::string blanks(1 << 20, ' ');
  std::string openers;
  for (int i = 0; i < 100000; ++i) openers += "[[a";
  std::string text = blanks + "\n- [a] x" + blanks + "y\n" + openers + "]\n";
  for (auto _ : state) benchmark::DoNotOptimize(tolva::vemora::md::parse_markdown(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseMarkdownHostileLines);

// A note of many distinct wiki links, one per list line (an index or a link dump).
void BM_ParseMarkdownManyLinks(benchmark::State& state) {
  std::string text = "# Оглавление\n";
  for (int64_t i = 0; i < state.range(0); ++i) text += "- [[Заметка " + std::to_string(i) + "]]\n";
  for (auto _ : state) benchmark::DoNotOptimize(tolva::vemora::md::parse_markdown(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseMarkdownManyLinks)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
