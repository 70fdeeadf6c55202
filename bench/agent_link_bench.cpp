// The mailbox against its size. Every append reads and parses the whole file to keep ids unique,
// and every poll reads the whole inbox and the acknowledged ids, so both grow linearly with the
// box; these numbers say how large a box stays comfortable. Each append is cut back off (outside
// the timing) so the box keeps its size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent_link/mailbox.h"

namespace {

namespace fs = std::filesystem;
using tolva::agent_link::A2aBox;
using tolva::agent_link::A2aEnvelope;

A2aEnvelope envelope(int i) {
  return A2aEnvelope{1,
                     "1741503941120-" + std::to_string(i),
                     "Вела",
                     "peer",
                     "task",
                     "сводка по задаче номер " + std::to_string(i),
                     nlohmann::json{{"step", i}, {"note", "подробности для агента"}},
                     "2025-03-09T07:05:41.120+00:00"};
}

// A persona folder whose inbox holds `count` envelopes, one in ten of them acknowledged.
fs::path make_persona(int count) {
  std::string tmpl = (fs::temp_directory_path() / "agent-link-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  fs::create_directories(root / "a2a");
  std::ofstream inbox(root / "a2a/inbox.jsonl", std::ios::binary);
  std::ofstream acked(root / "a2a/acked.txt", std::ios::binary);
  for (int i = 0; i < count; ++i) {
    inbox << tolva::agent_link::write_envelope(envelope(i)) << '\n';
    if (i % 10 == 0) acked << envelope(i).id << '\n';
  }
  return root;
}

void BM_AppendToInboxOfSize(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path root = make_persona(count);
  auto box = A2aBox::open(root, false);
  const auto size = fs::file_size(box->inbox_path());
  const A2aEnvelope fresh = envelope(count);
  for (auto _ : state) {
    auto appended = box->receive_inbox(fresh);
    if (!appended || !*appended) state.SkipWithError("the append did not write");
    state.PauseTiming();
    fs::resize_file(box->inbox_path(), size);
    state.ResumeTiming();
  }
  state.counters["inbox_mb"] = static_cast<double>(size) / (1024.0 * 1024.0);
  fs::remove_all(root);
}

void BM_PollInboxOfSize(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path root = make_persona(count);
  auto box = A2aBox::open(root, false);
  size_t unread = 0;
  for (auto _ : state) {
    auto polled = box->poll_unread();
    if (!polled) state.SkipWithError(polled.error().c_str());
    unread = polled->size();
    benchmark::DoNotOptimize(polled);
  }
  state.counters["unread"] = static_cast<double>(unread);
  fs::remove_all(root);
}

BENCHMARK(BM_AppendToInboxOfSize)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollInboxOfSize)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
