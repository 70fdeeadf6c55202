// The ACP adapter against a python agent that speaks the protocol: the client's lines byte for
// byte, session-filtered updates and their events, every rule that decides whether a permission
// request reaches the user and which option the reply picks, and the ways a turn fails.
#include <gtest/gtest.h>

#include <mutex>

#include "agent_turn.h"
#include "agents/acp_adapter.h"
#include "rpc_fake.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using providers::PermissionPrompt;
using testing::expect_all_gone;
using testing::RpcFakes;
using testing::run_turn;
using testing::send;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// Without a session the sessionId key is left out altogether, not sent as null.
json update(std::optional<std::string> session, json body) {
  json params = {{"update", std::move(body)}};
  if (session) params["sessionId"] = *session;
  return send({{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", std::move(params)}});
}

json chunk(const std::string& session, const std::string& text) {
  return update(session, {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", text}}}});
}

// initialize and session/new answered (session "s1"), session/prompt read; then `middle`; then the
// prompt answered with "готово".
json dialogue(std::vector<json> middle, json final_result = {{"text", "готово"}}) {
  // The client numbers its requests in order: initialize is 1, session/new 2, session/prompt 3.
  // That is why the closing answer below carries id 3, and `middle` runs while the prompt is still
  // unanswered.
  std::vector<json> steps = {
      {{"recv", "initialize"}},
      {{"respond", {{"protocolVersion", 1}}}},
      {{"recv", "session/new"}},
      {{"respond", {{"sessionId", "s1"}}}},
      {{"recv", "session/prompt"}},
  };
  for (json& step : middle) steps.push_back(std::move(step));
  steps.push_back(send({{"id", 3}, {"jsonrpc", "2.0"}, {"result", std::move(final_result)}}));
  return {{"runs", json::array({steps})}};
}

// Agent and client number their requests apart. While the client waits for the answer to its id 2,
// the agent sends a request that also has id 2; it is not taken for the answer but refused with
// -32601, and the real answer that follows still opens the session.
TEST(AcpAdapter, HoldsTheConversationAndStreamsTheSessionsUpdates) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  RpcFakes fakes;
  TempWorkspace ws;
  json steps = json::array({
      {{"recv", "initialize"}},
      // No session named: it counts even before session/new has been answered.
      update(std::nullopt, {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"text", "  думаю \n"}}}}),
      {{"respond", {{"protocolVersion", 1}}}},
      {{"recv", "session/new"}},
      // A request of the agent's own that happens to carry id 2 is not the session/new answer.
      send({{"id", 2}, {"jsonrpc", "2.0"}, {"method", "fs/read_text_file"}, {"params", {{"path", "/etc/hosts"}}}}),
      {{"recv_any", 1}},
      send({{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"sessionId", "s1"}, {"models", {{"currentModelId", " gemini-x "}}}}}}),
      {{"recv", "session/prompt"}},
      chunk("other", "чужое"),
      chunk("s1", "При"),
      chunk("s1", "вет "),
      update("s1", {{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"kind", "read"}, {"rawInput", {{"path", "a"}}}}),
      update("s1", {{"sessionUpdate", "tool_call"}, {"toolCallId", "c2"}, {"rawInput", "ls"}}),
      update("s1", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "in_progress"}}),
      update("s1", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"}}),
      update("s1", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c2"}, {"status", "failed"}}),
      send({{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "s1"},
           {"update", {{"sessionUpdate", "config_option_update"},
                       {"configOptions", {{{"id", "model"}, {"currentValue", "m1"}}}}}}}}}),
      {{"raw", "not json at all"}},
      send({{"id", 3}, {"jsonrpc", "2.0"}, {"result", {{"stopReason", "end_turn"}, {"text", "не нужен"}}}}),
  });
  fs::path program = fakes.add("gemini", {{"runs", json::array({steps})}});
  AcpAdapter adapter(program, {"--acp"}, ws.root());
  auto turn = run_turn(adapter, " правила ", "вопрос\n\"в кавычках\"");
  ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
  // The reply is the chunks of session "s1" joined, "При" + "вет ", with the trailing space kept.
  // The chunk of "other" is dropped, and because chunks came, the text in the final answer is not
  // used. The line that is not JSON does not end the turn.
  EXPECT_EQ(*turn.result, "Привет ");
  EXPECT_EQ(turn.pieces, (std::vector<std::string>{"При", "вет "}));
  // Thoughts are trimmed. A tool call shows its kind and its input as JSON; c2 names no kind and
  // becomes "tool". Of the updates, completed gives ok and failed gives fail, while in_progress
  // gives no event.
  EXPECT_EQ(turn.activity, (std::vector<std::string>{"thought:думаю", R"(call:read:{"path":"a"})",
                                                     R"(call:tool:"ls")", "result:ok:c1",
                                                     "result:fail:c2"}));
  // Taken from the session/new answer and trimmed; the later option update with "m1" does not
  // replace it.
  EXPECT_EQ(adapter.observed_model(), "gemini-x");

  const std::string cwd = json(ws.root().string()).dump();
  // Keys appear in alphabetical order because nlohmann::json sorts object members. The system text
  // is trimmed and wrapped in front of the question inside the one prompt text, and the refusal
  // stands third because it was sent between session/new and session/prompt.
  EXPECT_EQ(fakes.received("gemini"),
            (std::vector<std::string>{
                R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"tolva-desk","version":"0.1.0"},"protocolVersion":1}})"
                "\n",
                R"({"id":2,"jsonrpc":"2.0","method":"session/new","params":{"cwd":)" + cwd +
                    R"(,"mcpServers":[]}})" "\n",
                R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})" "\n",
                R"({"id":3,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":[{"text":"<system>\nправила\n</system>\n\nвопрос\n\"в кавычках\"","type":"text"}],"sessionId":"s1"}})"
                "\n"}));
  auto runs = fakes.runs("gemini");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"--acp"}));
  EXPECT_EQ(runs[0]["cwd"], ws.root().string());
  expect_all_gone(fakes, "gemini");
}

