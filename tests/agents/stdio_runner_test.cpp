// The interactive runner in dialogue with a fake agent that echoes what it is sent.
#include <gtest/gtest.h>

#include <csignal>
#include <stop_token>
#include <thread>

#include "agents/stdio_runner.h"
#include "fake_agent.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using testing::expect_no_process_left;
using testing::FakeAgents;


TEST(StdioRunner, ConductsADialogue) {
  FakeAgents agents;
  tolva::testing::TempWorkspace ws;
  fs::path program = agents.add("acp", {{"echo_stdin_lines", 2}});
  std::vector<std::string> seen;
  auto handler = [&](std::string_view line, StdinWriter& writer, std::string& answer) {
    seen.emplace_back(line);
    if (seen.size() == 1) {
      if (Status s = writer.write_json_line({{"method", "reply"}, {"id", 2}}); !s) {
        return LineOutcome::failed(s.error());
      }
      answer += "got opening;";
      return LineOutcome::next();
    }
    answer += "got reply";
    return LineOutcome::done();
  };
  auto result = run_stdio_interactive(program, {"--acp"}, ws.root(), {{"z", 1}, {"a", "б"}}, handler);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "got opening;got reply");
  EXPECT_EQ(seen, std::vector<std::string>({R"({"a":"б","z":1})", R"({"id":2,"method":"reply"})"}));
  json log = agents.log("acp");
  EXPECT_EQ(log["cwd"], ws.root().string());
  EXPECT_EQ(log["argv"], json({"--acp"}));
  expect_no_process_left(agents, "acp");
}

TEST(StdioRunner, DecidesTheResult) {
  const std::string exact(kJsonRpcLineLimit, 'a');
  const std::string over(kJsonRpcLineLimit + 1, 'b');
  // Two-byte letters: the limit falls inside a letter.
  std::string over_cyrillic;
  while (over_cyrillic.size() <= kJsonRpcLineLimit) over_cyrillic += "я";
  struct Case {
    const char* title;
    json scenario;
    bool done_on_first;  // the handler answers Done to the first line
    std::string expected;
    bool ok;
    std::vector<size_t> sizes;  // of the lines the handler saw
  };
  const Case cases[] = {
      {"a line of exactly the limit passes", {{"lines", {exact, "x"}}}, false, exact + "x", true,
       {kJsonRpcLineLimit, 1}},
      {"a longer line fails the turn", {{"lines", {over}}, {"hang", true}}, false,
       "строка JSON-RPC превысила лимит 1048576 байт", false, {}},
      {"a longer line of Russian text fails the same way", {{"lines", {over_cyrillic}}, {"hang", true}},
       false, "строка JSON-RPC превысила лимит 1048576 байт", false, {}},
      {"CR-only lines are skipped, blank lines are not",
       {{"lines", {json{{"hex", "0d0a"}, {"newline", false}}, "   "}}}, false, "{p} вернул пустой ответ",
       false, {3}},
      {"done with a blank answer", {{"lines", {"  "}}}, true, "{p} вернул пустой ответ", false, {2}},
      {"exit 2 with stderr", {{"lines", {"ok"}}, {"exit", 2}, {"stderr", "  boom \n"}}, false,
       "{p} ошибка: boom", false, {2}},
      {"exit 2 without stderr", {{"exit", 2}}, false, "{p} ошибка: код выхода Some(2)", false, {}},
      {"closed output without Done", {{"lines", {"text"}}}, false, "text", true, {4}},
      {"an invalid UTF-8 line ends a running agent",
       {{"lines", {"ok", json{{"hex", "ff0a"}, {"newline", false}}}}, {"hang", true}}, false,
       "чтение stdout {p}: stream did not contain valid UTF-8", false, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeAgents agents;
    tolva::testing::TempWorkspace ws;
    json scenario = c.scenario;
    scenario["skip_stdin"] = true;
    fs::path program = agents.add("acp", scenario);
    std::vector<size_t> sizes;
    auto handler = [&](std::string_view line, StdinWriter&, std::string& answer) {
      sizes.push_back(line.size());
      answer.append(line);
      return c.done_on_first ? LineOutcome::done() : LineOutcome::next();
    };
    auto result = run_stdio_interactive(program, {}, ws.root(), json::object(), handler);
    std::string expected = c.expected;
    if (auto at = expected.find("{p}"); at != std::string::npos) expected.replace(at, 3, program.string());
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), expected);
    }
    EXPECT_EQ(sizes, c.sizes);
    expect_no_process_left(agents, "acp");
  }
}

// An agent that writes a last line while it shuts down after the turn's end (a notification of
// its usage, say) keeps its answer; before, that write met a closed pipe and failed the agent.
TEST(StdioRunner, AnAgentThatWritesAfterTheTurnsEndKeepsItsAnswer) {
  FakeAgents agents;
  tolva::testing::TempWorkspace ws;
  fs::path program = agents.add("acp", {{"echo_stdin_lines", 1}, {"lines_after_input", {"late", "later"}}});
  auto handler = [](std::string_view, StdinWriter&, std::string& answer) {
    answer = "ответ";
    return LineOutcome::done();
  };
  auto result = run_stdio_interactive(program, {}, ws.root(), json{{"id", 1}}, handler);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "ответ");
  expect_no_process_left(agents, "acp");
}

