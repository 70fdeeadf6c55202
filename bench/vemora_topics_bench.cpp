// Time to keep the topic index up to date after one stored turn (a question and its answer) in a
// session of 16 to 4096 indexed turns: the increment that the ingest runs (it reads every indexed
// text of the session and rewrites only the tail), beside a rewrite of the whole session, which
// the increment stands in for. Each batch is rolled back, so every iteration sees the same session.
// Beside them, what the topic lanes add to one recall: the topic context of a question (the
// latest session, its topic for the question, and the split of its indexed nodes).
// Run: build-bench/bin/vemora_topics_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "vemora/engine.h"
#include "vemora/topics/context.h"
#include "vemora/topics/upkeep.h"

namespace {

using tolva::vemora::Engine;
namespace fs = std::filesystem;
namespace topics = tolva::vemora::topics;

constexpr const char* kSession = "bench-session";

const fs::path& bench_dir() { return bench_temp_dir("vemora-topics-bench-"); }

// A turn of conversation about one of four subjects; the subject changes every 12 turns.
std::string turn_text(int64_t i) {
  static const std::vector<std::vector<std::string>> subjects = {
      {"крыша", "кровля", "ремонт", "черепица", "водосток", "кровельщик", "смета"},
      {"roses", "garden", "watering", "pruning", "flowers", "seeds", "greenhouse"},
      {"invoice", "payment", "budget", "salary", "taxes", "receipt", "accountant"},
      {"поездка", "билеты", "гостиница", "маршрут", "вокзал", "чемодан", "отпуск"},
  };
  const auto& words = subjects[static_cast<size_t>(i / 12) % subjects.size()];
  std::string text = i % 2 ? "Ответ: " : "Вопрос: ";
  for (int64_t w = 0; w < 8; ++w) text += words[static_cast<size_t>((i * 3 + w * 5) % 7)] + " ";
  return text;
}

std::string at_of(int64_t i) {
  char at[40];
  std::snprintf(at, sizeof at, "2025-03-%02lldT%02lld:%02lld:00Z", static_cast<long long>(1 + i / 1440),
                static_cast<long long>(i / 60 % 24), static_cast<long long>(i % 60));
  return at;
}

void insert_turn(tolva::vemora::Conn& conn, int64_t i) {
  auto node = conn.prepare(
      "INSERT INTO nodes(uid,at_utc,recorded_at,kind,session_ref,source_kind,source_ref,text,text_sha256) "
      "VALUES(?1,?2,?2,?3,?4,'session',?1,?5,'')");
  if (!node) std::abort();
  node->bind_all("u" + std::to_string(i), at_of(i), i % 2 ? "say" : "question", kSession, turn_text(i));
  if (!node->run()) std::abort();
}

// One memory per session length, built once: the session's turns and their index.
Engine& memory(int64_t turns) {
  static std::map<int64_t, std::unique_ptr<Engine>> memories;
  auto& slot = memories[turns];
  if (!slot) {
    auto engine = Engine::open((bench_dir() / ("m" + std::to_string(turns) + ".db")).string());
    if (!engine) std::abort();
    slot = std::make_unique<Engine>(std::move(*engine));
    auto& conn = slot->conn();
    if (!conn.exec("BEGIN")) std::abort();
    for (int64_t i = 0; i < turns; ++i) insert_turn(conn, i);
    if (!topics::rebuild_all(conn, {}) || !conn.exec("COMMIT")) std::abort();
  }
  return *slot;
}

template <class Upkeep>
void run_batches(benchmark::State& state, Upkeep upkeep) {
  const int64_t turns = state.range(0);
  auto& conn = memory(turns).conn();
  for (auto _ : state) {
    state.PauseTiming();
    if (!conn.exec("BEGIN")) std::abort();
    insert_turn(conn, turns);
    insert_turn(conn, turns + 1);
    const int64_t last = sqlite3_last_insert_rowid(conn.raw());
    const std::vector<tolva::vemora::IngestedNode> batch{{last - 1, kSession}, {last, kSession}};
    state.ResumeTiming();
    if (!upkeep(conn, batch)) std::abort();
    state.PauseTiming();
    if (!conn.exec("ROLLBACK")) std::abort();
    state.ResumeTiming();
  }
  state.counters["turns"] = static_cast<double>(turns);
}

void BM_IncrementAfterOneTurn(benchmark::State& state) {
  run_batches(state, [](auto& conn, const auto& batch) { return topics::on_ingest(conn, batch, {}); });
}

void BM_SessionRewriteAfterOneTurn(benchmark::State& state) {
  run_batches(state, [](auto& conn, const auto&) { return topics::rebuild_session(conn, kSession, {}); });
}

void BM_TopicContextOfARecall(benchmark::State& state) {
  auto& conn = memory(state.range(0)).conn();
  for (auto _ : state) {
    auto ctx = topics::context(conn, tolva::vemora::TopicOpts{}, "когда приедет кровельщик чинить крышу");
    if (!ctx) std::abort();
    benchmark::DoNotOptimize(ctx);
  }
  state.counters["turns"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_IncrementAfterOneTurn)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionRewriteAfterOneTurn)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicContextOfARecall)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
