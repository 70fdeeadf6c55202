// The one-shot runner against real child processes: python3 fake agents that print scripted
// lines, write standard error, exit in every way, hang, or leave a grandchild behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "agents/child_end.h"
#include "agents/cli_runner.h"
#include "fake_agent.h"
#include "support/fake_path.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using testing::expect_no_process_left;
using testing::FakeAgents;
using tolva::testing::ScopedEnv;

// Collects every line the handler saw and appends it to the answer.
struct Recorder {
  std::vector<std::string> lines;
  CliLineHandler handler() {
    return [this](std::string_view line, std::string& answer) -> Status {
      lines.emplace_back(line);
      answer.append(line);
      return ok();
    };
  }
};


std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CliRunner, TurnsTheWayTheAgentEndsIntoTheResult) {
  const std::string cyr400 = repeat("ж", 400);
  struct Case {
    const char* title;
    json scenario;
    bool ok;
    std::string expected;  // the answer, or the error after "{program} "
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing printed, exit 0", json::object(), false, "вернул пустой ответ", {}},
      {"only blanks collected", {{"lines", {"  ", ""}}}, false, "вернул пустой ответ", {"  ", ""}},
      {"exit 3, no stderr", {{"exit", 3}}, false, "ошибка: код выхода Some(3)", {}},
      {"killed by a signal", {{"signal", 9}}, false, "ошибка: код выхода None", {}},
      {"exit 1 after a full answer loses it",
       {{"lines", {"answer"}}, {"exit", 1}, {"stderr", "\n\n  boom  \n"}}, false, "ошибка: boom",
       {"answer"}},
      {"stderr cut at 400 characters, not bytes",
       {{"exit", 1}, {"stderr", "\n\n" + cyr400 + repeat("x", 600) + "\n\n"}}, false,
       "ошибка: " + cyr400, {}},
      {"stderr that is not UTF-8 is read lossily",
       {{"exit", 1}, {"stderr_hex", "62616420c3282062797465"}}, false, "ошибка: bad \xEF\xBF\xBD( byte", {}},
      {"CRLF endings and a last line without newline",
       {{"lines", {json{{"hex", "610d0a"}, {"newline", false}}, json{{"hex", "62"}, {"newline", false}}}}}, true, "ab", {"a", "b"}},
      {"the answer keeps its surrounding blanks", {{"lines", {"  hi  "}}}, true, "  hi  ", {"  hi  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeAgents agents;
    fs::path program = agents.add("agent", c.scenario);
    Recorder rec;
    auto result = run_cli_streaming(program, {}, "prompt", rec.handler());
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), program.string() + " " + c.expected);
    }
    EXPECT_EQ(rec.lines, c.lines);
    expect_no_process_left(agents, "agent");
  }
}

TEST(CliRunner, EndsEarlyOnBadOutputAndLeavesNoProcess) {
  struct Case {
    const char* title;
    json scenario;
    std::string expected;  // after "{program}" where marked with a leading space
  };
  const Case cases[] = {
      {"invalid UTF-8 line, agent keeps running",
       {{"lines", {"fine", json{{"hex", "ff41"}}}}, {"hang", true}, {"sleeper", true}},
       "чтение stdout {p}: stream did not contain valid UTF-8"},
      {"handler error on the third line while the agent goes on",
       {{"lines", {"1", "2", "stop", "4"}}, {"hang", true}, {"sleeper", true}}, "третья строка"},
      {"a line longer than the limit, however the agent ends",
       {{"lines", {"fine", json{{"hex", "61"}, {"times", kAgentLineLimit + 1}, {"newline", false}}, "4"}}},
       "чтение stdout {p}: строка вывода превысила лимит 67108864 байт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeAgents agents;
    fs::path program = agents.add("agent", c.scenario);
    std::vector<std::string> seen;
    auto handler = [&](std::string_view line, std::string& answer) -> Status {
      seen.emplace_back(line);
      if (line == "stop") return fail("третья строка");
      answer.append(line);
      return ok();
    };
    auto result = run_cli_streaming(program, {}, "", handler);
    ASSERT_FALSE(result.has_value());
    std::string expected = c.expected;
    if (auto at = expected.find("{p}"); at != std::string::npos) expected.replace(at, 3, program.string());
    EXPECT_EQ(result.error(), expected);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "4") == seen.end()) << "read past the end";
    expect_no_process_left(agents, "agent");
  }
}