// An agent that printed its answer and exited without Done ends the turn with that answer,
// though a process it left behind still holds its standard output (before, the turn waited for
// that process, up to the idle limit, and then lost the answer).
TEST(StdioRunner, EndsWhenTheAgentExitsThoughAProcessItLeftHoldsItsOutput) {
  FakeAgents agents;
  tolva::testing::TempWorkspace ws;
  fs::path program =
      agents.add("acp", {{"skip_stdin", true}, {"lines", {"При", "вет"}}, {"stdout_sleeper", 30}});
  auto handler = [](std::string_view line, StdinWriter&, std::string& answer) {
    answer.append(line);
    return LineOutcome::next();
  };
  RunOptions options;
  options.limits.idle = Millis(20000);
  auto result = run_stdio_interactive(program, {}, ws.root(), json::object(), handler, options);
  const json log = agents.log("acp");
  EXPECT_FALSE(testing::live_in_session(log["pid"].get<pid_t>()).empty())
      << "the turn waited for the process the agent left";
  ::kill(log["stdout_sleeper_pid"].get<pid_t>(), SIGKILL);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "Привет");
}

TEST(StdioRunner, StartsTheAgentWithItsEnvironment) {
  testing::AgentHome home;
  FakeAgents agents;
  tolva::testing::TempWorkspace ws;
  fs::path program = agents.add("acp", {{"echo_stdin_lines", 1}});
  auto handler = [](std::string_view line, StdinWriter&, std::string& answer) {
    answer += line;
    return LineOutcome::done();
  };
  RunOptions options;
  options.agent = AgentKind::Claude;
  auto result = run_stdio_interactive(program, {}, ws.root(), {{"a", 1}}, handler, options);
  ASSERT_TRUE(result.has_value()) << result.error();
  testing::expect_claude_environment(agents.log("acp")["env"], home);
  expect_no_process_left(agents, "acp");
}

// A limit or the quit that ends the agent while the handler waits (for the user, say) is what the
// turn reports, not the failed write of the reply the handler then sends to the agent that is gone.
TEST(StdioRunner, ALimitThatEndsTheAgentDuringTheHandlerIsTheTurnsError) {
  struct Case {
    const char* title;
    bool quit;  // else the whole-turn limit passes
    std::string expected;
  };
  const Case cases[] = {
      {"whole-turn limit", false, " не уложился в 3 с: процесс остановлен"},
      {"quit", true, " остановлен: программа закрывается"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeAgents agents;
    tolva::testing::TempWorkspace ws;
    fs::path program = agents.add("acp", {{"echo_stdin_lines", 1}, {"hang", true}});
    std::stop_source quitting;
    RunOptions options;
    options.limits = {Millis(60000), Millis(c.quit ? 60000 : 3000), Millis(200), quitting.get_token()};
    auto handler = [&](std::string_view, StdinWriter& writer, std::string&) {
      std::this_thread::sleep_for(Millis(500));  // the agent has logged its start
      if (c.quit) quitting.request_stop();
      std::this_thread::sleep_for(Millis(3000));  // the agent is ended meanwhile
      return LineOutcome::written(writer.write_json_line({{"id", 1}, {"result", "allow"}}));
    };
    auto result = run_stdio_interactive(program, {}, ws.root(), {{"a", 1}}, handler, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), program.string() + c.expected);
    expect_no_process_left(agents, "acp");
  }
}

// The time the handler spends (waiting for the user, say) is not idle time, but a write the agent
// does not take (it stopped reading and the pipe is full) is the agent being idle: the idle limit
// ends it.
TEST(StdioRunner, TheHandlersTimeIsNotIdleButAWriteTheAgentDoesNotTakeIs) {
  struct Case {
    const char* title;
    json scenario;
    size_t reply_bytes;
    bool ok;
    std::string expected;  // the answer, or the error after the program
  };
  const Case cases[] = {
      {"the handler waits past the idle limit", {{"echo_stdin_lines", 2}}, 10, true, "answered"},
      {"the agent stops reading", {{"skip_stdin", true}, {"lines", {"ready"}}, {"hang", true}}, 4 << 20, false,
       " молчит дольше 1 с: процесс остановлен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeAgents agents;
    tolva::testing::TempWorkspace ws;
    fs::path program = agents.add("acp", c.scenario);
    RunOptions options;
    options.limits = {Millis(1000), Millis(20000), Millis(200), {}};
    int lines = 0;
    auto handler = [&](std::string_view, StdinWriter& writer, std::string& answer) {
      if (++lines > 1) {
        answer = "answered";
        return LineOutcome::done();
      }
      std::this_thread::sleep_for(Millis(2000));
      return LineOutcome::written(writer.write_json_line({{"reply", std::string(c.reply_bytes, 'x')}}));
    };
    auto result = run_stdio_interactive(program, {}, ws.root(), {{"a", 1}}, handler, options);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), program.string() + c.expected);
    }
    expect_no_process_left(agents, "acp");
  }
}

TEST(StdioRunner, AHandlerFailureEndsARunningAgent) {
  FakeAgents agents;
  tolva::testing::TempWorkspace ws;
  fs::path program = agents.add("acp", {{"skip_stdin", true}, {"lines", {"bad"}}, {"hang", true}, {"sleeper", true}});
  auto handler = [](std::string_view, StdinWriter&, std::string&) {
    return LineOutcome::failed("протокол: неожиданный ответ");
  };
  auto result = run_stdio_interactive(program, {}, ws.root(), json::object(), handler);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "протокол: неожиданный ответ");
  expect_no_process_left(agents, "acp");
}

}  // namespace
}  // namespace tolva::agents
