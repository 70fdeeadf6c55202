// The web view audit over the headless window, whose stand-in page answers the audit's scripts
// through the audit's meeting point: the boot wait and its limit, the resize that makes up for
// window chrome, the case verdicts, the report file and the snapshots, a case name that would
// leave the output folder, and the step command that only stores in audit mode.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/audit_report.h"
#include "app/audit_run.h"
#include "app/audit_sync.h"
#include "app/shell_state.h"
#include "common/files.h"
#include "platform/headless_window.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// The number an evaluation answers under, read back from its script.
uint64_t seq_of(const std::string& script) {
  const std::string marker = "args: { seq: ";
  // Searches from the end, so that the same words earlier in the script, in a case's own code for
  // instance, are not taken for the number. The result is 0 when the marker is absent.
  size_t at = script.rfind(marker);
  uint64_t seq = 0;
  if (at != std::string::npos) {
    const char* begin = script.data() + at + marker.size();
    std::from_chars(begin, script.data() + script.size(), seq);
  }
  return seq;
}

// A page that answers as told.
struct StandInPage {
  bool boots = true;
  double chrome = 0;  // how much of the requested height the window's chrome takes
  // The answer to the setup script. As with the checks, none means that nothing is stored and the
  // step runs into its time limit.
  std::optional<std::string> setup_answer = R"({"ok":true})";
  // The checks' answer; none: no answer at all.
  std::function<std::optional<std::string>(const std::string& script)> checks = [](const std::string&) {
    // An answer that passes: no overflow, no errors, and a custom result that does not say it
    // failed.
    return std::optional<std::string>(R"({"custom":{},"docOverflow":false,"errors":[],"containerOverflows":[],)"
                                      R"("innerWidth":800,"innerHeight":600})");
  };
};

// Plays the page's part in a run. Each script the audit sends to the window goes to answer(),
// which stores a reply in the same meeting point the audit waits on, under the number found in the
// script.
class AuditTest : public ::testing::Test {
 protected:
  AuditTest() {
    window_.set_snapshot(std::string("PNG-BYTES"));
    window_.set_script_handler([this](const std::string& script) { answer(script); });
    spec_.out_dir = ws_.path("out");
  }
  void answer(const std::string& script) {
    const uint64_t seq = seq_of(script);
    std::optional<std::string> payload;
    // Scripts are told apart by a fragment of their text, and the first match wins. One that
    // matches nothing gets no reply, so a change in the wording of the audit's scripts shows up
    // here as a timeout.
    if (script.find("booted: !!window.__tolvaBooted") != std::string::npos) {
      if (page_.boots) payload = R"({"booted":true,"bridge":true})";
    } else if (script.find("return { w: window.innerWidth, h: window.innerHeight };") != std::string::npos) {
      // Read from the window at each question, so a resize changes the next reply: 600 requested
      // with 26 of chrome gives 574, and 626 gives 600.
      auto size = window_.inner_size(kMainWindow);
      payload = json{{"w", size->width}, {"h", size->height - page_.chrome}}.dump();
    } else if (script.find("classList.add('wk-audit')") != std::string::npos) {
      payload = "true";
    } else if (script.find("containerOverflows") != std::string::npos) {
      payload = page_.checks(script);
    } else if (script.find("window.__tolvaWkErrors = [];") != std::string::npos) {
      payload = page_.setup_answer;
    }
    if (payload) sync_.store(seq, *payload);
  }
  int run() { return run_audit(window_, spec_, sync_, timing_, {}, err_); }
  json report() const {
    std::ifstream in(ws_.path("out/report.json"));
    return json::parse(in);
  }
  static AuditCase named(std::string name) {
    AuditCase one;
    one.name = std::move(name);
    one.width = 800;
    one.height = 600;
    one.wait_ms = 0;
    return one;
  }

  TempWorkspace ws_;
  HeadlessWindow window_;
  AuditSync sync_;
  StandInPage page_;
  AuditSpec spec_;
  // Short limits keep the cases that wait for a missing answer quick. The 300ms is the boot limit
  // that the first test measures.
  AuditTiming timing_{300ms, 20ms, 200ms, 200ms, 200ms, 200ms, 200ms};
  std::ostringstream err_;
};

