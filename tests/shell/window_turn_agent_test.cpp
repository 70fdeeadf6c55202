// Window turns on an agent that speaks the Agent Client Protocol: a python stand-in for the Devin
// CLI on PATH asks permission for a tool, which the page grants or refuses through
// tolva_permission_reply, and reports its model for the model check.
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

}  // namespace
}  // namespace tolva::shell
