// Window turns through tolva-command-driver: tolva_say's admission (and tolva_init's refusal
// while a turn streams), the events of a turn in their
// order against a loopback model server that streams, holds or fails its answer, the fallback
// to the offline memory model, an answer that breaks off after a fallback summary, and memory that
// a later turn recalls.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

TEST_F(WindowTurnTest, ATurnStreamsItsAnswerThenFinishesAndALaterTurnRecallsIt) {
  model_.replies("POST", kCompletions,
                 {Reply::sse({delta("Запомнила: "), delta("кота зовут Барсик."), sse_event("[DONE]")}),
                  Reply::sse({delta("Барсик."), sse_event("[DONE]")})});
  start();

  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Моего кота зовут Барсик, запомни."}}, 1)));
  std::vector<json> first = events_until(*driver_, "topics");
  EXPECT_EQ(folded_kinds(first), (std::vector<std::string>{"thinking", "thought", "notice", "delta", "done", "quota",
                                                           "memory", "topics"}));
  EXPECT_EQ(first[1]["text"], "спрашиваю память перед ответом…");
  // An HTTP model asks no permission: the engine notice says so, for the technical view only.
  EXPECT_EQ(first[2]["techOnly"], true);
  EXPECT_EQ(answer_text(first), "Запомнила: кота зовут Барсик.");
  const json& quota = first[first.size() - 3];
  EXPECT_GT(quota["status"]["dayTokens"].get<int64_t>(), 0);
  const json& topics = first.back();
  EXPECT_EQ(topics["activeTopicNo"], 1);
  ASSERT_FALSE(topics["topics"].empty());
  EXPECT_EQ(topics["topics"][0]["turn_count"], 1);
  // The journal holds the question and the answer.
  std::ifstream journal_file(seeded_.root() / "journal" / "vela.journal.yaml");
  const std::string journal((std::istreambuf_iterator<char>(journal_file)), std::istreambuf_iterator<char>());
  EXPECT_NE(journal.find("Моего кота зовут Барсик, запомни."), std::string::npos) << journal;
  EXPECT_NE(journal.find("Запомнила: кота зовут Барсик."), std::string::npos) << journal;

  // The second turn's prompt carries what the first turn stored.
  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Как зовут моего кота?"}}, 2)));
  std::vector<json> second = events_until(*driver_, "topics");
  EXPECT_EQ(answer_text(second), "Барсик.");
  ASSERT_TRUE(model_.wait_for_requests(2, std::chrono::seconds(5)));
  const std::string prompt = model_.requests()[1].body;
  EXPECT_NE(prompt.find("Барсик"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("sk-test-window-turn"), std::string::npos);
  for (const json& e : second) EXPECT_EQ(e.dump().find("sk-test-window-turn"), std::string::npos) << e.dump();
}

TEST_F(WindowTurnTest, OneTurnAtATimeAndTheSwitchesOfARefusedCallStay) {
  auto gate = std::make_shared<Gate>();
  model_.reply("POST", kCompletions, Reply::sse({delta("Сейчас")}).then_after(gate, delta(".") + sse_event("[DONE]")));
  start();

  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Первый вопрос"}}, 1)));
  json refused = driver_->call("tolva_say", {{"text", "Второй вопрос"}, {"brief", true}}, 2);
  EXPECT_EQ(refused["err"], "ходит ещё прошлый вопрос — дождитесь ответа");
  // The start snapshot refuses while the window's own turn streams.
  EXPECT_EQ(driver_->call("tolva_init", json::object(), 20)["err"], "ходит ответ — повторите через мгновение");
  gate->open();
  std::vector<json> events = events_until(*driver_, "topics");
  EXPECT_EQ(answer_text(events), "Сейчас.");
  EXPECT_EQ(model_.request_count(), 1u);  // the refused message never reached the model

  // The brief switch of the refused call took effect; once "done" came, a new turn is admitted.
  EXPECT_EQ(driver_->call("tolva_init", json::object(), 3)["ok"]["brief"], true);
  model_.reply("POST", kCompletions, Reply::sse({delta("Да."), sse_event("[DONE]")}));
  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Третий вопрос"}}, 4)));
  EXPECT_EQ(answer_text(events_until(*driver_, "done")), "Да.");
}

// A turn runs on a thread of its own: commands that hold every worker of the command pool (a
// stalled speech endpoint, a long companion run) no longer keep a message waiting, with the busy
// flag set and no event, until one of them ends.
TEST_F(WindowTurnTest, ATurnRunsWhileEveryCommandWorkerIsHeld) {
  model_.reply("POST", kCompletions, Reply::sse({delta("Отвечаю."), sse_event("[DONE]")}));
  start();
  constexpr int kDriverWorkers = 16;
  for (int i = 0; i < kDriverWorkers; ++i) {
    driver_->send({{"cmd", "tolva_test_block"}, {"args", {{"gate", "held"}}}, {"id", "held-" + std::to_string(i)}});
  }
  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Привет"}}, 1)));
  EXPECT_EQ(answer_text(events_until(*driver_, "topics")), "Отвечаю.");
  driver_->call("tolva_test_release", {{"gate", "held"}}, "open");
}

TEST_F(WindowTurnTest, AFailingModelFallsBackToMemoryAndTheTurnStillEnds) {
  model_.reply("POST", kCompletions, Reply::json(500, R"({"error":{"message":"overloaded"}})"));
  start();

  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Что нового?"}}, 1)));
  std::vector<json> events = events_until(*driver_, "topics");
  const std::vector<std::string> order = folded_kinds(events);
  auto at = [&](const std::string& kind) { return std::find(order.begin(), order.end(), kind) - order.begin(); };
  ASSERT_LT(at("fallback"), static_cast<long>(order.size()));
  EXPECT_LT(at("delta"), at("fallback"));
  EXPECT_LT(at("fallback"), at("done"));
  for (const json& e : events) {
    if (e["t"] == "fallback") {
      EXPECT_EQ(e["memoryOnly"], true);
      EXPECT_EQ(e["to"], "memory");
    }
  }
  bool local_notice = false;
  for (const json& e : events) {
    local_notice |= e["t"] == "notice" &&
                    e["text"] ==
                        "Облачные нейросети сейчас не ответили — перешла строго в режим локальной памяти (без выдумок).";
  }
  EXPECT_TRUE(local_notice);
}

// An answer from memory after the model failed is not stored in memory, yet the window showed it:
// the history read back keeps it between the model's answers, also after a restart.
TEST_F(WindowTurnTest, AnAnswerFromMemoryStaysInTheHistoryBetweenTheModelsOnes) {
  model_.replies("POST", kCompletions,
                 {Reply::sse({delta("Ответ модели."), sse_event("[DONE]")}),
                  Reply::json(500, R"({"error":{"message":"overloaded"}})")});
  start();
  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Первый вопрос"}}, 1)));
  EXPECT_EQ(answer_text(events_until(*driver_, "topics")), "Ответ модели.");
  EXPECT_TRUE(started(say_when_admitted(*driver_, {{"text", "Второй вопрос"}}, 2)));
  const std::string from_memory = answer_text(events_until(*driver_, "topics"));
  ASSERT_FALSE(from_memory.empty());
  model_.reply("POST", kCompletions, Reply::sse({delta("Снова модель."), sse_event("[DONE]")}));
  EXPECT_TRUE(started(say_when_admitted(*driver_, {{"text", "Третий вопрос"}}, 3)));
  EXPECT_EQ(answer_text(events_until(*driver_, "topics")), "Снова модель.");

  const json expected = {{{"role", "me"}, {"text", "Первый вопрос"}}, {{"role", "sys"}, {"text", "Ответ модели."}},
                         {{"role", "me"}, {"text", "Второй вопрос"}}, {{"role", "sys"}, {"text", from_memory}},
                         {{"role", "me"}, {"text", "Третий вопрос"}}, {{"role", "sys"}, {"text", "Снова модель."}}};
  EXPECT_EQ(driver_->call("tolva_history", json::object(), 4)["ok"], expected);
  start();
  EXPECT_EQ(driver_->call("tolva_history", json::object(), 5)["ok"], expected) << "after a restart";
}

TEST_F(WindowTurnTest, ATurnThatFailsAfterAFallbackStillReportsTheFallbackAndTheModelThenTheError) {
  model_.reply("POST", kCompletions, Reply::json(500, R"({"error":{"message":"overloaded"}})"));
  start();
  // The memory model answers, but the turn cannot be written to the journal: a folder stands where
  // the journal file goes.
  const fs::path journal = seeded_.root() / "journal" / "vela.journal.yaml";
  fs::remove(journal);
  fs::create_directories(journal);

  EXPECT_TRUE(started(driver_->call("tolva_say", {{"text", "Что нового?"}}, 1)));
  std::vector<json> events = events_until(*driver_, "error");
  const std::vector<std::string> order = kinds(events);
  const long fallback_at = first_at(order, "fallback");
  ASSERT_LT(fallback_at, long(order.size())) << json(events).dump();
  EXPECT_EQ(events[fallback_at], (json{{"t", "fallback"}, {"from", "openai:gpt-4o"}, {"to", "memory"}, {"memoryOnly", true}}));
  EXPECT_EQ(events[fallback_at + 1]["t"], "notice");
  EXPECT_EQ(events[fallback_at + 2],
            (json{{"t", "model_check"}, {"expected", "memory"}, {"actual", "memory-only"}, {"mismatch", false}}));
  EXPECT_EQ(long(order.size()), fallback_at + 4) << "the error follows at once";
  EXPECT_FALSE(events.back()["text"].get<std::string>().empty());

  // No "done" and nothing else of that turn comes after its error.
  fs::remove(journal);
  EXPECT_TRUE(started(say_when_admitted(*driver_, {{"text", "   "}}, 2)));
  const std::vector<std::string> next = kinds(events_until(*driver_, "error"));
  EXPECT_EQ(next.front(), "thinking");
  EXPECT_EQ(first_at(next, "done"), long(next.size()));
}

// A long conversation's turn first has the older history summarised. When the chosen engine is
// busy for the summary, the next engine of the chain writes it; the answer itself then comes from
// the chosen engine and breaks off midway. The text on screen is the chosen engine's: the page is
// not told that a fallback answered.
TEST_F(WindowTurnTest, AnAnswerThatBreaksOffAfterAFallbackSummaryIsNoFallback) {
  const std::string long_answer(600, 'x');
  auto summaries = std::make_shared<int>(0);
  auto answers = std::make_shared<int>(0);
  model_.handle("POST", kCompletions, [=](const tolva::testing::RecordedRequest& request) {
    const std::string system = json::parse(request.body)["messages"][0]["content"];
    if (system.starts_with("Сожми разговор")) {
      if ((*summaries)++ == 0) return Reply::json(503, R"({"error":{"message":"overloaded"}})");
      return Reply::sse({delta("Сводка: говорили о планах."), sse_event("[DONE]")});
    }
    if ((*answers)++ < 3) return Reply::sse({delta(long_answer), sse_event("[DONE]")});
    return Reply::sse({delta("Начало ответа")}).cut();
  });
  start();

  for (int turn = 1; turn <= 3; ++turn) {
    EXPECT_TRUE(started(say_when_admitted(*driver_, {{"text", "Вопрос " + std::to_string(turn)}}, turn)));
    ASSERT_EQ(answer_text(events_until(*driver_, "topics")), long_answer);
  }
  EXPECT_TRUE(started(say_when_admitted(*driver_, {{"text", "Вопрос 4"}}, 4)));
  std::vector<json> events = events_until(*driver_, "error");
  ASSERT_EQ(*summaries, 2) << "the summary went to the next engine";
  EXPECT_EQ(answer_text(events), "Начало ответа");
  const std::vector<std::string> order = kinds(events);
  EXPECT_EQ(first_at(order, "fallback"), long(order.size())) << json(events).dump();
  for (const json& e : events) {
    EXPECT_FALSE(e["t"] == "notice" && e["text"].get<std::string>().starts_with("Основная нейросеть не ответила"))
        << e.dump();
  }
  EXPECT_TRUE(events.back()["text"].get<std::string>().starts_with("поток оборван")) << events.back().dump();
}

TEST(WindowTurnRefusals, BlankTextAndNoSessionAreTurnErrorsNotCommandErrors) {
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  // Before tolva_init nobody opened a session: the turn starts and reports it.
  EXPECT_TRUE(started(driver.call("tolva_say", {{"text", "Привет"}}, 1)));
  std::vector<json> none = events_until(driver, "error");
  EXPECT_EQ(kinds(none), (std::vector<std::string>{"thinking", "thought", "error"}));
  EXPECT_EQ(none.back()["text"], "ядро не инициализировано");

  ASSERT_TRUE(driver.call("tolva_init", json::object(), 2).contains("ok"));
  EXPECT_TRUE(started(say_when_admitted(driver, {{"text", "   "}}, 3)));
  std::vector<json> blank = events_until(driver, "error");
  EXPECT_EQ(kinds(blank), (std::vector<std::string>{"thinking", "thought", "error"}));
  EXPECT_EQ(blank.back()["text"], "пустой вопрос — ход не состоялся, в память и журнал не пишется");

  json missing = driver.call("tolva_say", json::object(), 4);
  ASSERT_TRUE(missing.contains("err"));
  EXPECT_NE(missing["err"].get<std::string>().find("text"), std::string::npos) << missing.dump();
  // No turn is left holding the flag: an ordinary turn runs to its end on the offline model.
  EXPECT_TRUE(started(say_when_admitted(driver, {{"text", "Что ты помнишь?"}}, 5)));
  EXPECT_FALSE(answer_text(events_until(driver, "done")).empty());
}

}  // namespace
}  // namespace tolva::shell