TEST_F(AuditTest, APageThatNeverBootsEndsTheRunWithoutAReport) {
  page_.boots = false;
  spec_.cases = {named("a")};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(), 2);
  // A lower bound alone, so that a slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(err_.str(), "[wk-audit] UI did not boot in 15s\n");
  // The output folder is made before the wait for the page, so it exists, empty, even when the run
  // gives up.
  EXPECT_TRUE(fs::is_directory(ws_.path("out")));
  EXPECT_TRUE(fs::is_empty(ws_.path("out")));
}

TEST_F(AuditTest, NoCasesIsAPassingRun) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ws_.read("out/report.json"), "{\n  \"cases\": [],\n  \"ok\": true\n}\n");
}

TEST_F(AuditTest, CasesTheirVerdictsAndTheirFiles) {
  page_.checks = [](const std::string& script) -> std::optional<std::string> {
    // A case's own check code is part of the script it sends, so a marker word written there
    // chooses the answer for that case.
    if (script.find("FAIL-ME") != std::string::npos) return R"({"custom":{"ok":false},"innerWidth":800,"innerHeight":600})";
    if (script.find("THROW") != std::string::npos) return R"({"__evalError":"Error: boom"})";
    if (script.find("SILENT") != std::string::npos) return std::nullopt;
    // A custom result that is a plain number has no verdict of its own and cannot fail the case.
    return R"({"custom":7,"docOverflow":false,"errors":[],"zeta":{"b":1,"a":2},"innerWidth":800,"innerHeight":600})";
  };
  AuditCase passing = named("wide");
  AuditCase nested = named("sub/narrow");
  AuditCase failing = named("custom-fails");
  failing.checks_js = "return 'FAIL-ME';";
  AuditCase throwing = named("throws");
  throwing.checks_js = "throw new Error('THROW');";
  AuditCase silent = named("silent");
  silent.checks_js = "/* SILENT */";
  AuditCase escaping = named("../escape");
  AuditCase absolute = named(ws_.path("abs").string());
  spec_.cases = {passing, nested, failing, throwing, silent, escaping, absolute};
  // One failed case is enough for the code 2. The cases after it still run, and their failures go
  // to the report, not to the error stream.
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(err_.str(), "");

  const json cases = report()["cases"];
  ASSERT_EQ(cases.size(), 7u);
  EXPECT_EQ(report()["ok"], false);
  std::vector<bool> verdicts;
  for (const json& one : cases) verdicts.push_back(one["ok"].get<bool>());
  // The last two cases get the same passing metrics as the first two; their refused names alone
  // make them fail.
  EXPECT_EQ(verdicts, (std::vector<bool>{true, true, false, false, false, false, false}));
  EXPECT_EQ(ws_.read("out/wide.png"), "PNG-BYTES");
  EXPECT_EQ(ws_.read("out/sub/narrow.png"), "PNG-BYTES") << "a separator makes a subfolder";
  EXPECT_EQ(cases[0]["screenshot"], ws_.path("out/wide.png").string());
  EXPECT_EQ(cases[0]["screenshotError"], nullptr);
  EXPECT_EQ(cases[0]["metrics"]["custom"], 7) << "the metrics as received";
  EXPECT_EQ(cases[2]["metrics"]["custom"]["ok"], false);
  EXPECT_EQ(cases[3]["metrics"], json({{"__evalError", "Error: boom"}}));
  // When the checks give no metrics, an object with these two errors takes their place; null marks
  // the step that did not fail.
  EXPECT_EQ(cases[4]["metrics"]["setupError"], nullptr);
  EXPECT_TRUE(cases[4]["metrics"]["metricsError"].get<std::string>().ends_with(" timed out"));
  for (size_t i : {5u, 6u}) {
    EXPECT_EQ(cases[i]["screenshotError"], std::string(kBadCaseName)) << i;
  }
  EXPECT_FALSE(fs::exists(ws_.path("escape.png"))) << "nothing is written outside the output folder";
  EXPECT_FALSE(fs::exists(ws_.path("abs.png")));

  // Keys sorted in every object, two-space indent.
  const std::string text = ws_.read("out/report.json");
  // Sizes are doubles, which is why 600 is written as 600.0.
  EXPECT_NE(text.find("\n  \"cases\": [\n    {\n      \"height\": 600.0,\n      \"metrics\": {\n"), std::string::npos)
      << text.substr(0, 200);
  EXPECT_NE(text.find("\"zeta\": {\n          \"a\": 2,\n          \"b\": 1\n        }"), std::string::npos);
  // The closing brace at the start of a line singles out the report's own verdict, since those
  // inside the cases are followed by an indented brace.
  EXPECT_LT(text.find("\"cases\""), text.find("\"ok\": false\n}"));
}

