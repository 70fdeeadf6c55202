// Recall of a question holding one very long word (a pasted base64 blob, a key, a minified line)
// over a store of 2 k conversation turns: the question is one of the maker's questions followed by
// a word of N Latin letters and digits in mixed case, or of N Cyrillic letters. The time of a
// recall should grow with N in a straight line and stay near that of the plain question; `us_per_kchar`
// is the time per thousand characters of the word, which should stay flat as N grows.
//
// The store is ingested once per run into a private temporary folder. Run:
// build-bench/bin/vemora_long_word_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_temp_dir.h"
#include "common/unicode.h"
#include "conversation_maker.h"
#include "vemora/engine.h"

namespace {

using tolva::vemora::Engine;
using tolva::vemora::RecallQuery;

constexpr size_t kTurns = 2000;
constexpr size_t kHitLimit = 28;  // what a session asks for

struct Store {
  std::unique_ptr<Engine> engine;
  tolva::probe::ProbeQuery question;
};

Store& store() {
  static Store s = [] {
    const auto input = tolva::probe::make_conversations({kTurns, 1, 1});
    auto engine = Engine::open((bench_temp_dir("vemora-long-word-bench") / "memory.db").string());
    if (!engine) std::abort();
    for (const auto& session : input.sessions) {
      auto turns = tolva::probe::session_turns(session);
      if (!turns || !engine->ingest_batch("session", *turns)) std::abort();
    }
    return Store{std::make_unique<Engine>(std::move(*engine)), input.queries.front()};
  }();
  return s;
}

// `chars` characters from a fixed pseudo-random sequence, so every run asks the same question.
std::string long_word(size_t chars, bool cyrillic) {
  static constexpr std::string_view kLatin = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t x = 88172645463325252ull;
  std::string word;
  for (size_t i = 0; i < chars; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    if (cyrillic) {
      tolva::utf8::append(word, U'а' + static_cast<char32_t>(x % 32));
    } else {
      word += kLatin[x % kLatin.size()];
    }
  }
  return word;
}

void BM_LongWordQuestion(benchmark::State& state) {
  Store& s = store();
  const size_t chars = static_cast<size_t>(state.range(0));
  RecallQuery q;
  q.text = chars == 0 ? s.question.text : s.question.text + " " + long_word(chars, state.range(1) != 0);
  q.now = s.question.now;
  q.limit = kHitLimit;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s.engine->recall(q));
    spent += std::chrono::steady_clock::now() - t0;
  }
  const double us = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(state.iterations());
  if (chars > 0) state.counters["us_per_kchar"] = us * 1000.0 / static_cast<double>(chars);
}
BENCHMARK(BM_LongWordQuestion)
    ->ArgNames({"chars", "cyrillic"})
    ->Args({0, 0})
    ->Args({1'000, 0})
    ->Args({16'000, 0})
    ->Args({128'000, 0})
    ->Args({1'000'000, 0})
    ->Args({16'000, 1})
    ->Args({128'000, 1})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
