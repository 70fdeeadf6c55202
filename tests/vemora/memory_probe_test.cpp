// memory_probe run from outside on the fixture set of bench/data and on small files of its own:
// one well-formed JSON answer per question, in the questions' order, for the engine and for the
// FTS5 baseline; the summary on standard error only; clear refusals of bad input. Scores are not
// checked here: the probe's point is to measure them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Runs the built memory_probe binary as a child process and judges it only by its exit code,
// standard output and standard error. Each test calls probe(), then splits the captured text with
// lines_of() and checks the lines with is_answer() or by parsing them. The expected question ids
// are read from the fixture file itself, so most checks follow the fixture when it changes. The
// tests share no mutable state: the fixture is only read, and inputs made for one test live in its
// own TempWorkspace.
const std::filesystem::path kFixture = testing::source_dir() / "bench/data/conversations_ru_en.json";

proc::RunOutput probe(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  proc::Command cmd(testing::bin_dir() / "memory_probe", std::move(args));
  // With no input attached, a probe that tried to read standard input could not leave the test
  // waiting.
  cmd.stdin_mode = proc::Stdio::Null;
  cmd.total_timeout = proc::Millis(60000);
  cmd.set_env("TMPDIR", std::filesystem::temp_directory_path().string());
  for (auto& [name, value] : env) cmd.set_env(name, value);
  auto out = proc::run(cmd);
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a failed
  // start the caller therefore continues with a default RunOutput, and its own checks run on that.
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : proc::RunOutput{};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the line break, and a final one adds no extra entry: "a\nb\n" gives two lines
  // and empty text gives none. A blank line in the middle is kept as an empty string, so it counts
  // against the expected number of answers.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// True when the line is a JSON object shaped like one answer of the probe.
bool is_answer(const std::string& line) {
  // ordered_json keeps the keys as written, which lets the iterator walk below check their order;
  // plain json would sort them. With exceptions turned off, bad text yields a discarded value
  // instead of throwing.
  ordered_json v = ordered_json::parse(line, nullptr, false);
  // The size check must come first: exactly three members means the two later increments of the
  // iterator stay inside the object.
  if (v.is_discarded() || !v.is_object() || v.size() != 3) return false;
  auto it = v.begin();
  if (it.key() != "id" || !it->is_string()) return false;
  if ((++it).key() != "hits" || !it->is_array()) return false;
  for (const auto& h : *it) {
    // The same guard for a hit. {"ref":"A:1","tags":[],"score":0.5} passes, while a fourth key or
    // another key order fails.
    if (!h.is_object() || h.size() != 3) return false;
    auto f = h.begin();
    if (f.key() != "ref" || !f->is_string()) return false;
    if ((++f).key() != "tags" || !f->is_array()) return false;
    for (const auto& t : *f) {
      if (!t.is_string()) return false;
    }
    if ((++f).key() != "score" || !f->is_number()) return false;
  }
  return (++it).key() == "ms" && it->is_number() && it->get<double>() >= 0.0;
}

// Returns the ids in file order, which is the order the answers must follow. An unreadable file
// records a failure and gives an empty list.
std::vector<std::string> fixture_query_ids() {
  auto text = read_file(kFixture);
  EXPECT_TRUE(text);
  std::vector<std::string> ids;
  if (!text) return ids;
  json v = json::parse(*text, nullptr, false);
  for (const auto& q : v["queries"]) ids.push_back(q["id"].get<std::string>());
  return ids;
}

TEST(MemoryProbe, AnswersEveryFixtureQuestionInOrderOnBothRoads) {
  const auto ids = fixture_query_ids();
  // Without this floor, an empty fixture and an empty output would agree and the loop below would
  // check nothing.
  ASSERT_GE(ids.size(), 10u);
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline" : "engine");
    std::vector<std::string> args{"run", kFixture.string(), "--k", "5"};
    if (baseline) args.push_back("--baseline");
    auto out = probe(args);
    ASSERT_TRUE(out.status.success()) << out.status.describe() << "\n" << out.stderr_text;
    auto lines = lines_of(out.stdout_text);
    // Must stop the test on a mismatch, because the loop indexes ids by line number.
    ASSERT_EQ(lines.size(), ids.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // Fatal on purpose: the parse on the next line throws on malformed text.
      ASSERT_TRUE(is_answer(lines[i])) << lines[i];
      json v = json::parse(lines[i]);
      EXPECT_EQ(v["id"], ids[i]);
      EXPECT_LE(v["hits"].size(), 5u + 2u);  // the ranked road may add two late hits beyond k
    }
    // The summary names its road and every cut-off; none of its lines looks like an answer.
    const std::string road = baseline ? "(baseline)" : "(engine)";
    EXPECT_NE(out.stderr_text.find("memory_probe summary " + road), std::string::npos) << out.stderr_text;
    // The space after each number matters: without it "k=1" would also be found inside "k=10".
    for (const char* cut : {"k=1 ", "k=5 ", "k=10 ", "k=28 ", "mean", "p95"}) {
      EXPECT_NE(out.stderr_text.find(cut), std::string::npos) << cut;
    }
    for (const auto& line : lines_of(out.stderr_text)) EXPECT_FALSE(is_answer(line)) << line;
  }
}

