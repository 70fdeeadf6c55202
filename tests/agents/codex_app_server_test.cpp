// The one-turn Codex app-server adapter against a python app-server: the handshake and turn
// lines byte for byte, the answers to the agent's own requests, deltas and command output, and
// the failures of a turn.
#include <gtest/gtest.h>

#include "agent_turn.h"
#include "agents/codex_app_server.h"
#include "rpc_fake.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using testing::codex_handshake;
using testing::expect_all_gone;
using testing::note;
using testing::RpcFakes;
using testing::run_turn;
using testing::send;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;
// Builds the step in which the fake agent sends a request of its own. The id is taken as JSON
// because the agent may use a number or a string, and the adapter has to echo it with its type
// kept: 10 comes back as 10, "e-1" as "e-1".
json request(json id, const std::string& method) {
  return send({{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"method", method}, {"params", {{"threadId", "th-1"}}}});
}

// The handshake, then turn/start read.
std::vector<json> handshake(json thread_result) {
  std::vector<json> steps = codex_handshake(std::move(thread_result));
  // The script stops once turn/start is read, without answering it, so whatever a test appends
  // reaches the adapter while that request is still open.
  steps.push_back({{"recv", "turn/start"}});
  return steps;
}

TEST(CodexAppServer, HoldsTheHandshakeAndAnswersEveryRequestOfTheAgent) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  RpcFakes fakes;
  TempWorkspace ws;
  std::vector<json> steps = handshake({{"thread", {{"id", "th-1"}, {"model", "gpt-5"}}}});
  // The two item/... approvals are refused with "decline", the other two with "denied". The last
  // method is one the adapter does not serve, so it gets the JSON-RPC error -32601 instead of a
  // result.
  for (json r : {request(10, "item/commandExecution/requestApproval"), request(11, "item/fileChange/requestApproval"),
                 request("e-1", "execCommandApproval"), request(12, "applyPatchApproval"),
                 request(13, "item/tool/requestUserInput")}) {
    steps.push_back(r);
    // Reading one line after each request takes the adapter's reply before the next request goes
    // out, which keeps the order of the received lines fixed.
    steps.push_back({{"recv_any", 1}});
  }
  // Command output is trimmed for the activity ("  ls\n" gives "thought:ls") and a blank piece
  // gives none, while answer pieces stay untouched: "При" and " " join to "При ". The answer to
  // turn/start arrives only after these deltas, which must count all the same.
  for (json s : {note("item/commandExecution/outputDelta", {{"delta", "  ls\n"}}),
                 note("item/commandExecution/outputDelta", {{"delta", "   "}}),
                 note("item/agentMessage/delta", {{"delta", "При"}}),
                 note("item/agentMessage/delta", {{"delta", " "}}),
                 note("item/started", {{"item", {{"type", "reasoning"}}}}),
                 send({{"id", 3}, {"jsonrpc", "2.0"}, {"result", {{"turn", {{"id", "tu-1"}}}}}}),
                 note("turn/completed", {{"turn", {{"id", "tu-1"}}}})}) {
    steps.push_back(s);
  }
  fs::path program = fakes.add("codex", {{"runs", json::array({steps})}});
  // The model asked for, "m1", differs from the "gpt-5" the thread reports, so the check of
  // observed_model() can tell the two apart.
  CodexAppServerAdapter adapter(program, "m1", ws.root());
  // The quotes and the closing backslash test the JSON escaping of the prompt.
  auto turn = run_turn(adapter, "", "сделай \"это\"\\");
  ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
  EXPECT_EQ(*turn.result, "При ");
  EXPECT_EQ(turn.pieces, (std::vector<std::string>{"При", " "}));
  EXPECT_EQ(turn.activity, std::vector<std::string>{"thought:ls"});
  EXPECT_EQ(adapter.observed_model(), "gpt-5");
  // dump() yields the path already quoted and escaped, ready to be spliced into the raw line
  // below.
  const std::string cwd = json(ws.root().string()).dump();
  // Lines are compared as text, so key order counts: nlohmann::json sorts keys, which puts "error"
  // before "id". The adapter numbers its own requests 1 to 3; "initialized" is a notification and
  // has no id.
  EXPECT_EQ(fakes.received("codex"),
            (std::vector<std::string>{
                R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"tolva-desk","version":"0.1.0"}}})" "\n",
                R"({"jsonrpc":"2.0","method":"initialized"})" "\n",
                R"({"id":2,"jsonrpc":"2.0","method":"thread/start","params":{"cwd":)" + cwd + R"(,"model":"m1"}})" "\n",
                R"({"id":3,"jsonrpc":"2.0","method":"turn/start","params":{"input":[{"text":"сделай \"это\"\\","type":"text"}],"threadId":"th-1"}})" "\n",
                R"({"id":10,"jsonrpc":"2.0","result":{"decision":"decline"}})" "\n",
                R"({"id":11,"jsonrpc":"2.0","result":{"decision":"decline"}})" "\n",
                R"({"id":"e-1","jsonrpc":"2.0","result":{"decision":"denied"}})" "\n",
                R"({"id":12,"jsonrpc":"2.0","result":{"decision":"denied"}})" "\n",
                R"({"error":{"code":-32601,"message":"Method not found"},"id":13,"jsonrpc":"2.0"})" "\n"}));
  auto runs = fakes.runs("codex");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"app-server"}));
  EXPECT_EQ(runs[0]["cwd"], ws.root().string());
  expect_all_gone(fakes, "codex");
}