// A null id or null options leaves that member out, which is how the tests build a request without
// an id or without options. By default the wider allow_always comes first, so a reply naming
// "Allow_Once" shows that the choice is made by kind and not by position.
json permission(json id, std::optional<std::string> session, json call,
                json options = json::array({{{"kind", "allow_always"}, {"optionId", "allow-always"}},
                                            {{"kind", "allow_once"}, {"optionId", "Allow_Once"}},
                                            {{"kind", "reject_once"}, {"optionId", "reject"}}})) {
  json params = {{"toolCall", std::move(call)}};
  if (session) params["sessionId"] = *session;
  if (!options.is_null()) params["options"] = std::move(options);
  json request = {{"jsonrpc", "2.0"}, {"method", "session/request_permission"}, {"params", params}};
  if (!id.is_null()) request["id"] = std::move(id);
  return request;
}

json call(const std::string& id, const std::string& kind, json raw = json()) {
  json c = {{"toolCallId", id}, {"kind", kind}, {"title", "Шаг"}};
  if (!raw.is_null()) c["rawInput"] = std::move(raw);
  return c;
}

// Two bytes a character, so the limit is seen to count characters.
std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

json selected(const std::string& option) {
  return {{"outcome", {{"optionId", option}, {"outcome", "selected"}}}};
}

// The reply when no option on offer fits the decision.
const json kCancelled = {{"outcome", {{"outcome", "cancelled"}}}};

