// Window turns on an agent that speaks the Agent Client Protocol: a python stand-in for the Devin
// CLI on PATH asks permission for a tool, which the page grants or refuses through
// tolva_permission_reply, and reports its model for the model check. A stand-in for the Claude
// CLI asks through its permission hook and ends its turn while the hook still waits.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fake_devin.h"
#include "keystore/keystore.h"
#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

class WindowTurnAgentTest : public WindowTurnTest {
 protected:
  ScopedEnv no_rtk_{"TOLVA_RTK", "0"};
  std::unique_ptr<FakeDevin> devin_;

  // The stand-in on PATH; the persona's engine chain as given.
  void use_agent(const std::string& model, bool ask, const std::string& answer, const std::string& primary,
                 const std::string& fallbacks) {
    devin_.reset();  // the old PATH comes back before the new one is set
    devin_ = std::make_unique<FakeDevin>(model, ask, answer);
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

// The Claude CLI run once per turn: it runs the permission hook of its settings for a Bash call
// in the background, waits for the file "go" beside it, answers and exits with the hook unanswered.
constexpr const char* kClaudeLeavingItsHook = R"(#!/usr/bin/python3
import json, os, subprocess, sys, time
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
settings = json.load(open(args[args.index("--settings") + 1]))
command = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"]
sys.stdin.read()
hook = subprocess.Popen(["sh", "-c", command], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
hook.stdin.write(json.dumps({"tool_name": "Bash", "tool_input": {"command": "rm -rf ~/notes"}}).encode())
hook.stdin.close()
for _ in range(400):
    if os.path.exists(os.path.join(here, "go")):
        break
    time.sleep(0.05)
print(json.dumps({"type": "result", "subtype": "success", "is_error": False, "result": "готово"}), flush=True)
)";

TEST_F(WindowTurnAgentTest, APromptOfAnAgentThatEndedItsTurnIsWithdrawn) {
  tolva::testing::TempWorkspace bin;
  const fs::path program = bin.write("claude", kClaudeLeavingItsHook);
  ::chmod(program.c_str(), 0755);
  const std::string path = bin.root().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ScopedEnv on_path("PATH", path.c_str());
  ScopedEnv cold("TOLVA_WARM_DAEMON", "0");
  ASSERT_TRUE(keystore::save(seeded_.root(), "vela/model-name", "claude"));
  start();

  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Убери заметки"}}, 1)));
  json request = driver_->event("permission_request");
  ASSERT_TRUE(request.is_object()) << "no permission request";
  EXPECT_EQ(request["payload"]["kind"], "execute");
  const std::string id = request["payload"]["id"];
  bin.write("go", "");
  std::vector<json> events = events_until(*driver_, "done");
  EXPECT_EQ(answer_text(events), "готово");

  // The agent is gone and its hook was refused: the user's answer finds no prompt to grant.
  EXPECT_EQ(driver_->call("tolva_permission_reply", {{"id", id}, {"allow", true}}, 2)["err"],
            "запрос разрешения не найден или истёк");
  json result;
  for (const json& e : events) {
    if (e["t"] == "permission_result") result = e;
  }
  if (result.is_null()) result = driver_->event("permission_result")["payload"];
  EXPECT_EQ(result, (json{{"t", "permission_result"}, {"id", id}, {"allowed", false}, {"reason", "disconnected"}}));
}

}  // namespace
}  // namespace tolva::shell
