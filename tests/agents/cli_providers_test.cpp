// The four agent providers, each answering a turn from its fake agent found through an injected
// search list (so nothing installed on the machine is picked up).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "agents/cli_providers.h"
#include "fake_agent.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using providers::ProviderActivity;
using testing::expect_no_process_left;
using testing::FakeAgents;
using tolva::testing::ScopedEnv;

// Options under which a provider looks for its agent in one folder alone. The folder is captured
// by value because the provider keeps the options after this call has returned.
CliOptions search_only(const fs::path& dir) {
  CliOptions options;
  options.locate = [dir](std::string_view name) { return find_binary(name, BinarySearch{{dir}}); };
  return options;
}

struct Turn {
  std::vector<std::string> pieces;
  Result<std::string> result;
  std::vector<std::string> activity;
};

// Keeps just the kind of an event, with the tool's name or the outcome. The numbers follow the
// order of the variant's alternatives, so a change of that order has to be made here too.
std::string kind_of(const ProviderActivity& e) {
  switch (e.index()) {
    case 0: return "thought";
    case 1: return "call:" + std::get<providers::ToolCall>(e).name;
    case 2: return std::string("result:") + (std::get<providers::ToolResult>(e).ok ? "ok" : "fail");
    default: return "swarm";
  }
}

Turn run_turn(const providers::ModelProvider& provider, std::string_view system = "sys",
              std::string_view user = "вопрос") {
  Turn turn;
  // Shared with the callback because the sink is not removed at the end. The first test later
  // calls complete on the same provider with this sink still set, when the local variables here
  // are gone.
  auto sink = std::make_shared<std::vector<std::string>>();
  provider.set_activity_sink(std::make_shared<const std::function<void(const ProviderActivity&)>>(
      [sink](const ProviderActivity& e) { sink->push_back(kind_of(e)); }));
  turn.result = provider.complete_stream(system, user, [&](std::string_view piece) {
    turn.pieces.emplace_back(piece);
  });
  turn.activity = *sink;
  return turn;
}