// A request reaches the handler only if it names this session, has a usable call id that is
// neither finished nor already asked about, and brings an input of at most 4096 characters; an
// execute call must not come without its input. The other requests get the reject option at once.
TEST(AcpAdapter, PutsOnlyFreshReadableRequestsOfItsSessionToTheUser) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  const json edit_input = {{"path", "x.txt"}};
  struct Case {
    const char* title;
    std::vector<json> before;  // updates sent first
    std::vector<json> requests;
    // Where `asked` is 0 the handler would say yes, so the reject in the reply must come from the
    // adapter itself.
    bool answer;               // what the handler says
    std::vector<json> replies; // the "result" of each reply
    int asked;
  };
  // Some cases turn on one detail. 4096 "я" are 8192 bytes and still pass, so characters are
  // counted. After a yes without an acceptable allow option the reply falls back to rejecting:
  // "allow_once_always" and "proceed-deny" are passed over and "no" is picked. After a deny,
  // "allow-not" fails by its name and "reject" by its kind reject_always, which leaves only
  // cancelled.
  const Case cases[] = {
      {"allowed: the once option as spelled", {}, {permission(7, "s1", call("t1", "edit", edit_input))},
       true, {selected("Allow_Once")}, 1},
      {"denied: the reject option", {}, {permission(7, "s1", call("t1", "edit", edit_input))}, false,
       {selected("reject")}, 1},
      {"another session", {}, {permission(7, "s2", call("t1", "edit", edit_input))}, true,
       {selected("reject")}, 0},
      {"no session named", {}, {permission(7, std::nullopt, call("t1", "edit", edit_input))}, true,
       {selected("reject")}, 0},
      {"blank tool call id", {}, {permission(7, "s1", call("  ", "edit", edit_input))}, true,
       {selected("reject")}, 0},
      {"tool call id of 300 bytes", {}, {permission(7, "s1", call(std::string(300, 'a'), "edit", edit_input))},
       true, {selected("reject")}, 0},
      {"execute without input", {}, {permission(7, "s1", call("t1", "execute"))}, true,
       {selected("reject")}, 0},
      {"edit without input is asked", {}, {permission(7, "s1", call("t1", "edit"))}, true,
       {selected("Allow_Once")}, 1},
      {"input of 5000 characters", {}, {permission(7, "s1", call("t1", "edit", repeated("я", 5000)))},
       true, {selected("reject")}, 0},
      {"input of exactly 4096 characters", {},
       {permission(7, "s1", call("t1", "edit", repeated("я", 4096)))}, true, {selected("Allow_Once")}, 1},
      {"allow options that grant more are never chosen", {},
       {permission(7, "s1", call("t1", "edit", edit_input),
                   json::array({{{"kind", "allow_once"}, {"optionId", "allow_once_always"}},
                                {{"kind", "allow_once"}, {"optionId", "proceed-deny"}},
                                {{"kind", "reject_once"}, {"optionId", "no"}}}))},
       true, {selected("no")}, 1},
      {"no options array", {}, {permission(7, "s1", call("t1", "edit", edit_input), json())}, true,
       {kCancelled}, 1},
      {"no qualifying reject option after a deny", {},
       {permission(7, "s1", call("t1", "edit", edit_input),
                   json::array({{{"kind", "reject_once"}, {"optionId", "allow-not"}},
                                {{"kind", "reject_always"}, {"optionId", "reject"}}}))},
       false, {kCancelled}, 1},
      {"a finished tool call", {update("s1", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t1"}, {"status", "completed"}})},
       {permission(7, "s1", call("t1", "edit", edit_input))}, true, {selected("reject")}, 0},
      {"the same tool call twice", {},
       {permission(7, "s1", call("t1", "edit", edit_input)), permission(8, "s1", call("t1", "edit", edit_input))},
       true, {selected("Allow_Once"), selected("reject")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RpcFakes fakes;
    TempWorkspace ws;
    std::vector<json> middle = c.before;
    for (const json& r : c.requests) {
      middle.push_back(send(r));
      // The agent waits for each reply before its next step, so replies come in the order of the
      // requests, and the second request for a call meets one already answered.
      middle.push_back({{"recv_any", 1}});
    }
    fs::path program = fakes.add("devin", dialogue(middle));
    AcpAdapter adapter(program, {"acp"}, ws.root());
    int asked = 0;
    bool answer = c.answer;
    adapter.set_permission_handler(std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
        [&](const PermissionPrompt&) {
          ++asked;
          return answer;
        }));
    auto turn = run_turn(adapter);
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
    EXPECT_EQ(*turn.result, "готово");
    auto lines = fakes.received_json("devin");
    // The first three lines are initialize, session/new and session/prompt; each request adds one
    // reply. This is asserted because the loop below indexes by it.
    ASSERT_EQ(lines.size(), 3 + c.replies.size());
    for (size_t i = 0; i < c.replies.size(); ++i) {
      const json& reply = lines[3 + i];
      EXPECT_EQ(reply["result"], c.replies[i]) << reply.dump();
      EXPECT_EQ(reply["id"], c.requests[i]["id"]);
      EXPECT_EQ(reply["jsonrpc"], "2.0");
    }
    EXPECT_EQ(asked, c.asked);
    expect_all_gone(fakes, "devin");
  }
}

TEST(AcpAdapter, BuildsTheUsersPromptFromTheRequestSafely) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  struct Case {
    const char* title;
    json id;
    json call;
    json params_server;  // params."serverName"
    PermissionPrompt expected;
    json reply_id;
  };
  const Case cases[] = {
      {"names, caps and hidden characters",
       "p-7",
       {{"toolCallId", "t1"}, {"toolName", "write\u202Efile"}, {"kind", std::string(70, 'k')},
        {"title", std::string(300, 'T')}, {"server", "fs"}, {"rawInput", {{"b", 1}, {"a", "\x1b[2J"}}}},
       "ignored",
       {"write[U+202E]file", std::string(64, 'k') + "…", "t1", "fs", std::string(256, 'T') + "…",
        R"({"a":"\u001b[2J","b":1})", 23, false, false},
       "p-7"},
      {"title as the tool, server of the request, blank input",
       json(),
       {{"toolCallId", "t2"}, {"title", "Прочитать"}, {"rawInput", "  "}},
       "office",
       {"Прочитать", "", "t2", "office", "Прочитать", "  ", 2, false, true},
       json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RpcFakes fakes;
    TempWorkspace ws;
    // With a null id the request has no id at all; it still reaches the handler, and the id of the
    // reply is compared with null.
    json request = permission(c.id, "s1", c.call);
    request["params"]["serverName"] = c.params_server;
    fs::path program = fakes.add("gemini", dialogue({send(request), {{"recv_any", 1}}}));
    AcpAdapter adapter(program, {"--acp"}, ws.root());
    std::vector<PermissionPrompt> prompts;
    adapter.set_permission_handler(std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
        [&](const PermissionPrompt& p) {
          prompts.push_back(p);
          // The adapter has to turn the exception into a deny: the turn still succeeds, and the
          // reply checked below is the reject option.
          throw std::runtime_error("a failing handler counts as deny");
          // Not reached, but it gives the lambda its bool result. With the throw alone the type
          // would be void, which does not fit std::function<bool(...)>.
          return true;
        }));
    auto turn = run_turn(adapter);
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
    ASSERT_EQ(prompts.size(), 1u);
    const PermissionPrompt& p = prompts[0];
    const PermissionPrompt& e = c.expected;
    EXPECT_EQ(p.tool, e.tool);
    EXPECT_EQ(p.kind, e.kind);
    EXPECT_EQ(p.call_id, e.call_id);
    EXPECT_EQ(p.server, e.server);
    EXPECT_EQ(p.title, e.title);
    EXPECT_EQ(p.input, e.input);
    EXPECT_EQ(p.input_bytes, e.input_bytes);
    EXPECT_EQ(p.input_missing, e.input_missing);
    auto lines = fakes.received_json("gemini");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3]["id"], c.reply_id);
    EXPECT_EQ(lines[3]["result"], selected("reject"));
    expect_all_gone(fakes, "gemini");
  }
}

