// memory_probe: drives the real memory engine from outside on a file of conversations and
// questions, printing one JSON line per question (its hits' refs, tags and scores, and the time it
// took) and, when questions carry evidence, a summary on standard error. With --baseline the
// answers come from a plain FTS5 table over the same turns instead, for comparison. With --dump
// each line holds the packet's mode and every field of every hit and no time, so that two runs
// can be compared byte for byte. With --profile the time of each recall stage, summed over the
// questions, follows on standard error. With --pack-cutoff T the digest pack of every group of
// nodes before T is built after the ingest (its counters go to standard error), so that a run
// with VEMO_PACK=on recalls with it.
//
//   memory_probe run FILE [--k N] [--baseline | --dump] [--profile] [--pack-cutoff T]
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
#include "vemora/digest/pack_apply.h"
#include "vemora/engine.h"

namespace fs = std::filesystem;
using namespace tolva;

namespace {

constexpr size_t kDefaultK = 28;
constexpr const char* kUsage =
    "usage: memory_probe run FILE [--k N] [--baseline | --dump] [--profile] [--pack-cutoff T]\n";

struct Options {
  fs::path file;
  size_t k = kDefaultK;
  bool baseline = false;
  bool dump = false;
  bool profile = false;
  std::optional<std::string> pack_cutoff;
};

std::optional<Options> parse_args(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "run") return std::nullopt;
  Options o;
  o.file = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--baseline") {
      o.baseline = true;
    } else if (arg == "--dump") {
      o.dump = true;
    } else if (arg == "--profile") {
      o.profile = true;
    } else if (arg == "--pack-cutoff" && i + 1 < argc && *argv[i + 1] != '\0') {
      o.pack_cutoff = argv[++i];
    } else if (arg == "--k" && i + 1 < argc) {
      std::string_view v = argv[++i];
      if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      o.k = std::stoul(std::string(v));
      if (o.k == 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (o.baseline && (o.dump || o.profile || o.pack_cutoff)) return std::nullopt;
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

void print_line(const nlohmann::ordered_json& line) {
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// Every field of the hit, in the record's order.
nlohmann::ordered_json full_hit_json(const vemora::Hit& h) {
  nlohmann::ordered_json j;
  j["id"] = h.id;
  j["uid"] = h.uid;
  j["at_utc"] = h.at_utc;
  j["kind"] = h.kind;
  j["peer"] = h.peer ? nlohmann::ordered_json(*h.peer) : nlohmann::ordered_json();
  j["source_kind"] = h.source_kind;
  j["source_ref"] = h.source_ref;
  j["series"] = h.series;
  j["due_at"] = h.due_at ? nlohmann::ordered_json(*h.due_at) : nlohmann::ordered_json();
  j["author_role"] = h.author_role ? nlohmann::ordered_json(*h.author_role) : nlohmann::ordered_json();
  j["origin_tier"] = h.origin_tier;
  j["text"] = h.text;
  j["tags"] = h.tags;
  j["score"] = h.score;
  return j;
}

void print_dump(const std::string& id, const vemora::RecallPacket& packet) {
  nlohmann::ordered_json line;
  line["id"] = id;
  line["mode"] = packet.mode;
  line["hits"] = nlohmann::ordered_json::array();
  for (const auto& h : packet.hits) line["hits"].push_back(full_hit_json(h));
  print_line(line);
}

void print_answer(const std::string& id, const nlohmann::ordered_json& hits, double ms) {
  nlohmann::ordered_json line;
  line["id"] = id;
  line["hits"] = hits;
  line["ms"] = ms;
  print_line(line);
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
    TOLVA_TRY_ASSIGN(auto turns, probe::session_turns(session));
    if (auto stored = engine->ingest_batch("session", turns); !stored) {
      return fail("сессия " + session.session + ": " + stored.error());
    }
  }
  if (o.pack_cutoff) {
    auto built = vemora::digest::build_pack(engine->conn(), *o.pack_cutoff);
    if (!built) return fail("пакет сводок: " + built.error());
    std::cerr << "pack: written " << built->written << ", decay " << built->decay_written << "\n";
  }
  vemora::recall::StageTimes stage_times;
  if (o.profile) engine->use_stage_times(&stage_times);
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
    if (o.dump) {
      print_dump(q.id, packet);
    } else {
      print_answer(q.id, hits, ms);
    }
    outcomes.push_back(std::move(outcome));
  }
  engine->use_stage_times(nullptr);
  if (o.profile) std::cerr << probe::format_profile(stage_times);
  return outcomes;
}

Result<std::vector<probe::QueryOutcome>> run_baseline(const probe::ProbeInput& input, const Options& o,
                                                      const fs::path& dir) {
  auto baseline = probe::Baseline::create(dir / "baseline.db");
  if (!baseline) return fail("базовая таблица: " + baseline.error());
  if (auto s = baseline->add_sessions(input.sessions); !s) return fail("базовая таблица: " + s.error());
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
