// Window turns on an agent that speaks the Agent Client Protocol: a python stand-in for the Devin
// CLI on PATH asks permission for a tool, which the page grants or refuses through
// tolva_permission_reply, and reports its model for the model check.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keystore/keystore.h"
#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;
using tolva::testing::TempWorkspace;

// Answers initialize and session/new (session "s1", model MODEL), reads the prompt; when ASK, asks
// permission for an edit and answers "разрешено" or "отказано" by the option chosen, otherwise
// answers ANSWER; then reads its input to the end.
constexpr const char* kAgentScript = R"PY(#!/usr/bin/python3
import json, sys
MODEL, ASK, ANSWER = json.load(open(__file__ + ".json"))

def send(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()

def read(match):
    for line in sys.stdin:
        message = json.loads(line)
        if match(message):
            return message
    sys.exit(0)

init = read(lambda m: m.get("method") == "initialize")
send({"jsonrpc": "2.0", "id": init["id"], "result": {"protocolVersion": 1}})
new = read(lambda m: m.get("method") == "session/new")
send({"jsonrpc": "2.0", "id": new["id"], "result": {"sessionId": "s1", "models": {"currentModelId": MODEL}}})
prompt = read(lambda m: m.get("method") == "session/prompt")
text = ANSWER
if ASK:
    send({"jsonrpc": "2.0", "id": "ask-1", "method": "session/request_permission", "params": {
        "sessionId": "s1",
        "toolCall": {"toolCallId": "t1", "kind": "edit", "title": "Записать заметку",
                     "rawInput": {"path": "note.txt"}},
        "options": [{"kind": "allow_once", "optionId": "allow"}, {"kind": "reject_once", "optionId": "reject"}]}})
    reply = read(lambda m: m.get("id") == "ask-1" and "method" not in m)
    chosen = reply.get("result", {}).get("outcome", {}).get("optionId")
    text = "разрешено" if chosen == "allow" else "отказано"
send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "s1", "update": {
    "sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": text}}}})
send({"jsonrpc": "2.0", "id": prompt["id"], "result": {"stopReason": "end_turn"}})
for _ in sys.stdin:
    pass
)PY";

// A folder on PATH holding the stand-in "devin" with its settings.
class FakeDevin {
 public:
  FakeDevin(const std::string& model, bool ask, const std::string& answer) {
    const fs::path program = folder_.write("devin", kAgentScript);
    ::chmod(program.c_str(), 0755);
    folder_.write("devin.json", json::array({model, ask, answer}).dump());
  }
  const fs::path& dir() const { return folder_.root(); }

 private:
  TempWorkspace folder_;
};

class WindowTurnAgentTest : public WindowTurnTest {
 protected:
  ScopedEnv no_rtk_{"TOLVA_RTK", "0"};
  std::unique_ptr<FakeDevin> devin_;
  std::string path_;
  std::unique_ptr<ScopedEnv> path_env_;

  // The stand-in on PATH; the persona's engine chain as given.
  void use_agent(const std::string& model, bool ask, const std::string& answer, const std::string& primary,
                 const std::string& fallbacks) {
    path_env_.reset();  // the old value comes back before the new one is set
    devin_ = std::make_unique<FakeDevin>(model, ask, answer);
    const char* old = std::getenv("PATH");
    path_ = devin_->dir().string() + ":" + (old ? old : "/usr/bin:/bin");
    path_env_ = std::make_unique<ScopedEnv>("PATH", path_.c_str());
    ASSERT_TRUE(keystore::save(seeded_.root(), "vela/model-name", primary));
    ASSERT_TRUE(keystore::save(seeded_.root(), "vela/fallback-models", fallbacks));
  }
};

TEST_F(WindowTurnAgentTest, APermissionRequestRoundTripsThroughTheReplyCommand) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "denied");
    use_agent("swe-1.5", true, "", "devin-acp", "");
    start();
    EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Запиши заметку"}}, 1)));
    json request = driver_->event("permission_request");
    ASSERT_TRUE(request.is_object()) << "no permission request";
    const json& asked = request["payload"];
    EXPECT_EQ(asked["tool"], "edit");
    EXPECT_EQ(asked["title"], "Записать заметку");
    EXPECT_EQ(asked["kind"], "edit");
    EXPECT_EQ(asked["call_id"], "t1");
    EXPECT_EQ(asked["timeout_ms"], 30000);
    EXPECT_EQ(asked["input_missing"], false);
    const std::string id = asked["id"];
    EXPECT_TRUE(id.starts_with("perm-") && id.size() == 5 + 32) << id;

    EXPECT_TRUE(driver_->call("tolva_permission_reply", {{"id", id}, {"allow", allow}}, 2)["ok"].is_null());
    std::vector<json> events = events_until(*driver_, "topics");
    const std::vector<std::string> order = kinds(events);
    const long result_at = first_at(order, "permission_result");
    ASSERT_LT(result_at, long(order.size())) << json(events).dump();
    EXPECT_LT(result_at, first_at(order, "delta"));
    EXPECT_EQ(events[result_at], (json{{"t", "permission_result"}, {"id", id}, {"allowed", allow},
                                       {"reason", allow ? "allowed" : "denied"}}));
    EXPECT_EQ(answer_text(events), allow ? "разрешено" : "отказано");
    // An agent that asks permission gets no notice that it cannot.
    for (const json& e : events) EXPECT_FALSE(e.contains("techOnly")) << e.dump();
    // The request is gone once answered.
    EXPECT_EQ(driver_->call("tolva_permission_reply", {{"id", id}, {"allow", true}}, 3)["err"],
              "запрос разрешения не найден или истёк");
    driver_.reset();
  }
}

TEST_F(WindowTurnAgentTest, TheModelCheckComparesTheSelectorWithTheModelThatAnswered) {
  struct Case {
    const char* reported;
    bool mismatch;
  };
  for (const Case& c : {Case{"gpt-5-codex", true}, Case{"devin", false}}) {
    SCOPED_TRACE(c.reported);
    use_agent(c.reported, false, "Готово.", "devin-acp", "");
    start();
    EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Сделай"}}, 1)));
    std::vector<json> events = events_until(*driver_, "done");
    const std::vector<std::string> order = kinds(events);
    const long check_at = first_at(order, "model_check");
    ASSERT_LT(check_at, long(order.size())) << json(events).dump();
    EXPECT_LT(first_at(order, "delta"), check_at);
    EXPECT_EQ(events[check_at], (json{{"t", "model_check"}, {"expected", "devin-acp"}, {"actual", c.reported},
                                      {"mismatch", c.mismatch}}));
    driver_.reset();
  }
}

}  // namespace
}  // namespace tolva::shell