TEST_F(AuditTest, SetupErrorsAndBrokenAnswers) {
  page_.setup_answer = R"({"__evalError":"ReferenceError: nope"})";
  AuditCase with_setup = named("setup");
  with_setup.setup_js = "nope();";
  spec_.cases = {with_setup};
  EXPECT_EQ(run(), 2);
  // The checks' answer would pass, but after a failed setup it is dropped and the two errors stand
  // in its place.
  EXPECT_EQ(report()["cases"][0]["metrics"], json({{"setupError", "ReferenceError: nope"}, {"metricsError", nullptr}}));
  EXPECT_TRUE(fs::exists(ws_.path("out/setup.png"))) << "a failed case still has its snapshot";

  // An error that is not a string cannot be quoted and becomes "eval error". The checks still run
  // after a failed setup, so both errors can be reported for one case.
  page_.setup_answer = R"({"__evalError":42})";
  page_.checks = [](const std::string&) { return std::optional<std::string>("{not json"); };
  EXPECT_EQ(run(), 2);
  const json metrics = report()["cases"][0]["metrics"];
  EXPECT_EQ(metrics["setupError"], "eval error");
  const std::string broken = metrics["metricsError"];
  EXPECT_TRUE(broken.starts_with("invalid JSON from step ")) << broken;
  EXPECT_TRUE(broken.ends_with(" ({not json)")) << broken;

  // Setup and checks are put back to passing answers below, which leaves the snapshot as the one
  // cause of the failure.
  window_.set_snapshot(fail(std::string("WKSnapshot error: \"gone\"")));
  page_.setup_answer = R"({"ok":true})";
  page_.checks = StandInPage{}.checks;
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(report()["cases"][0]["screenshotError"], "WKSnapshot error: \"gone\"");
  EXPECT_EQ(report()["cases"][0]["metrics"]["errors"], json::array()) << "the metrics are kept";
}

// A run that the program's end cuts short (the window closed, a termination signal) is no passing
// run: its runner still asks for exit code 2, and no report is written for the cases not run.
TEST_F(AuditTest, ARunCutShortEndsWithTheFailingCode) {
  page_.checks = [](const std::string&) { return std::optional<std::string>(); };  // the run waits on the page
  // Much longer than the sleep below, so that the run is still waiting when the runner goes away
  // and does not end by its own timeout.
  timing_.step = 10s;
  spec_.cases = {named("a"), named("b")};
  {
    // The runner wants shared ownership, but the meeting point is a member of the fixture; the
    // empty deleter keeps it from being deleted twice.
    AuditRunner runner(window_, spec_, std::shared_ptr<AuditSync>(&sync_, [](AuditSync*) {}), timing_);
    // Gives the runner time to get past the boot and into the first case.
    std::this_thread::sleep_for(200ms);
  }  // going away stops the run
  EXPECT_EQ(window_.exit_code(), 2);
  EXPECT_FALSE(fs::exists(ws_.path("out/report.json")));
}

// The window is grown once when the page is short of the requested height by more than half a
// pixel and at most 64.
TEST_F(AuditTest, WindowChromeIsMadeUpForOnce) {
  struct Case {
    double chrome;
    // The heights asked of the window, in order. With 26 of chrome the page reports 574, so 626 is
    // asked for next. 70 is beyond the limit and 0.4 below half a pixel, so the first request
    // stands; 64 is still made up for.
    std::vector<double> heights;
  } cases[] = {{26, {600, 626}}, {70, {600}}, {0.4, {600}}, {64, {600, 664}}};
  spec_.cases = {named("a")};
  for (const Case& c : cases) {
    // A new window for each case, so that its list of size requests starts empty.
    HeadlessWindow fresh;
    page_.chrome = c.chrome;
    fresh.set_snapshot(std::string("png"));
    fresh.set_script_handler([&](const std::string& script) {
      const uint64_t seq = seq_of(script);
      if (script.find("return { w: window.innerWidth, h: window.innerHeight };") != std::string::npos) {
        sync_.store(seq, json{{"w", 800}, {"h", fresh.inner_size(kMainWindow)->height - c.chrome}}.dump());
      } else if (script.find("booted: !!") != std::string::npos) {
        sync_.store(seq, R"({"booted":true})");
      } else {
        // An empty object does for the remaining scripts: it holds no setup error and, read as
        // metrics, nothing that fails a case.
        sync_.store(seq, "{}");
      }
    });
    EXPECT_EQ(run_audit(fresh, spec_, sync_, timing_, {}, err_), 0);
    std::vector<double> heights;
    for (const WindowSize& size : fresh.size_requests()) heights.push_back(size.height);
    EXPECT_EQ(heights, c.heights) << c.chrome;
  }
}

