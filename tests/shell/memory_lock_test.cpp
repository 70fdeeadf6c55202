// One process per data root writes its memory: a second command driver on a root whose memory
// the first holds is refused before it reads a command, and every turn the first acknowledged is
// still in the memory after both have ended. Before the lock, the second's exit sealed and
// removed memory.db under the first, whose next turns failed and whose exit sealed an empty one.
#include <string>
#include <vector>

#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

TEST_F(WindowTurnTest, ASecondDriverOnTheSameRootIsRefusedAndTheFirstKeepsEveryTurn) {
  model_.replies("POST", kCompletions,
                 {Reply::sse({delta("Запомнила."), sse_event("[DONE]")})});
  start();
  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Моего кота зовут Барсик, запомни."}}, 1)));
  EXPECT_EQ(answer_text(events_until(*driver_, "topics")), "Запомнила.");

  {
    DriverProcess second(seeded_.root(), /*capture_stderr=*/true);
    // A refused driver has ended before it reads: the command gets no answer.
    json init = second.call("tolva_init", json::object(), "init");
    if (!init.is_null()) {
      // Today's fault: the second one runs a turn on the same memory and ends first.
      second.call("tolva_say", {{"text", "Мою собаку зовут Рекс."}}, 2);
      events_until(second, "topics");
    }
    EXPECT_TRUE(init.is_null()) << "the second driver answered: " << init.dump();
    EXPECT_EQ(second.finish_with_code(), 3);
    EXPECT_NE(second.stderr_text().find("уже открыта другим процессом Tolva"), std::string::npos)
        << second.stderr_text();
  }

  // The first goes on and its turns are stored.
  EXPECT_TRUE(started(say_when_admitted(*driver_, {{"text", "Моего попугая зовут Кеша, запомни."}}, 3)));
  std::vector<json> third = events_until(*driver_, "topics");
  EXPECT_EQ(answer_text(third), "Запомнила.") << json(third).dump();
  driver_->finish();
  driver_.reset();

  // A later start on the root recalls both acknowledged turns.
  model_.replies("POST", kCompletions, {Reply::sse({delta("Барсик и Кеша."), sse_event("[DONE]")})});
  const size_t before = model_.request_count();
  start();
  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Как зовут моего кота и моего попугая?"}}, 4)));
  std::vector<json> recall = events_until(*driver_, "topics");
  EXPECT_EQ(answer_text(recall), "Барсик и Кеша.") << json(recall).dump();
  ASSERT_TRUE(model_.wait_for_requests(before + 1, std::chrono::seconds(5)));
  const std::string prompt = model_.requests().back().body;
  EXPECT_NE(prompt.find("Барсик"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Кеша"), std::string::npos) << prompt;
  driver_->finish();
}

TEST_F(WindowTurnTest, TheLockIsFreeAgainOnceTheHolderHasEnded) {
  start();
  driver_->finish();
  driver_.reset();
  start();  // a driver refused here would not answer tolva_init
  EXPECT_TRUE(fs::exists(seeded_.root() / "memory.lock"));
  driver_->finish();
}

}  // namespace
}  // namespace tolva::shell
