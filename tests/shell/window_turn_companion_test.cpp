// Companion tasks named in a window turn's answer: the first two are delegated on a thread of
// their own after the turn, each announced as "companion_run", then "autonomy" and "quota" once
// after both; a third is dropped. The companions' turns go to the same loopback model.
#include <string>
#include <vector>

#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

std::string task_tag(const std::string& to, const std::string& task) {
  return json{{"do", "companion_task"}, {"to", to}, {"task", task}}.dump();
}

TEST_F(WindowTurnTest, AnAnswerNamingThreeCompanionTasksDelegatesTwo) {
  const std::string answer = "Поручаю. " + task_tag("analyst", "сверь итоги") + " " +
                             task_tag("secretary", "разбери почту") + " " + task_tag("backoffice", "опиши папку");
  model_.handle("POST", kCompletions, [answer](const tolva::testing::RecordedRequest& request) {
    const bool companion = request.body.find("Поручение от vela") != std::string::npos;
    return Reply::sse({delta(companion ? "Отчёт готов." : answer), sse_event("[DONE]")});
  });
  start();
  ASSERT_TRUE(started(driver_->call("tolva_say", {{"text", "Раздай поручения"}}, 1)));
  const std::vector<json> turn = events_until(*driver_, "topics");
  const std::vector<std::string> order = folded_kinds(turn);
  EXPECT_LT(first_at(order, "done"), first_at(order, "topics"));
  EXPECT_EQ(first_at(order, "companion_run"), static_cast<long>(order.size())) << "the turn does not wait for them";

  std::vector<json> after = events_until(*driver_, "quota");
  std::vector<std::string> after_kinds;
  std::vector<std::string> companions;
  for (const json& e : after) {
    if (e["t"] == "memory" || e["t"] == "topics") continue;  // the turn's own, when the runs were quick
    after_kinds.push_back(e["t"]);
    if (e["t"] == "companion_run") companions.push_back(e["run"]["companionId"]);
  }
  EXPECT_EQ(after_kinds, (std::vector<std::string>{"companion_run", "companion_run", "autonomy", "quota"}));
  EXPECT_EQ(companions, (std::vector<std::string>{"analyst", "secretary"}));
  EXPECT_EQ(after.back()["status"]["backgroundDayTokens"].get<uint64_t>() > 0, true);
  const json& status = after[after.size() - 2]["status"];
  ASSERT_EQ(status["companionRuns"].size(), 2u);
  for (const json& run : status["companionRuns"]) EXPECT_EQ(run["reportText"], "Отчёт готов.");

  driver_->finish();
  EXPECT_FALSE(fs::exists(seeded_.root() / "personas" / "backoffice")) << "the third task was dropped";
}

}  // namespace
}  // namespace tolva::shell
