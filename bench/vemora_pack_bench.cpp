// Time to keep the digest pack: the full build of a memory of 4 to 64 sessions of 64 user turns
// (plan every group, write every digest into a fresh pack) beside a rebuild that finds every
// digest unchanged and writes nothing, the upkeep after one forgotten node (its session re-planned
// and applied), and a pack search for a three-word question.
// Run: build-bench/bin/vemora_pack_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "vemora/digest/pack_apply.h"
#include "vemora/digest/pack_search.h"
#include "vemora/digest/pack_store.h"
#include "vemora/engine.h"

namespace {

using tolva::vemora::Engine;
namespace fs = std::filesystem;
namespace digest = tolva::vemora::digest;

constexpr int64_t kTurnsPerSession = 64;
constexpr const char* kCutoff = "2030";

const fs::path& bench_dir() { return bench_temp_dir("vemora-pack-bench-"); }

// A user's turn about one of four subjects; every eighth one gives a reason, every sixteenth
// repeats an earlier turn word for word.
std::string turn_text(int64_t session, int64_t i) {
  static const std::vector<std::vector<std::string>> subjects = {
      {"крыша", "кровля", "ремонт", "черепица", "водосток", "кровельщик", "смета"},
      {"Roses", "garden", "watering", "pruning", "flowers", "seeds", "greenhouse"},
      {"invoice", "payment", "budget", "salary", "taxes", "receipt", "Accountant"},
      {"поездка", "билеты", "гостиница", "маршрут", "вокзал", "чемодан", "Отпуск"},
  };
  if (i % 16 == 15) return turn_text(session, i - 8);
  const auto& words = subjects[static_cast<size_t>(session + i / 16) % subjects.size()];
  std::string text = i % 8 == 3 ? "Потому что " : "Итак ";
  for (int64_t w = 0; w < 8; ++w) text += words[static_cast<size_t>((i * 3 + w * 5) % 7)] + " ";
  return text;
}

std::string at_of(int64_t session, int64_t i) {
  char at[40];
  std::snprintf(at, sizeof at, "2025-%02lld-01T%02lld:%02lld:00Z", static_cast<long long>(1 + session % 12),
                static_cast<long long>(session / 12 % 24), static_cast<long long>(i % 60));
  return at;
}

// One memory file per session count, made once.
Engine& memory(int64_t sessions) {
  static std::map<int64_t, std::unique_ptr<Engine>> engines;
  auto& slot = engines[sessions];
  if (slot) return *slot;
  auto engine = Engine::open((bench_dir() / ("mem-" + std::to_string(sessions) + ".db")).string());
  if (!engine) std::abort();
  for (int64_t s = 0; s < sessions; ++s) {
    std::vector<tolva::vemora::RawTurn> turns;
    for (int64_t i = 0; i < kTurnsPerSession; ++i) {
      tolva::vemora::RawTurn t;
      t.source_ref = "s" + std::to_string(s) + "-" + std::to_string(i);
      t.channel = "chat";
      t.kind = "question";
      t.author_role = "user";
      t.session_ref = "s" + std::to_string(s);
      t.at = at_of(s, i);
      t.text = turn_text(s, i);
      turns.push_back(std::move(t));
    }
    if (!engine->ingest_batch("session", turns)) std::abort();
  }
  slot = std::make_unique<Engine>(std::move(*engine));
  return *slot;
}

void remove_pack(Engine& e) {
  auto path = digest::sidecar_path(e.conn());
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(*path + suffix, ec);
}

void BM_FullBuild(benchmark::State& state) {
  Engine& e = memory(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    remove_pack(e);
    state.ResumeTiming();
    auto report = digest::build_pack(e.conn(), kCutoff);
    if (!report) state.SkipWithError(report.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kTurnsPerSession);
}
BENCHMARK(BM_FullBuild)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_RebuildUnchanged(benchmark::State& state) {
  Engine& e = memory(state.range(0));
  remove_pack(e);
  if (!digest::build_pack(e.conn(), kCutoff)) std::abort();
  for (auto _ : state) {
    auto report = digest::build_pack(e.conn(), kCutoff);
    if (!report || report->written != 0) state.SkipWithError("a rebuild wrote a digest");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kTurnsPerSession);
}
BENCHMARK(BM_RebuildUnchanged)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The node is forgotten by nobody's mark, so each iteration re-plans its session and finds the
// same digest: the cost of the reads and the plan, which every forgetting pays.
void BM_ForgetOneNode(benchmark::State& state) {
  Engine& e = memory(state.range(0));
  remove_pack(e);
  if (!digest::build_pack(e.conn(), kCutoff)) std::abort();
  for (auto _ : state) {
    auto done = digest::on_forget_many(e.conn(), {5});
    if (!done) state.SkipWithError(done.error().c_str());
  }
}
BENCHMARK(BM_ForgetOneNode)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
  Engine& e = memory(state.range(0));
  remove_pack(e);
  if (!digest::build_pack(e.conn(), kCutoff)) std::abort();
  auto view = digest::open_view(e.conn());
  if (!view) std::abort();
  const std::vector<std::vector<std::string>> groups = {{"смета", "смет"}, {"кровля", "кровл"}, {"ремонт"}};
  for (auto _ : state) benchmark::DoNotOptimize(digest::search(*view, groups, 16));
}
BENCHMARK(BM_Search)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
