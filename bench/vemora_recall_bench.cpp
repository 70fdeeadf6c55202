// Cost of recall's per-question text rules: focused snippets over long Latin and Cyrillic texts,
// the date-window parser on a busy question, the word tests, and the coverage groups of a pasted
// question of thousands of distinct words and its stem and focus terms (time per term should stay
// flat as the count grows). Run:
// build-bench/bin/vemora_recall_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vemora/recall/coverage.h"
#include "vemora/recall/date_windows.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/snippet.h"
#include "vemora/recall/word_tests.h"

namespace {

using namespace tolva::vemora::recall;

// Appends whole phrases until the text holds at least `chars` bytes, so no UTF-8 letter is ever
// cut and the result may run over by less than one phrase: 4000 with the 37-byte English phrase
// gives 109 copies, 4033 bytes. Cyrillic letters take two bytes each, so the same size holds far
// fewer of them.
std::string long_text(size_t chars, bool cyrillic) {
  const std::string word = cyrillic ? "Обсуждение бюджета и релиза сервера " : "Discussion of the budget and release ";
  std::string text;
  while (text.size() < chars) text += word;
  return text;
}

void BM_FocusedSnippet(benchmark::State& state) {
  const std::string text = long_text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  // The terms must follow the text's alphabet to be found in it. The Cyrillic ones are shorter
  // than the inflected words of the text ("бюджет" in "бюджета"), while the English ones stand
  // there as whole words.
  const std::vector<std::string> terms = state.range(1) ? std::vector<std::string>{"бюджет", "релиз", "сервер"}
                                                        : std::vector<std::string>{"budget", "release", "the"};
  for (auto _ : state) benchmark::DoNotOptimize(focused_snippet(text, 160, terms));
  // Counts the real length, since long_text may overshoot the size asked for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FocusedSnippet)->Args({4000, 0})->Args({4000, 1})->Args({200000, 0})->Args({200000, 1});

void BM_DateWindows(benchmark::State& state) {
  const std::string question =
      "что мы решили 15 марта 2024, в прошлую пятницу, 3 дня назад и на прошлой неделе про релиз на Новый год?";
  // The second argument is a constant rather than today's date, so every run parses the same
  // input.
  for (auto _ : state) benchmark::DoNotOptimize(parse_query_date_windows(question, 20250312));
}
BENCHMARK(BM_DateWindows);

void BM_WordTests(benchmark::State& state) {
  const std::string question = "Кто решил, что было сделано в notes/todo.md по задаче proj-7 и abc-de-123?";
  // One iteration makes all four calls, so the reported time is their sum.
  for (auto _ : state) {
    benchmark::DoNotOptimize(is_event_question(question));
    benchmark::DoNotOptimize(query_names_file(question));
    benchmark::DoNotOptimize(is_task_code_lower("abc-de-123"));
    benchmark::DoNotOptimize(is_boilerplate_name_token("reporting"));
  }
}
BENCHMARK(BM_WordTests);

}  // namespace

// Distinct Cyrillic words of six letters: "аааааа", "аааааб", …
std::vector<std::string> distinct_words(size_t count) {
  const std::vector<std::string> letters = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н", "о", "п", "р"};
  std::vector<std::string> words;
  for (size_t n = 0; n < count; ++n) {
    std::string word;
    // Writes n in base 16 with letters as digits, lowest digit first and each put in front: 17
    // gives "аааабб". Six digits keep words distinct up to 16^6 = 16,777,216.
    for (size_t i = 0, rest = n; i < 6; ++i, rest /= letters.size()) word = letters[rest % letters.size()] + word;
    words.push_back(std::move(word));
  }
  return words;
}

void BM_CoverageOfALongQuestion(benchmark::State& state) {
  const std::vector<std::string> terms = distinct_words(static_cast<size_t>(state.range(0)));
  std::string question;
  for (const auto& t : terms) question += t + " ";
  // Prepared once outside the loop, so only build_coverage is timed.
  const QuestionTerms q = question_terms(question, true);
  for (auto _ : state) benchmark::DoNotOptimize(build_coverage(terms, q, question, true));
  // Items are words, so a steady items-per-second figure across sizes means cost grows linearly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CoverageOfALongQuestion)->Arg(1000)->Arg(10000);

void BM_StemAndFocusTermsOfALongQuestion(benchmark::State& state) {
  const std::vector<std::string> terms = distinct_words(static_cast<size_t>(state.range(0)));
  std::string question;
  for (const auto& t : terms) question += t + " ";
  const QuestionTerms q = question_terms(question, true);
  for (auto _ : state) {
    // Stemming is repeated inside the loop, so its cost is timed together with focus_terms, which
    // needs the stems.
    const std::vector<std::string> stems = stem_terms(terms);
    benchmark::DoNotOptimize(focus_terms(q, terms, stems));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StemAndFocusTermsOfALongQuestion)->Arg(1000)->Arg(10000)->Arg(30000);

BENCHMARK_MAIN();