TEST(CliRunner, ALineOfExactlyTheLimitIsHandedOn) {
  FakeAgents agents;
  fs::path program = agents.add("agent", {{"lines", {json{{"hex", "d0b6"}, {"times", kAgentLineLimit / 2}}}}});
  size_t longest = 0;
  auto handler = [&](std::string_view line, std::string& answer) -> Status {
    longest = std::max(longest, line.size());
    answer = "ж";
    return ok();
  };
  auto result = run_cli_streaming(program, {}, "", handler);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(longest, kAgentLineLimit);
  expect_no_process_left(agents, "agent");
}

TEST(CliRunner, FeedsStandardInputAndClosesIt) {
  FakeAgents agents;
  fs::path program = agents.add("agent", {{"lines", {"ok"}}});
  Recorder rec;
  for (std::string input : {std::string("line one\nline two"), std::string()}) {
    ASSERT_TRUE(run_cli_streaming(program, {"-x", "a b"}, input, rec.handler()).has_value());
    json log = agents.log("agent");
    EXPECT_EQ(log["stdin"], input);
    EXPECT_EQ(log["argv"], json({"-x", "a b"}));
  }
}

TEST(CliRunner, MissingProgramIsAStartError) {
  Recorder rec;
  auto result = run_cli_streaming("/nonexistent/agent", {}, "", rec.handler());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "запуск /nonexistent/agent: No such file or directory");
}

TEST(CliRunner, LimitsEndAStalledAgent) {
  struct Case {
    const char* title;
    json scenario;
    RunLimits limits;
    std::string expected;
  };
  const Case cases[] = {
      // Limits of a whole second (the most that still reads "1 с") leave a loaded machine's
      // Python time to start and write its log before the stop.
      {"silent from the start", {{"hang_before_output", true}, {"sleeper", false}},
       {Millis(1000), Millis(60000), Millis(200)}, "молчит дольше 1 с: процесс остановлен"},
      {"silent after some output, with a grandchild", {{"lines", {"partial"}}, {"hang", true}, {"sleeper", true}},
       {Millis(1000), Millis(60000), Millis(200)}, "молчит дольше 1 с: процесс остановлен"},
      {"overall limit", {{"hang_before_output", true}},
       {Millis(60000), Millis(1000), Millis(200)}, "не уложился в 1 с: процесс остановлен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeAgents agents;
    fs::path program = agents.add("agent", c.scenario);
    Recorder rec;
    RunOptions options;
    options.limits = c.limits;
    auto result = run_cli_streaming(program, {}, "", rec.handler(), options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), program.string() + " " + c.expected);
    expect_no_process_left(agents, "agent");
  }
}

TEST(CliRunner, AStopRequestEndsTheAgentAndItsGrandchild) {
  FakeAgents agents;
  fs::path program = agents.add("agent", {{"lines", {"started"}}, {"hang", true}, {"sleeper", true}});
  std::stop_source quitting;
  RunOptions options;
  options.limits = {Millis(60000), Millis(60000), Millis(200), quitting.get_token()};
  auto handler = [&quitting](std::string_view line, std::string& answer) -> Status {
    answer.append(line);
    quitting.request_stop();  // the program quits while the agent is at work
    return ok();
  };
  auto result = run_cli_streaming(program, {}, "", handler, options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), program.string() + " остановлен: программа закрывается");
  expect_no_process_left(agents, "agent");
}

// A grandchild that left the agent's group (setsid) keeps the agent's output open after the
// group has been ended; a limit or a quit must still end the turn at once, not when it exits.
// An agent that is gone has ended its turn with what it wrote, before any limit.
TEST(CliRunner, LimitsAndStopsEndTheTurnThoughAnEscapedProcessHoldsTheOutput) {
  struct Case {
    const char* title;
    json scenario;
    Millis idle;
    bool quit;
    std::string expected;  // the error after the program, or the answer when `answered`
    bool answered = false;
  };
  const Case cases[] = {
      {"idle limit, agent hanging", {{"lines", {"started"}}, {"hang", true}}, Millis(1000), false,
       "молчит дольше 1 с: процесс остановлен"},
      {"agent gone", {{"lines", {"started"}}}, Millis(20000), false, "started", true},
      {"quit", {{"lines", {"started"}}, {"hang", true}}, Millis(60000), true,
       "остановлен: программа закрывается"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeAgents agents;
    json scenario = c.scenario;
    scenario["escaped_sleeper"] = 12;
    fs::path program = agents.add("agent", scenario);
    std::stop_source quitting;
    RunOptions options;
    options.limits = {c.idle, Millis(60000), Millis(200), quitting.get_token()};
    auto handler = [&](std::string_view line, std::string& answer) -> Status {
      answer.append(line);
      if (c.quit) quitting.request_stop();
      return ok();
    };
    const auto started = std::chrono::steady_clock::now();
    auto result = run_cli_streaming(program, {}, "", handler, options);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.answered) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), program.string() + " " + c.expected);
    }
    EXPECT_LT(took, std::chrono::seconds(6)) << "the turn waited for the escaped process";
    ::kill(agents.log("agent")["escaped_pid"].get<pid_t>(), SIGKILL);
  }
}