// A key that is missing does not fail a case, so {} passes. The custom result fails it by a
// boolean false under "ok" and by nothing weaker: "text" and {"ok":"no"} pass.
TEST(AuditVerdict, WhatFailsACase) {
  struct Case {
    const char* metrics;
    bool passes;
  } cases[] = {
      {R"({})", true},
      {R"({"docOverflow":false,"errors":[],"containerOverflows":[],"custom":{"ok":true}})", true},
      {R"({"custom":"text"})", true},
      {R"({"custom":{"ok":"no"}})", true},
      {R"({"docOverflow":true})", false},
      {R"({"errors":["TypeError"]})", false},
      {R"({"containerOverflows":[{"container":".tolva-bar"}]})", false},
      {R"({"custom":{"ok":false}})", false},
      {R"({"__evalError":"x"})", false},
  };
  for (const Case& c : cases) {
    CaseOutcome outcome{std::nullopt, json::parse(c.metrics), "x.png", std::nullopt};
    EXPECT_EQ(case_passes(outcome), c.passes) << c.metrics;
  }
  // Good metrics do not make up for a snapshot that could not be saved.
  CaseOutcome no_file{std::nullopt, json::object(), "x.png", std::string("disk full")};
  EXPECT_FALSE(case_passes(no_file));
  for (const char* name : {"a", "a/b", "a/./b", "..a", "a..b"}) EXPECT_TRUE(valid_case_name(name)) << name;
  // Names are judged part by part: ".." as a whole part is refused even where the path would end
  // up inside the folder, as in "a/../b", while "..a" and "a..b" are plain names. A leading slash
  // is refused too.
  for (const char* name : {"..", "../a", "a/../b", "a/..", "/a"}) EXPECT_FALSE(valid_case_name(name)) << name;
}

// The step command stores a payload only in audit mode and answers null either way.
TEST(AuditStepCommand, StoresOnlyInAuditMode) {
  ShellState state = make_shell_state(ShellStateInit{"/nonexistent/personas/vela"});
  CommandTable table;
  bind_audit_step_command(table);
  HeadlessWindow window;
  Dispatcher dispatcher(table, CommandContext{&state, &window, nullptr});
  // Returns what the callback received, so the command has to answer before dispatch returns.
  auto call = [&](uint64_t seq) {
    std::optional<Answer> answer;
    jsonio::Node args = *jsonio::parse(json{{"seq", seq}, {"payload", "{\"v\":1}"}}.dump());
    EXPECT_TRUE(dispatcher.dispatch("tolva_wkwebview_audit_step", args, [&](const Answer& a) { answer = a; }));
    return answer;
  };
  {
    ScopedEnv off("TOLVA_WKWEBVIEW_AUDIT_SPEC", nullptr);
    auto answer = call(5);
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->body, "null");
    // With the present moment as the limit, take does not wait and reports what is already stored.
    // The page was told "null" all the same, so it cannot tell that its payload was dropped.
    EXPECT_EQ(state.audit_steps->take(5, std::chrono::steady_clock::now()), std::nullopt);
  }
  ScopedEnv on("TOLVA_WKWEBVIEW_AUDIT_SPEC", "");
  ASSERT_TRUE(call(6)->ok);
  EXPECT_EQ(state.audit_steps->take(6, std::chrono::steady_clock::now()), "{\"v\":1}");
  EXPECT_EQ(state.audit_steps->take(6, std::chrono::steady_clock::now()), std::nullopt) << "taken once";
}

}  // namespace
}  // namespace tolva::shell
