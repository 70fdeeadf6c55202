// Office actions after a window turn: an action the model's tool server proposed while it
// answered is announced once, as "office_pending", before "done"; one that already waited
// before the turn is not announced again.
#include <string>
#include <vector>

#include "common/process.h"
#include "office/office_pending.h"
#include "support/paths.h"
#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

// One tool call as an agent's tool server makes it: tolva-office-tools in one-shot mode on the
// persona's folder.
void propose_through_tool_server(const fs::path& persona, const fs::path& target) {
  proc::Command command(tolva::testing::bin_dir() / "tolva-office-tools",
                        {"--persona-dir", persona.string(), "--call", "office_write_docx", "--args",
                         json{{"path", target.string()}, {"markdown", "# Письмо"}}.dump()});
  command.total_timeout = std::chrono::seconds(60);
  auto out = proc::run(command);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success()) << out->stderr_text;
}

TEST_F(WindowTurnTest, AnActionProposedDuringTheTurnIsAnnouncedOnceBeforeDone) {
  tolva::testing::TempWorkspace files;
  const fs::path persona = seeded_.persona();
  auto waiting = office::create_office_pending(persona, office::OfficePendingKind::write_docx,
                                               files.path("old.docx").string(), "старая заявка", {{"markdown", ""}});
  ASSERT_TRUE(waiting) << waiting.error();
  const fs::path target = files.path("letter.docx");
  model_.handle("POST", kCompletions, [persona, target](const tolva::testing::RecordedRequest&) {
    propose_through_tool_server(persona, target);
    return Reply::sse({delta("Заявка на документ готова."), sse_event("[DONE]")});
  });
  start();
  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Подготовь письмо"}}, 1)));
  const std::vector<json> events = events_until(*driver_, "done");
  std::vector<json> announced;
  for (const json& e : events) {
    if (e["t"] == "office_pending") announced.push_back(e["action"]);
  }
  ASSERT_EQ(announced.size(), 1u) << json(events).dump();
  EXPECT_EQ(announced[0]["summary"], "Создать Word " + target.string());
  EXPECT_EQ(announced[0]["status"], "pending_approval");
  EXPECT_EQ(announced[0]["overwrites_existing"], false);
  const std::vector<std::string> order = kinds(events);
  EXPECT_EQ(order.back(), "done");
  EXPECT_LT(first_at(order, "delta"), first_at(order, "office_pending"));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace tolva::shell
