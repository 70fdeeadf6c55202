// The Claude stream-input adapter against a python agent that reads its whole input: one
// stream-json user message on one line, the arguments, and the answer through the CLI runner.
#include <gtest/gtest.h>

#include "agent_turn.h"
#include "agents/claude_stream_input.h"
#include "rpc_fake.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using testing::expect_all_gone;
using testing::RpcFakes;
using testing::run_turn;
using tolva::testing::ScopedEnv;

// A script for the fake agent. The argument named under cold_unless appears in none of the
// argument lists below, so the lines under cold are the ones the agent plays.
json one_shot(std::vector<std::string> lines) {
  return {{"cold_unless", "--never-given"}, {"cold", {{"lines", std::move(lines)}}}};
}

TEST(ClaudeStreamInput, SendsOneUserMessageAndAnswersThroughTheRunner) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  struct Case {
    const char* title;
    std::optional<std::string> model;
    std::string system;
    std::string user;
    std::vector<std::string> argv;
    std::string line;  // what the agent reads
  };
  const std::vector<std::string> base = {"-p", "--output-format", "stream-json", "--verbose",
                                         "--include-partial-messages"};
  // Extra arguments go after the common ones; the order matters because the whole list is
  // compared.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> out = base;
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  // The first row drops the blank system text and trims the model; the second drops the blank
  // model and wraps the system text. Line breaks inside the text are escaped as \n in the JSON,
  // which keeps the message on one line. The "\n" after each raw string is the one real newline,
  // and it ends the message.
  const Case cases[] = {
      {"a blank system text and a model in spaces", " opus ", " \n ", "скажи \"да\"\\\nи всё",
       with({"--model", "opus", "--input-format", "stream-json"}),
       R"({"message":{"content":[{"text":"скажи \"да\"\\\nи всё","type":"text"}],"role":"user"},"type":"user"})" "\n"},
      {"a blank model and a system text", "  ", "будь краток", "вопрос",
       with({"--input-format", "stream-json"}),
       R"({"message":{"content":[{"text":"<system>\nбудь краток\n</system>\n\nвопрос","type":"text"}],"role":"user"},"type":"user"})" "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // New for each row, so the input and the runs read back below belong to this row alone.
    RpcFakes fakes;
    fs::path program = fakes.add("claude", one_shot({
        R"({"type":"system","subtype":"init","model":"claude-x"})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"u1","name":"Read","input":{"path":"a"}}]}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"Да"}}})",
        R"({"type":"result","result":"Да"})"}));
    ClaudeStreamInputAdapter adapter(program, c.model);
    adapter.set_permission_handler(std::make_shared<const std::function<bool(const providers::PermissionPrompt&)>>(
        [](const providers::PermissionPrompt&) { return true; }));
    // Installing a handler does not change the answer, and the expected arguments hold no
    // permission flags either.
    EXPECT_FALSE(adapter.supports_permission_prompts());
    auto turn = run_turn(adapter, c.system, c.user);
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
    // The text comes twice, as a streamed delta and in the final result, but the answer holds it
    // once.
    EXPECT_EQ(*turn.result, "Да");
    EXPECT_EQ(turn.activity, std::vector<std::string>{R"(call:Read:{"path":"a"})"});
    EXPECT_EQ(adapter.observed_model(), "claude-x");
    EXPECT_EQ(fakes.received("claude"), std::vector<std::string>{c.line});
    auto runs = fakes.runs("claude");
    // One turn starts the agent exactly once.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"], json(c.argv));
    // The formatted message has no newline of its own, while the line the agent received has one,
    // so the newline is added when the message is sent.
    EXPECT_EQ(format_stream_input("x") + "\n", std::string(R"({"message":{"content":[{"text":"x","type":"text"}],"role":"user"},"type":"user"})") + "\n");
    expect_all_gone(fakes, "claude");
  }
}

TEST(ClaudeStreamInput, AnErrorResultFailsTheTurn) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  RpcFakes fakes;
  // The agent reports the failure in its output: is_error turns the result text into the turn's
  // error, with the CLI's name in front, and no answer is given.
  fs::path program = fakes.add("claude", one_shot({R"({"type":"result","is_error":true,"result":"нет доступа"})"}));
  ClaudeStreamInputAdapter adapter(program, std::nullopt);
  auto turn = run_turn(adapter);
  ASSERT_FALSE(turn.result.has_value());
  EXPECT_EQ(turn.result.error(), "Claude CLI: нет доступа");
  expect_all_gone(fakes, "claude");
}

}  // namespace
}  // namespace tolva::agents