// An agent that answered and exited may leave a process behind that holds only its standard
// error open. The turn's limits are off by then; the quit must still end the wait for that
// stream, and the answer stands.
TEST(CliRunner, TheQuitEndsTheWaitForAStandardErrorAnExitedAgentLeftOpen) {
  FakeAgents agents;
  fs::path program = agents.add("agent", {{"lines", {"answer"}}, {"stderr_sleeper", 20}});
  std::stop_source quitting;
  RunOptions options;
  options.limits = {Millis(60000), Millis(60000), Millis(200), quitting.get_token()};
  std::jthread quit([&] {
    // Once the run has reaped the agent (its watchdog stopped before that), the run waits only
    // for the agent's standard error. A reaped pid answers ESRCH; a zombie still answers.
    auto reaped = [&] {
      const json log = agents.log("agent");
      return log.contains("pid") && ::kill(log["pid"].get<pid_t>(), 0) != 0 && errno == ESRCH;
    };
    for (int i = 0; i < 1500 && !reaped(); ++i) std::this_thread::sleep_for(Millis(10));
    quitting.request_stop();
  });
  Recorder rec;
  const auto started = std::chrono::steady_clock::now();
  auto result = run_cli_streaming(program, {}, "", rec.handler(), options);
  const auto took = std::chrono::steady_clock::now() - started;
  quit.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "answer");
  EXPECT_LT(took, std::chrono::seconds(15)) << "the quit waited for the process the agent left";
  ::kill(agents.log("agent")["stderr_sleeper_pid"].get<pid_t>(), SIGKILL);
}

// Without a quit: once the agent has exited, everything it wrote to standard output and
// standard error is in the pipes, so the turn ends with the whole answer (or with the agent's own
// error text) while a process it left behind still holds one of the streams, instead of keeping
// the turn, and every later message, for as long as that process lives (or until the idle limit
// ended it and the answer with it).
TEST(CliRunner, AProcessTheAgentLeftHoldingItsOutputDoesNotKeepTheTurn) {
  struct Case {
    const char* name;
    const char* sleeper;  // the scenario member that starts the process left behind
    json script;
    std::optional<std::string> answer;  // none: the run fails with `error`
    std::string error;
  };
  // Larger than a pipe holds, so the agent exits only after the reader has taken part of it.
  const json long_line = {{"hex", "d0af"}, {"times", 100000}};
  const json unterminated = {{"hex", "d0ba"}, {"newline", false}};
  const Case cases[] = {
      {"answered", "stderr_sleeper", {{"lines", {"answer"}}}, "answer", ""},
      {"failed with its own error text", "stderr_sleeper",
       {{"lines", {"answer"}}, {"stderr", "сбой входа\n"}, {"exit", 2}}, std::nullopt, " ошибка: сбой входа"},
      {"answered holding standard output", "stdout_sleeper",
       {{"lines", {"ответ", long_line, unterminated}}}, "ответ" + repeat("Я", 100000) + "к", ""},
      {"failed holding standard output", "stdout_sleeper",
       {{"lines", {"answer"}}, {"stderr", "сбой входа\n"}, {"exit", 2}}, std::nullopt, " ошибка: сбой входа"},
  };
  for (const auto& c : cases) {
    FakeAgents agents;
    json script = c.script;
    script[c.sleeper] = 30;
    fs::path program = agents.add("agent", script);
    Recorder rec;
    auto result = run_cli_streaming(program, {}, "", rec.handler(), RunOptions{});
    const json log = agents.log("agent");
    EXPECT_FALSE(testing::live_in_session(log["pid"].get<pid_t>()).empty())
        << c.name << ": the run waited for the process the agent left";
    ::kill(log[std::string(c.sleeper) + "_pid"].get<pid_t>(), SIGKILL);
    if (c.answer) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.answer) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), program.string() + c.error) << c.name;
    }
  }
}

TEST(CliRunner, WaitingInTheHandlerIsNotIdleTime) {
  FakeAgents agents;
  fs::path program = agents.add("agent", {{"lines", {"ask", "done"}}});
  RunOptions options;
  options.limits = {Millis(1500), Millis(60000), Millis(200)};
  auto handler = [](std::string_view line, std::string& answer) -> Status {
    if (line == "ask") std::this_thread::sleep_for(Millis(2500));  // the user thinks, a second past the idle limit
    answer.append(line);
    return ok();
  };
  auto result = run_cli_streaming(program, {}, "", handler, options);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "askdone");
}

