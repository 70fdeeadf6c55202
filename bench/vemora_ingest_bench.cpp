// Time per two-turn ingest batch (a user question and its answer, as a session stores a turn) in
// memories of 10 k, 100 k and 1 M nodes that hold up to 10 k markdown note series, so every batch
// matches its new nodes against all series anchors. The second argument runs the batch without
// the channel and session indexes, to show what those lookups cost without them. A second
// benchmark times opening the memory after a run of batches. The memories go to a private
// temporary folder removed at exit.
// Run: build-bench/bin/vemora_ingest_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_temp_dir.h"
#include "common/files.h"
#include "vemora/engine.h"
#include "vemora/ingest/links.h"
#include "vemora/lexicon/stems.h"

namespace {

using tolva::vemora::Engine;
using tolva::vemora::RawTurn;

namespace fs = std::filesystem;

const fs::path& bench_dir() { return bench_temp_dir("vemora-bench-ingest-"); }

std::string series_name(int64_t j) { return "notes/ka" + std::to_string(j) + "-vo.md"; }

int64_t series_count(int64_t nodes) { return std::min<int64_t>(10'000, nodes / 2); }

// Fills a fresh memory with prepared inserts in one transaction: note nodes spread over the
// series (each series anchored at its first node) and session turns in sessions of 40 nodes.
void load_fixture(Engine& engine, int64_t nodes) {
  auto& conn = engine.conn();
  if (!conn.exec("BEGIN")) std::abort();
  auto node = conn.prepare(
      "INSERT INTO nodes(uid,at_utc,recorded_at,kind,author_role,channel,session_ref,source_kind,source_ref,series,"
      "fam,dk,kernel,text,text_sha256,thash,origin_tier) "
      "VALUES(?1,?2,?2,?3,?4,?5,?6,?7,?8,?5,?9,20250301,?10,?11,?12,'',?13)");
  auto fts = conn.prepare("INSERT INTO node_fts(rowid,text) VALUES(?1,?2)");
  auto stem = conn.prepare("INSERT INTO node_fts_stem(rowid,text) VALUES(?1,?2)");
  auto anchor = conn.prepare("INSERT OR IGNORE INTO series_anchor VALUES(?1,?2,?3,?4)");
  if (!node || !fts || !stem || !anchor) std::abort();
  const int64_t series = series_count(nodes);
  const int64_t notes = std::max(series, nodes / 10);
  const std::string note_stems = "заметк проект план срок";
  const std::string turn_stems = "вопрос ответ отчёт сделал";
  for (int64_t i = 1; i <= nodes; ++i) {
    const bool is_note = i <= notes;
    std::string text = is_note ? "Заметка " + std::to_string(i) + ": план проекта и сроки"
                               : "Вопрос и ответ номер " + std::to_string(i) + " про отчёт";
    std::string ref = (is_note ? "note-" : "session-q-") + std::to_string(i);
    std::string channel = is_note ? series_name(i % series) : "core";
    std::string fam = is_note ? "notes" : "";
    std::optional<std::string> session;
    if (!is_note) session = std::string("s").append(std::to_string(i / 40));
    node->reset();
    node->bind_all(std::string("u").append(std::to_string(i)), "2025-03-01T10:00:00Z",
                   is_note ? "note" : "say",
                   is_note ? std::optional<std::string>() : std::optional<std::string>(i % 2 ? "user" : "ivra"),
                   channel, session, is_note ? "file" : "session", ref, fam, int64_t{is_note ? 0 : 1}, text,
                   std::string("h").append(std::to_string(i)), is_note || i % 2 ? "head" : "arm");
    if (!node->run()) std::abort();
    fts->reset();
    fts->bind_all(i, text);
    stem->reset();
    stem->bind_all(i, is_note ? note_stems : turn_stems);
    if (!fts->run() || !stem->run()) std::abort();
    if (is_note) {
      auto forms = tolva::vemora::ingest::series_forms(channel);
      anchor->reset();
      anchor->bind_all(channel, i, forms.base, tolva::vemora::ingest::forms_json(forms.forms));
      if (!anchor->run()) std::abort();
    }
  }
  if (!conn.exec("COMMIT")) std::abort();
}

Engine& fixture(int64_t nodes) {
  static std::map<int64_t, std::unique_ptr<Engine>> engines;
  auto& slot = engines[nodes];
  if (!slot) {
    auto path = bench_dir() / ("mem-" + std::to_string(nodes) + ".db");
    auto e = Engine::open(path.string());
    if (!e) std::abort();
    slot = std::make_unique<Engine>(std::move(*e));
    load_fixture(*slot, nodes);
  }
  return *slot;
}

// Stores the next question and its answer as one batch, as a session stores a turn.
bool ingest_next_batch(Engine& engine) {
  static int64_t turn_no = 0;
  ++turn_no;
  std::string n = std::to_string(turn_no);
  RawTurn q{.source_ref = "bench-q-" + n, .channel = "core", .kind = "question", .author_role = "user",
            .session_ref = "bench-" + std::to_string(turn_no / 20), .at = "2025-03-01T12:00:00Z",
            .text = "Как дела с отчётом по ka77 и Петром? Вопрос " + n};
  RawTurn a{.source_ref = "bench-a-" + n, .channel = "core", .kind = "say", .author_role = "ivra",
            .session_ref = q.session_ref, .parent_ref = q.source_ref, .at = "2025-03-01T12:00:05Z",
            .text = "Отчёт готов, напомню завтра. Ответ " + n};
  auto count = engine.ingest_batch("session", {q, a});
  return count && *count == 2;
}

void BM_IngestTwoTurnBatch(benchmark::State& state) {
  const int64_t nodes = state.range(0);
  const bool indexed = state.range(1) != 0;
  Engine& engine = fixture(nodes);
  if (!indexed && !engine.conn().exec("DROP INDEX idx_nodes_channel; DROP INDEX idx_nodes_session;")) std::abort();
  for (auto _ : state) {
    if (!ingest_next_batch(engine)) {
      state.SkipWithError("ingest failed");
      break;
    }
  }
  if (!indexed && !engine.conn().exec("CREATE INDEX idx_nodes_channel ON nodes(channel); "
                                      "CREATE INDEX idx_nodes_session ON nodes(session_ref);")) {
    std::abort();
  }
  state.counters["series"] = static_cast<double>(series_count(nodes));
  state.SetLabel(indexed ? "indexed" : "without channel/session indexes");
}
BENCHMARK(BM_IngestTwoTurnBatch)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    // FTS5 merges its small segments in bursts, every 64 leaf pages written, so a short run's mean
    // depends on how many bursts it happened to catch; thousands of batches average them out.
    ->MinTime(10)
    ->UseRealTime();

// Time to open a second handle on a memory after its first handle stored 16 two-turn batches: the
// open merges the small full-text segments those batches left. The batches are not timed.
void BM_OpenAfterBatches(benchmark::State& state) {
  const int64_t nodes = state.range(0);
  Engine& engine = fixture(nodes);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 16; ++i) {
      if (!ingest_next_batch(engine)) {
        state.SkipWithError("ingest failed");
        return;
      }
    }
    state.ResumeTiming();
    {
      auto second = Engine::open(engine.path());
      state.PauseTiming();  // the handle closes at the end of this block, outside the timing
      if (!second) {
        state.SkipWithError("open failed");
        state.ResumeTiming();
        return;
      }
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAfterBatches)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