// An error member ends the turn even on a message that answers nothing, and an empty object is
// enough; null counts as no error. `lines_read` shows how far the client got: with the blank
// session id it stops after two lines, so session/prompt is not sent.
TEST(AcpAdapter, EndsTheTurnOnTheProtocolsFailures) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  // `$i` sets the ids of each round apart, so each request is for a new tool call. The limit is
  // 1024: that many get a reply, and request 1025 ends the turn without one, which gives 3 + 1024
  // = 1027 lines.
  std::vector<json> flood = {{{"repeat", 1025},
                              {"steps", {send(permission("r$i", "s1", call("id-$i", "edit", "x"))),
                                         {{"recv_any", 1}}}}}};
  struct Case {
    const char* title;
    json scenario;
    bool ok;
    std::string expected;
    size_t lines_read;  // by the agent
  };
  const Case cases[] = {
      {"an error member that is an empty object",
       dialogue({send({{"jsonrpc", "2.0"}, {"method", "session/update"}, {"error", json::object()}})}),
       false, "ACP: ошибка ACP", 3},
      {"a failed request", dialogue({send({{"id", 3}, {"jsonrpc", "2.0"}, {"error", {{"code", 1}, {"message", "квота"}}}})}),
       false, "ACP: квота", 3},
      {"a null error member is no failure",
       dialogue({send({{"jsonrpc", "2.0"}, {"method", "session/update"}, {"error", nullptr}})}), true,
       "готово", 3},
      {"session/new without a session id",
       {{"runs", {{{{"recv", "initialize"}}, {{"respond", json::object()}}, {{"recv", "session/new"}},
                   {{"respond", {{"sessionId", " "}}}}}}}},
       false, "ACP: session/new без sessionId", 2},
      {"the answer of session/prompt when no chunk came", dialogue({}, {{"text", "done"}}), true, "done", 3},
      {"more tool calls asked about than a turn keeps", dialogue(flood), false,
       "ACP: превышен лимит toolCallId в сессии", 3 + 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RpcFakes fakes;
    TempWorkspace ws;
    fs::path program = fakes.add("gemini", c.scenario);
    AcpAdapter adapter(program, {"--acp"}, ws.root());
    adapter.set_permission_handler(std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
        [](const PermissionPrompt&) { return true; }));
    auto turn = run_turn(adapter);
    if (c.ok) {
      ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
      EXPECT_EQ(*turn.result, c.expected);
    } else {
      ASSERT_FALSE(turn.result.has_value());
      EXPECT_EQ(turn.result.error(), c.expected);
    }
    EXPECT_EQ(fakes.received("gemini").size(), c.lines_read);
    expect_all_gone(fakes, "gemini");
  }
}