TEST(CliProviders, EachAnswersATurnFromItsAgent) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  ScopedEnv agy_settings("TOLVA_AGY_SETTINGS", nullptr);
  struct Case {
    const char* program;
    // Builds the provider inside the loop, once the folder with its agent exists.
    std::function<std::unique_ptr<providers::ModelProvider>(CliOptions)> make;
    json lines;
    // The pieces in order, separators included: joined together they give the answer.
    std::vector<std::string> pieces;
    std::string answer;
    // The model the agent reports, not the one asked for: Claude is given " opus " and reports
    // claude-opus. Devin's output names none, so nothing is observed.
    std::optional<std::string> model;
    std::vector<std::string> activity;
    std::vector<std::string> argv;
    // Empty for agy, which gets the prompt as an argument; the other three read it from standard
    // input.
    std::string stdin_text;
  };
  const std::string prompt = "<system>\nsys\n</system>\n\nвопрос";
  // Codex puts a newline between two messages as a piece of its own, and a command with exit code
  // 1 is shown as a failed result. Devin's output is plain text, one piece per line. Its first
  // line is empty, and no newline follows it because the answer has no text yet; the later empty
  // line does get one on each side. So "", "first", "", "second" becomes "first\n\nsecond".
  const Case cases[] = {
      {"claude",
       [](CliOptions o) { return std::make_unique<ClaudeCliProvider>(" opus ", std::move(o)); },
       {R"({"type":"system","subtype":"init","model":"claude-opus"})",
        R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hm"},{"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls"}}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":"a.txt"}]}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"При"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"вет"}}})",
        R"({"type":"result","result":"Привет"})"},
       {"При", "вет"}, "Привет", "claude-opus", {"thought", "call:Bash", "result:ok"},
       {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--model", "opus"},
       prompt},
      {"codex", [](CliOptions o) { return std::make_unique<CodexCliProvider>("gpt-5", std::move(o)); },
       {R"({"type":"thread.started","model":"gpt-5-codex"})",
        R"({"type":"item.started","item":{"id":"c","type":"command_execution","command":"make"}})",
        R"({"type":"item.completed","item":{"id":"c","type":"command_execution","exit_code":1}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"one"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"two"}})"},
       {"one", "\n", "two"}, "one\ntwo", "gpt-5-codex", {"call:command_execution", "result:fail"},
       {"exec", "--json", "--skip-git-repo-check", "-m", "gpt-5", "-"}, prompt},
      {"agy", [](CliOptions o) { return std::make_unique<AgyCliProvider>(std::nullopt, std::move(o)); },
       {R"({"init":{"model":"gemini-x"}})",
        R"({"event":"step_update","step_update":{"step_type":"thought","text_delta":"plan"}})",
        "plain answer", R"({"event":"result","result":{"status":"OK"}})"},
       {"plain answer"}, "plain answer", "gemini-x", {"thought"},
       {"-p", prompt, "--output-format", "stream-json", "--print-timeout", "120s", "--settings",
        R"J({"permissions":{"allow":["tolvachat/*"],"deny":["mcp(*)"]}})J"},
       ""},
      {"devin", [](CliOptions o) { return std::make_unique<DevinCliProvider>(std::move(o)); },
       {"", "first", "", "second"}, {"", "first", "\n", "", "\n", "second"}, "first\n\nsecond", std::nullopt,
       {}, {"-p", "--respect-workspace-trust", "false"}, prompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // A new folder for each row, holding this one program.
    FakeAgents agents;
    agents.add(c.program, {{"lines", c.lines}});
    auto provider = c.make(search_only(agents.dir()));
    Turn turn = run_turn(*provider);
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
    EXPECT_EQ(*turn.result, c.answer);
    EXPECT_EQ(turn.pieces, c.pieces);
    EXPECT_EQ(provider->observed_model(), c.model);
    EXPECT_EQ(turn.activity, c.activity);
    json log = agents.log(c.program);
    // The agent records the arguments it was started with, so this checks what arrived rather than
    // what was built.
    EXPECT_EQ(log["argv"], json(c.argv));
    EXPECT_EQ(log["stdin"], c.stdin_text);
    EXPECT_FALSE(provider->is_echo());
    expect_no_process_left(agents, c.program);

    // complete gives the same answer without a callback.
    auto plain = provider->complete("sys", "вопрос");
    // This is a second run of the same provider and the same script, so a provider must be usable
    // for more than one turn.
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, c.answer);
  }
}

TEST(CliProviders, MissingAgentsAndFailedRuns) {
  FakeAgents agents;  // an empty search folder
  struct Case {
    std::unique_ptr<providers::ModelProvider> provider;
    std::string text;
  };
  // The folder is still empty, so the lookup fails and each provider names its own program in the
  // error. The programs are added after this loop for that reason.
  Case cases[] = {
      {std::make_unique<ClaudeCliProvider>(std::nullopt, search_only(agents.dir())),
       "Claude CLI (`claude`) не найден в PATH"},
      {std::make_unique<CodexCliProvider>(std::nullopt, search_only(agents.dir())),
       "Codex CLI (`codex`) не найден в PATH"},
      {std::make_unique<AgyCliProvider>(std::nullopt, search_only(agents.dir())),
       "Antigravity CLI (`agy`) не найден в PATH"},
      {std::make_unique<DevinCliProvider>(search_only(agents.dir())), "Devin CLI (`devin`) не найден в PATH"},
  };
  for (auto& c : cases) {
    auto result = c.provider->complete("", "q");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
  }

  // The agent gives a complete message and then exits with 2. The exit code decides: the turn
  // fails and "x" is not returned as an answer.
  fs::path codex = agents.add("codex", {{"lines", {R"({"type":"item.completed","item":{"type":"agent_message","text":"x"}})"}}, {"exit", 2}});
  CodexCliProvider provider(std::nullopt, search_only(agents.dir()));
  auto failed = provider.complete("", "q");
  ASSERT_FALSE(failed.has_value());
  // The error starts with the full path of the program that was run, and the code is written as
  // Some(2).
  EXPECT_EQ(failed.error(), codex.string() + " ошибка: код выхода Some(2)");

  // Replaces the script under the same name, and the same provider runs it. This agent reports a
  // failure and then hangs, so the turn has to end on the reported line instead of waiting for an
  // exit, and the process must be gone afterwards.
  agents.add("codex", {{"lines", {R"({"type":"turn.failed","error":{"message":"quota"}})"}}, {"hang", true}});
  auto reported = provider.complete("", "q");
  ASSERT_FALSE(reported.has_value());
  EXPECT_EQ(reported.error(), "Codex CLI: quota");
  expect_no_process_left(agents, "codex");
}

TEST(CliProviders, OnlyClaudeTakesAPermissionHandler) {
  auto handler = std::make_shared<const std::function<bool(const providers::PermissionPrompt&)>>(
      [](const providers::PermissionPrompt&) { return true; });
  FakeAgents agents;
  CodexCliProvider codex(std::nullopt, search_only(agents.dir()));
  AgyCliProvider agy(std::nullopt, search_only(agents.dir()));
  DevinCliProvider devin(search_only(agents.dir()));
  // The casts give the three pointers one common type, which the braced list needs.
  for (const providers::ModelProvider* p : {static_cast<const providers::ModelProvider*>(&codex),
                                            static_cast<const providers::ModelProvider*>(&agy),
                                            static_cast<const providers::ModelProvider*>(&devin)}) {
    // Handing over a handler is allowed for these providers, but they still report that they
    // cannot ask.
    p->set_permission_handler(handler);
    EXPECT_FALSE(p->supports_permission_prompts());
  }
  // Support depends on the kind of provider, not on a handler being set: none is installed here.
  EXPECT_TRUE(ClaudeCliProvider(std::nullopt).supports_permission_prompts());
  EXPECT_FALSE(devin.observed_model().has_value());
}

// Tells whether something listens on a loopback port by trying to connect to it.
bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The address structure holds the port and the address in network byte order.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// Follows a permission request both ways: the agent plays two hook calls, the handler decides on
// them, and the agent's log shows the answers it got. Afterwards the settings folder, the bridge's
// port and the process must be gone.
TEST(CliProviders, ClaudeAsksThroughTheBridgeForEachHookCall) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  FakeAgents agents;
  // Two requests for different tools, so that the order, the titles and the separate decisions can
  // be told apart.
  const json requests = {
      {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf /tmp/x"}}}},
      {{"tool_name", "Write"}, {"tool_input", {{"file_path", "/etc/passwd"}}}},
  };
  agents.add("claude", {{"hook_requests", requests}, {"lines", {R"({"type":"result","result":"done"})"}}});
  ClaudeCliProvider provider(std::nullopt, search_only(agents.dir()));

  std::mutex mutex;
  std::vector<std::string> asked;
  provider.set_permission_handler(std::make_shared<const std::function<bool(const providers::PermissionPrompt&)>>(
      [&](const providers::PermissionPrompt& p) {
        // The lock allows for the handler being called on a thread other than the test's.
        std::lock_guard lock(mutex);
        asked.push_back(p.kind + " " + p.title);
        // Allows Bash and refuses the rest, so a bridge that gave one fixed answer would fail the
        // test.
        return p.tool == "Bash";
      }));
  auto result = provider.complete("", "q");
  ASSERT_TRUE(result.has_value()) << result.error();
  // The refused Write does not fail the turn; the agent is told of it and goes on to its result.
  EXPECT_EQ(*result, "done");
  // The kind comes from the tool, execute for Bash and write for Write, and the title joins the
  // tool's name with the command or the file path.
  EXPECT_EQ(asked, std::vector<std::string>({"execute Bash: rm -rf /tmp/x", "write Write: /etc/passwd"}));

  json log = agents.log("claude");
  json argv = log["argv"];
  // Five fixed arguments, --permission-mode with its value and --settings with its file make 9. No
  // model was given, so there is no --model.
  ASSERT_EQ(argv.size(), 9u);
  EXPECT_EQ(argv[5], "--permission-mode");
  EXPECT_EQ(argv[6], "default");
  EXPECT_EQ(argv[7], "--settings");
  fs::path settings = argv[8].get<std::string>();
  EXPECT_FALSE(fs::exists(settings.parent_path())) << "the settings folder outlived the turn";
  // The file itself is gone by now, so its text is taken from the log, where the agent copied it
  // during the turn.
  json hooks = json::parse(log["settings"].get<std::string>());
  EXPECT_EQ(hooks["hooks"]["PreToolUse"][0]["matcher"], "Bash|Write|Edit|MultiEdit|NotebookEdit");
  json answers = log["hook_answers"];
  ASSERT_EQ(answers.size(), 2u);
  // The answers are in the order of the requests: Bash was allowed, and Write, the second, was
  // denied.
  EXPECT_EQ(json::parse(answers[0].get<std::string>())["hookSpecificOutput"]["permissionDecision"], "allow");
  EXPECT_EQ(json::parse(answers[1].get<std::string>())["hookSpecificOutput"]["permissionDecision"], "deny");

  // The bridge is gone with the turn.
  std::string command = hooks["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
  size_t at = command.find("127.0.0.1:") + 10;
  int port = std::stoi(command.substr(at));
  EXPECT_FALSE(port_open(port));
  expect_no_process_left(agents, "claude");

  // Without a handler the next turn has no permission flags.
  provider.set_permission_handler(nullptr);
  agents.add("claude", {{"lines", {R"({"type":"result","result":"plain"})"}}});
  ASSERT_TRUE(provider.complete("", "q").has_value());
  // Five arguments are the fixed list alone: neither a permission mode nor a settings file.
  EXPECT_EQ(agents.log("claude")["argv"].size(), 5u);
}

TEST(CliProviders, ClaudePermissionWaitIsNotIdle) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  FakeAgents agents;
  // One hook request comes before the result, so the agent has printed nothing while it waits for
  // the answer.
  agents.add("claude", {{"hook_requests", {{{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}}}},
                        {"lines", {R"({"type":"result","result":"ok"})"}}});
  CliOptions options = search_only(agents.dir());
  // The first limit is the idle one, 2000 ms, and the handler below holds its answer for 3000 ms.
  // If the wait counted as idle time, the turn would be stopped about a second before the answer
  // came.
  options.limits = {Millis(2000), Millis(60000), Millis(200)};
  ClaudeCliProvider provider(std::nullopt, options);
  provider.set_permission_handler(std::make_shared<const std::function<bool(const providers::PermissionPrompt&)>>(
      [](const providers::PermissionPrompt&) {
        std::this_thread::sleep_for(Millis(3000));  // the user reads the prompt, a second past the idle limit
        return true;
      }));
  auto result = provider.complete("", "q");
  // Success here means that the turn outlasted the wait and the agent could still finish.
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "ok");
}

}  // namespace
}  // namespace tolva::agents
