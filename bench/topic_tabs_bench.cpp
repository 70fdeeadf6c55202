// The tab list of a conversation after long use: 150 open tabs over 6,000 to 60,000 filed rows
// (a year of daily turns). The list ends every turn and comes with every start and topic switch,
// so it must not grow with the conversation's length times its tabs. BM_TabList is the list as the
// program asks for it; BM_TabListWithoutTabIndex runs the same statement on the same rows with the
// per-tab index dropped, the list as it was before that index.
// Run: build-bench/bin/topic_tabs_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_temp_dir.h"
#include "common/clock.h"
#include "common/sqlite.h"
#include "topics/topics.h"

namespace {

namespace fs = std::filesystem;
namespace topics = tolva::topics;

constexpr const char* kSession = "tolva-main";
constexpr int64_t kTabs = 150;

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "topic_tabs_bench: %s\n", why.c_str());
  std::abort();
}

constexpr const char* kListStatement =
    "SELECT t.topic_no, t.title, t.updated_at, "
    "COALESCE((SELECT COUNT(*) FROM node_topics nt WHERE nt.session_ref = t.session_ref AND "
    "nt.topic_no = t.topic_no), 0) AS cnt "
    "FROM tolva_topic_tabs t WHERE t.session_ref = ?1 AND t.archived = 0 ORDER BY t.topic_no ASC";

// A memory folder with kTabs tabs and `rows` filed rows, two per turn, the turns going round the
// tabs; made once per size.
fs::path memory_with(int64_t rows) {
  const fs::path dir = bench_temp_dir("topic-tabs-bench-") / std::to_string(rows);
  if (fs::exists(dir / "memory.db")) return dir;
  fs::create_directories(dir);
  const auto& clock = tolva::system_clock();
  if (auto first = topics::list_topics(dir, kSession, 1, clock); !first) stop(first.error());
  for (int64_t t = 2; t <= kTabs; ++t) {
    if (auto made = topics::create_topic(dir, kSession, "тема " + std::to_string(t), clock); !made) stop(made.error());
  }
  auto db = topics::open_db(dir);
  if (!db) stop(db.error());
  if (auto begun = db->exec("BEGIN"); !begun) stop(begun.error());
  auto insert = db->prepare("INSERT INTO node_topics VALUES(?1, ?2, ?3, ?4, ?1)");
  if (!insert) stop(insert.error());
  for (int64_t i = 1; i <= rows; ++i) {
    insert->reset();
    insert->bind_all(i, kSession, 1 + ((i - 1) / 2) % kTabs, (i - 1) / 20 + 1);
    if (auto ran = insert->run(); !ran) stop(ran.error());
  }
  if (auto committed = db->exec("COMMIT"); !committed) stop(committed.error());
  return dir;
}

void BM_TabList(benchmark::State& state) {
  const fs::path dir = memory_with(state.range(0));
  const auto& clock = tolva::system_clock();
  for (auto _ : state) {
    auto tabs = topics::list_topics(dir, kSession, 1, clock);
    if (!tabs || tabs->size() != kTabs) std::abort();
    benchmark::DoNotOptimize(tabs);
  }
}
BENCHMARK(BM_TabList)->Arg(6'000)->Arg(60'000)->Unit(benchmark::kMillisecond);

void BM_TabListWithoutTabIndex(benchmark::State& state) {
  const fs::path dir = memory_with(state.range(0));
  const fs::path copy = dir / "without-tab-index.db";
  fs::copy_file(dir / "memory.db", copy, fs::copy_options::overwrite_existing);
  auto db = tolva::sql::Db::open(copy);
  if (!db || !db->exec("DROP INDEX idx_node_topics_tab")) std::abort();
  for (auto _ : state) {
    auto list = db->prepare(kListStatement);
    if (!list) std::abort();
    list->bind(1, std::string(kSession));
    int64_t tabs = 0;
    while (true) {
      auto row = list->step();
      if (!row) std::abort();
      if (!*row) break;
      ++tabs;
    }
    if (tabs != kTabs) std::abort();
  }
}
BENCHMARK(BM_TabListWithoutTabIndex)->Arg(6'000)->Arg(60'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
