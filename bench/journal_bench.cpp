// Append cost against journal size: appending looks only at the journal's tail, so the time per
// append should stay flat from a hundred entries to a hundred thousand. Each append includes its
// data sync, so the absolute numbers depend on the file system under TMPDIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "journal/journal.h"

namespace {

namespace fs = std::filesystem;

std::string entry_text(int i) {
  return "вопрос " + std::to_string(i) + ": как дела с отчётом?\nответ: всё идёт по плану, детали в памяти.";
}

// The body as the journal writes it: escaped, each line indented by four spaces.
std::string indented(const std::string& text) {
  std::string out;
  for (char c : tolva::journal::escape_text(text)) {
    out.push_back(c);
    if (c == '\n') out.append("    ");
  }
  return out;
}

fs::path make_journal(int entries) {
  std::string tmpl = (fs::temp_directory_path() / "journal-bench-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  fs::path path = dir / "vela.journal.yaml";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < entries; ++i) {
    out << "- at: \"2025-03-09T07:05:41Z\"\n  kind: turn\n  text: |\n    "
        << indented(entry_text(i)) << "\n  end: ok\n";
  }
  return path;
}

void BM_AppendToJournalOfSize(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  fs::path path = make_journal(entries);
  for (auto _ : state) {
    auto r = tolva::journal::append(path, "turn", entry_text(entries));
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["journal_mb"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  fs::remove_all(path.parent_path());
}

BENCHMARK(BM_AppendToJournalOfSize)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