TEST(MemoryProbe, ProfileSumsTheStagesAndDumpCarriesEveryField) {
  auto out = probe({"run", kFixture.string(), "--k", "5", "--dump", "--profile"});
  ASSERT_TRUE(out.status.success()) << out.stderr_text;
  const auto ids = fixture_query_ids();
  EXPECT_NE(out.stderr_text.find("memory_probe profile: " + std::to_string(ids.size()) + " recalls"),
            std::string::npos)
      << out.stderr_text;
  for (const char* stage : {"lanes", "pool", "ranking", "admission", "selection", "output", "recent"}) {
    EXPECT_NE(out.stderr_text.find(std::string("  ") + stage + " "), std::string::npos) << stage;
  }
  auto lines = lines_of(out.stdout_text);
  ASSERT_EQ(lines.size(), ids.size());
  // The order of the hit's fields is compared below, so the parser must preserve it.
  ordered_json first = ordered_json::parse(lines[0]);
  ASSERT_EQ(first["id"], ids[0]);
  EXPECT_EQ(first["mode"], "past");
  // Guards the access to hits[0], since an empty array has no first hit to inspect.
  ASSERT_FALSE(first["hits"].empty());
  std::vector<std::string> fields;
  for (const auto& [key, value] : first["hits"][0].items()) fields.push_back(key);
  // An exact comparison: adding, dropping, renaming or moving a dumped field fails here. These
  // hits have fourteen fields, so is_answer(), which wants three, does not apply to dump output.
  EXPECT_EQ(fields, (std::vector<std::string>{"id", "uid", "at_utc", "kind", "peer", "source_kind", "source_ref",
                                              "series", "due_at", "author_role", "origin_tier", "text", "tags",
                                              "score"}));
  EXPECT_EQ(first.find("ms"), first.end());  // no time: two runs compare byte for byte
}

TEST(MemoryProbe, PackCutoffBuildsThePackThatRecallReadsWithThePackOn) {
  // Every fixture session lies before 2024: one digest per session.
  auto out = probe({"run", kFixture.string(), "--k", "5", "--dump", "--pack-cutoff", "2024-01-01"});
  ASSERT_TRUE(out.status.success()) << out.stderr_text;
  // The count is fixed at 8, unlike the ids taken from the fixture, so adding or removing a
  // fixture session means changing it here.
  EXPECT_NE(out.stderr_text.find("pack: written 8, decay "), std::string::npos) << out.stderr_text;
  EXPECT_EQ(out.stdout_text.find("\"digest\""), std::string::npos);  // VEMO_PACK is off

  // The arguments are the same as in the first run and only the variable differs, so the digests
  // that appear can be put down to it.
  auto on = probe({"run", kFixture.string(), "--k", "5", "--dump", "--pack-cutoff", "2024-01-01"}, {{"VEMO_PACK", "on"}});
  ASSERT_TRUE(on.status.success()) << on.stderr_text;
  EXPECT_NE(on.stdout_text.find("\"digest\""), std::string::npos);
  EXPECT_NE(on.stdout_text.find("[выжимка "), std::string::npos);
}