TEST(CodexAppServer, DecidesTheTurnFromWhatTheAgentSays) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  auto with = [](json thread_result, std::vector<json> tail) {
    std::vector<json> steps = handshake(std::move(thread_result));
    for (json& t : tail) steps.push_back(std::move(t));
    // json::array wraps the steps as a single element, so the scenario holds one run made of many
    // steps.
    return json{{"runs", json::array({steps})}};
  };
  const json delta = note("item/agentMessage/delta", {{"delta", "да"}});
  // With empty params there is no turn id to match, and the cases that succeed never answer
  // turn/start: the completion alone ends the turn.
  const json done = note("turn/completed", json::object());
  struct Case {
    const char* title;
    json scenario;
    bool ok;
    std::string expected;  // "{p}" stands for the program
    std::string thread_id;
  };
  // An error outweighs both the text already received and a later completion: "да" is dropped when
  // a final error follows it. Only willRetry set to true lets the turn go on; an error without
  // params counts as final. A missing message is replaced by a fixed text.
  const Case cases[] = {
      {"no thread id: the default thread", with({{"thread", json::object()}}, {delta, done}), true, "да", "default"},
      {"an error member on a notification", with({{"thread", {{"id", "t"}}}},
                                                 {send({{"jsonrpc", "2.0"}, {"method", "x"}, {"error", {{"message", "сбой"}}}}), delta, done}),
       false, "Codex app-server: сбой", "t"},
      {"an error member without a message", with({{"thread", {{"id", "t"}}}},
                                                 {send({{"id", 3}, {"jsonrpc", "2.0"}, {"error", json::object()}})}),
       false, "Codex app-server: ошибка Codex app-server", "t"},
      {"a line the Codex reader rejects", with({{"thread", {{"id", "t"}}}},
                                               {send({{"type", "turn.failed"}, {"message", "лимит"}})}),
       false, "Codex CLI: лимит", "t"},
      {"completed without any answer", with({{"thread", {{"id", "t"}}}}, {done}), false, "{p} вернул пустой ответ", "t"},
      {"an error notification after a piece",
       with({{"thread", {{"id", "t"}}}},
            {delta, note("error", {{"error", {{"message", "лимит исчерпан"}}}, {"willRetry", false}}), done}),
       false, "Codex app-server: лимит исчерпан", "t"},
      {"an error notification without a message", with({{"thread", {{"id", "t"}}}}, {delta, note("error"), done}),
       false, "Codex app-server: ошибка Codex app-server", "t"},
      {"a failed turn", with({{"thread", {{"id", "t"}}}}, {delta, note("turn/failed", {{"message", "сбой модели"}}), done}),
       false, "Codex app-server: сбой модели", "t"},
      {"an error the agent retries",
       with({{"thread", {{"id", "t"}}}}, {note("error", {{"error", {{"message", "обрыв"}}}, {"willRetry", true}}), delta, done}),
       true, "да", "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RpcFakes fakes;
    TempWorkspace ws;
    fs::path program = fakes.add("codex", c.scenario);
    CodexAppServerAdapter adapter(program, std::nullopt, ws.root());
    auto turn = run_turn(adapter);
    std::string expected = c.expected;
    // The program's path exists only once the fake is added, so the table carries a placeholder.
    if (auto at = expected.find("{p}"); at != std::string::npos) expected.replace(at, 3, program.string());
    if (c.ok) {
      ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
      EXPECT_EQ(*turn.result, expected);
    } else {
      ASSERT_FALSE(turn.result.has_value());
      EXPECT_EQ(turn.result.error(), expected);
    }
    auto lines = fakes.received_json("codex");
    ASSERT_GE(lines.size(), 4u);
    // The whole object is compared, so with no model given even a null "model" member would fail.
    EXPECT_EQ(lines[2]["params"], json({{"cwd", ws.root().string()}}));
    EXPECT_EQ(lines[3]["params"]["threadId"], c.thread_id);
    // Holds for failed turns too: an error must not leave the app-server running.
    expect_all_gone(fakes, "codex");
  }
}

}  // namespace
}  // namespace tolva::agents