TEST(AcpAdapter, SelectsOnlyOptionsThatGrantThisCallAlone) {
  const json options = json::array({
      {{"kind", "allow_once"}, {"optionId", "ALLOW-ALWAYS-x"}},
      {{"kind", "allow_once"}, {"optionId", "Allow_For_Session"}},
      {{"kind", "allow_once"}, {"optionId", "allowalways"}},
      {{"kind", "allow_once"}, {"optionId", 5}},
      {{"kind", "allow_once"}, {"optionId", "yes_once"}},
      {{"kind", "reject_once"}, {"optionId", "deny"}},
  });
  // Options are tried in order and the first that fits wins. The ids that speak of always or
  // session are passed over, whatever their case or separators, and so is the number 5, which is
  // not a string; that leaves "yes_once".
  EXPECT_EQ(select_permission_option(options, "allow_once"), "yes_once");
  // The name check depends on the kind: "deny" is accepted under reject_once, though
  // "proceed-deny" is refused as an allow option.
  EXPECT_EQ(select_permission_option(options, "reject_once"), "deny");
  EXPECT_EQ(select_permission_option(json::array({{{"kind", "allow_once"}, {"optionId", "allow-workspace"}}}),
                                     "allow_once"),
            std::nullopt);
  // An object in place of the list gives no choice, the same result as a list without a fitting
  // option.
  EXPECT_EQ(select_permission_option(json::object(), "allow_once"), std::nullopt);
}

}  // namespace
}  // namespace tolva::agents