TEST(MemoryProbe, BaselineFindsTheTurnThatSharesTheQuestionsWords) {
  testing::TempWorkspace ws;
  // The first question carries OR, NOT and an unbalanced quote, which would be syntax in a raw
  // FTS5 query. The second is only spaces.
  auto file = ws.write("in.json", R"({"sessions":[{"session":"s1","time":"2023-05-08T13:56:00Z","turns":[
      {"ref":"A:1","role":"user","text":"The \"quoted\" violin lesson is on Friday"},
      {"ref":"A:2","role":"assistant","text":"Noted the lesson"}]}],
    "queries":[{"id":"a","text":"violin OR NOT \"lesson"},{"id":"b","text":"   "}]})");
  auto out = probe({"run", file.string(), "--baseline"});
  ASSERT_TRUE(out.status.success()) << out.stderr_text;
  auto lines = lines_of(out.stdout_text);
  // The blank question still gets its own line, with an empty hits array, so answers and questions
  // stay paired.
  ASSERT_EQ(lines.size(), 2u);
  json a = json::parse(lines[0]);
  // Query operators in the question are plain words; A:1 holds two of them, A:2 one.
  ASSERT_EQ(a["hits"].size(), 2u);
  EXPECT_EQ(a["hits"][0]["ref"], "A:1");
  EXPECT_EQ(json::parse(lines[1])["hits"].size(), 0u);
  // No query carries evidence: no summary.
  EXPECT_EQ(out.stderr_text, "");
}

TEST(MemoryProbe, RefusesBadArgumentsAndBadFiles) {
  testing::TempWorkspace ws;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Each broken file has a single defect, so the path in the message can point to one place only.
  auto bad_role = ws.write("role.json", R"({"sessions":[{"session":"s","time":"2023-05-08T13:56:00Z",
      "turns":[{"ref":"x","role":"robot","text":"t"}]}],"queries":[]})");
  auto bad_time = ws.write("time.json", R"({"sessions":[{"session":"s","time":"вчера","turns":[]}],"queries":[]})");
  auto not_json = ws.write("broken.json", "{\"sessions\": [");
  // Code 2 goes with a usage message for bad arguments, and code 1 with a message about the input
  // file. --dump, --profile and --pack-cutoff are each refused together with --baseline.
  const Case cases[] = {
      {{}, 2, "usage: memory_probe run FILE"},
      {{"run"}, 2, "usage:"},
      {{"run", kFixture.string(), "--k", "0"}, 2, "usage:"},
      {{"run", kFixture.string(), "--k", "-3"}, 2, "usage:"},
      {{"run", kFixture.string(), "--fast"}, 2, "usage:"},
      {{"run", kFixture.string(), "--baseline", "--dump"}, 2, "usage:"},
      {{"run", kFixture.string(), "--baseline", "--profile"}, 2, "usage:"},
      {{"run", kFixture.string(), "--pack-cutoff"}, 2, "usage:"},
      {{"run", kFixture.string(), "--pack-cutoff", ""}, 2, "usage:"},
      {{"run", kFixture.string(), "--baseline", "--pack-cutoff", "2024"}, 2, "usage:"},
      {{"run", ws.path("missing.json").string()}, 1, "missing.json"},
      {{"run", bad_role.string()}, 1, "$.sessions[0].turns[0].role"},
      {{"run", bad_time.string()}, 1, "$.sessions[0].time"},
      {{"run", not_json.string()}, 1, "не JSON"},
  };
  // The checks do not stop the loop, so one failing case does not hide the later ones.
  for (const auto& c : cases) {
    auto out = probe(c.args);
    EXPECT_EQ(out.status.code, c.code) << c.message;
    EXPECT_NE(out.stderr_text.find(c.message), std::string::npos) << out.stderr_text;
    // A refusal must leave standard output empty, so a reader of the answers never receives a
    // partial set.
    EXPECT_EQ(out.stdout_text, "");
  }
}

}  // namespace
}  // namespace tolva
