// memory_probe: drives the real memory engine from outside on a file of conversations and
// questions, printing one JSON line per question (its hits' refs, tags and scores, and the time it
// took) and, when questions carry evidence, a summary on standard error. With --baseline the
// answers come from a plain FTS5 table over the same turns instead, for comparison.
//
//   memory_probe run FILE [--k N] [--baseline]
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "baseline.h"
#include "common/files.h"
#include "probe_input.h"
#include "summary.h"
#include "vemora/engine.h"

namespace fs = std::filesystem;
using namespace tolva;

namespace {

constexpr size_t kDefaultK = 28;
constexpr const char* kUsage = "usage: memory_probe run FILE [--k N] [--baseline]\n";

struct Options {
  fs::path file;
  size_t k = kDefaultK;
  bool baseline = false;
};

std::optional<Options> parse_args(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "run") return std::nullopt;
  Options o;
  o.file = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--baseline") {
      o.baseline = true;
    } else if (arg == "--k" && i + 1 < argc) {
      std::string_view v = argv[++i];
      if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      o.k = std::stoul(std::string(v));
      if (o.k == 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// A private folder for the fresh memory, removed with everything in it at the end of the run.
class ScratchDir {
 public:
  static Result<ScratchDir> make() {
    std::string pattern = (fs::temp_directory_path() / "memory_probe-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return fail("временный каталог: " + errno_text(errno));
    return ScratchDir(pattern);
  }
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void print_answer(const std::string& id, const nlohmann::ordered_json& hits, double ms) {
  nlohmann::ordered_json line;
  line["id"] = id;
  line["hits"] = hits;
  line["ms"] = ms;
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

nlohmann::ordered_json hit_json(const std::string& ref, const std::vector<std::string>& tags, double score) {
  nlohmann::ordered_json h;
  h["ref"] = ref;
  h["tags"] = tags;
  h["score"] = score;
  return h;
}

Result<std::vector<probe::QueryOutcome>> run_engine(const probe::ProbeInput& input, const Options& o,
                                                    const fs::path& dir) {
  auto engine = vemora::Engine::open((dir / "memory.db").string());
  if (!engine) return fail("память: " + engine.error());
  for (const auto& session : input.sessions) {
    auto turns = probe::session_turns(session);
    if (!turns) return fail(turns.error());
    if (auto stored = engine->ingest_batch("session", *turns); !stored) {
      return fail("сессия " + session.session + ": " + stored.error());
    }
  }
  std::vector<probe::QueryOutcome> outcomes;
  for (const auto& q : input.queries) {
    vemora::RecallQuery query;
    query.text = q.text;
    query.now = q.now;
    query.limit = o.k;
    auto start = std::chrono::steady_clock::now();
    vemora::RecallPacket packet = engine->recall(query);
    double ms = ms_since(start);
    probe::QueryOutcome outcome{{}, q.evidence, ms};
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    for (const auto& h : packet.hits) {
      outcome.hit_refs.push_back(h.source_ref);
      hits.push_back(hit_json(h.source_ref, h.tags, h.score));
    }
    print_answer(q.id, hits, ms);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

Result<std::vector<probe::QueryOutcome>> run_baseline(const probe::ProbeInput& input, const Options& o,
                                                      const fs::path& dir) {
  auto baseline = probe::Baseline::create(dir / "baseline.db");
  if (!baseline) return fail("базовая таблица: " + baseline.error());
  for (const auto& session : input.sessions) {
    for (const auto& t : session.turns) {
      if (auto s = baseline->add(t.ref, t.text); !s) return fail("базовая таблица: " + s.error());
    }
  }
  std::vector<probe::QueryOutcome> outcomes;
  for (const auto& q : input.queries) {
    auto start = std::chrono::steady_clock::now();
    auto found = baseline->search(q.text, o.k);
    double ms = ms_since(start);
    if (!found) return fail("запрос " + q.id + ": " + found.error());
    probe::QueryOutcome outcome{{}, q.evidence, ms};
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    for (const auto& h : *found) {
      outcome.hit_refs.push_back(h.ref);
      hits.push_back(hit_json(h.ref, {}, h.score));
    }
    print_answer(q.id, hits, ms);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  auto text = read_file(options->file);
  if (!text) {
    std::cerr << "memory_probe: " << options->file.string() << ": " << text.error() << "\n";
    return 1;
  }
  auto input = probe::parse_probe_input(*text);
  if (!input) {
    std::cerr << "memory_probe: " << input.error() << "\n";
    return 1;
  }
  auto dir = ScratchDir::make();
  if (!dir) {
    std::cerr << "memory_probe: " << dir.error() << "\n";
    return 1;
  }
  auto outcomes = options->baseline ? run_baseline(*input, *options, dir->path()) : run_engine(*input, *options, dir->path());
  std::cout.flush();
  if (!outcomes) {
    std::cerr << "memory_probe: " << outcomes.error() << "\n";
    return 1;
  }
  auto summary = probe::summarize(*outcomes);
  if (summary.with_evidence > 0) std::cerr << probe::format_summary(summary, options->baseline ? "baseline" : "engine");
  return 0;
}