TEST(CliRunner, HandsOnOnlyTheAgentsOwnEnvironment) {
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai");
  ScopedEnv deepseek("DEEPSEEK_API_KEY", "sk-deepseek");
  ScopedEnv access("TOLVA_ACCESS_KEY", "tolva-secret");
  ScopedEnv anthropic("ANTHROPIC_API_KEY", "sk-ant");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus");
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/tmp/rt");
  ScopedEnv proxy("HTTPS_PROXY", "http://proxy.example:3128");
  ScopedEnv no_proxy("NO_PROXY", "corp.example");
  ScopedEnv lower_no_proxy("no_proxy", nullptr);
  struct Case {
    AgentKind kind;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {AgentKind::Codex, {"OPENAI_API_KEY", "PATH", "HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"},
       {"DEEPSEEK_API_KEY", "TOLVA_ACCESS_KEY", "ANTHROPIC_API_KEY"}},
      {AgentKind::Claude, {"ANTHROPIC_API_KEY", "HTTPS_PROXY"},
       {"OPENAI_API_KEY", "DEEPSEEK_API_KEY", "TOLVA_ACCESS_KEY"}},
      {AgentKind::Devin, {"PATH"}, {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY"}},
  };
  for (const auto& c : cases) {
    FakeAgents agents;
    fs::path program = agents.add("agent", {{"lines", {"ok"}}});
    Recorder rec;
    RunOptions options;
    options.agent = c.kind;
    ASSERT_TRUE(run_cli_streaming(program, {}, "", rec.handler(), options).has_value());
    json env = agents.log("agent")["env"];
    for (const auto& name : c.present) EXPECT_TRUE(env.contains(name)) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(env.contains(name)) << name;
    // A proxy is handed on, so loopback is kept out of it for the permission hook.
    EXPECT_EQ(env["NO_PROXY"], "corp.example,127.0.0.1,localhost");
    EXPECT_EQ(env["no_proxy"], "127.0.0.1,localhost");
  }
}

TEST(CliRunner, PutsRtkFirstOnTheAgentsPath) {
  testing::AgentHome home;
  FakeAgents agents;
  fs::path program = agents.add("agent", {{"lines", {"ok"}}});
  Recorder rec;
  RunOptions options;
  options.agent = AgentKind::Claude;
  ASSERT_TRUE(run_cli_streaming(program, {}, "", rec.handler(), options).has_value());
  testing::expect_claude_environment(agents.log("agent")["env"], home);
}

// The program search also looks outside PATH (~/.local/node22/bin, beside this program); an npm
// agent found there is a script started through env ("#!/usr/bin/env node") whose interpreter
// lies beside it. The interpreter here has a name no system folder holds.
TEST(CliRunner, AnAgentFoundOutsideThePathFindsTheInterpreterBesideIt) {
  tolva::testing::TempWorkspace ws;
  tolva::testing::write_script(ws.path("node22/bin/tolva-test-node"), "exec /bin/sh \"$@\"");
  const fs::path program = ws.path("node22/bin/agent");
  {
    std::ofstream script(program);
    script << "#!/usr/bin/env tolva-test-node\necho \"ответ\"\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv rtk("TOLVA_RTK", "0");
  Recorder rec;
  auto answer = run_cli_streaming(program, {}, "", rec.handler(), RunOptions{});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "ответ");
}

}  // namespace
}  // namespace tolva::agents

namespace tolva::agents {
namespace {

TEST(DaemonLines, WritesSortedCompactLinesAndNamesAFailedWrite) {
  testing::FakeAgents agents;
  fs::path program = agents.add("daemon", {{"echo_stdin_lines", 1}});
  auto child = proc::Child::spawn(proc::Command(program));
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(drain_stderr(*child).has_value());
  ASSERT_TRUE(write_json_line(*child, {{"b", 1}, {"a", {{"y", true}, {"x", nullptr}}}}).has_value());
  std::string line;
  ASSERT_TRUE(child->read_line(line).has_value());
  EXPECT_EQ(line, "{\"a\":{\"x\":null,\"y\":true},\"b\":1}\n");
  ASSERT_TRUE(child->wait().has_value());  // it has read its one line and gone
  Status late = write_json_line(*child, {{"c", 3}});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "запись в stdin демона: Broken pipe");
}

}  // namespace
}  // namespace tolva::agents
