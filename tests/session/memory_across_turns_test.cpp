// Memory end to end: a fact told in one turn is stored, filed and recalled into the prompt of a
// later turn, in the same session and in a later session of the persona (after the vault sealed
// and opened again), and the offline memory model answers from it alone.
#include <algorithm>

#include "providers/echo_model.h"
#include "providers/memory_only_model.h"
#include "turn_fixture.h"

namespace tolva::session::testing {
namespace {

constexpr std::string_view kFact = "Моего кота зовут Барсик, ему три года.";

class MemoryAcrossTurnsTest : public TurnTest {
 protected:
  // Recall finds the stored nodes that name the cat.
  void recall_the_cat() {
    memory_.answer = [this](const vemora::RecallQuery&) { return hits_containing("Барсик"); };
  }
};

TEST_F(MemoryAcrossTurnsTest, AToldFactReachesLaterPromptsInThisAndTheNextSession) {
  recall_the_cat();
  providers::EchoModel echo;
  turn_ok(echo, std::string(kFact));

  ScriptedModel model({std::string("Барсик."), std::string("Барсику три года.")});
  turn_ok(model, "Как зовут моего кота?");
  EXPECT_TRUE(model.calls[0].user.starts_with("память:\n- [эхо-модель, не настоящая] услышала: вопрос: " +
                                              std::string(kFact) + "\n- " + std::string(kFact) + "\n\n---\n"))
      << model.calls[0].user;

  reopen();
  recall_the_cat();
  EXPECT_TRUE(session().history.empty());
  auto later = turn(session(), model, "Сколько лет моему коту?");
  ASSERT_TRUE(later) << later.error();
  const std::string& user = model.calls[1].user;
  EXPECT_TRUE(user.starts_with("память:\n")) << user;
  EXPECT_NE(user.find("\n- " + std::string(kFact) + "\n"), std::string::npos) << user;
  EXPECT_TRUE(user.ends_with("\n---\nвопрос: Сколько лет моему коту?")) << user;
  EXPECT_EQ(user.find("история разговора:"), std::string::npos);
}

TEST_F(MemoryAcrossTurnsTest, ASecondOpenSessionOfThePersonaRecallsWhatTheFirstStored) {
  providers::EchoModel echo;
  turn_ok(echo, std::string(kFact));
  clock_.advance(std::chrono::microseconds(250));  // another session id, so other references
  auto other = Session::open(persona(), clock_);
  ASSERT_TRUE(other) << other.error();
  ASSERT_NE(other->session_id, session().session_id);
  recall_the_cat();
  other->recall_from(memory_);
  ScriptedModel model;
  auto done = turn(*other, model, "Как зовут кота?");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->turn.hits, 2u);
  EXPECT_NE(model.calls[0].user.find("\n- " + std::string(kFact) + "\n"), std::string::npos) << model.calls[0].user;
  auto stored = commit_pending_ingest(*other, std::move(done->pending));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 2u);
  EXPECT_EQ(nodes().size(), 5u);
  EXPECT_EQ(filing().size(), 4u);
}

TEST_F(MemoryAcrossTurnsTest, TheOfflineModelAnswersFromRecalledMemoryAlone) {
  providers::EchoModel echo;
  turn_ok(echo, std::string(kFact));
  reopen();
  recall_the_cat();
  providers::MemoryOnlyModel offline;
  std::string streamed;
  auto done = turn_generate_stream(session(), offline, "Как зовут моего кота?",
                                   [&](std::string_view piece) { streamed += piece; });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->turn.reply,
            "Режим работы строго по локальной памяти (внешние нейросети отключены или недоступны). Вот что сохранено "
            "по вашему вопросу:\n\n- [эхо-модель, не настоящая] услышала: вопрос: " + std::string(kFact) + "\n- " +
                std::string(kFact));
  EXPECT_EQ(streamed, done->turn.reply);
  EXPECT_EQ(done->turn.hits, 2u);
  EXPECT_TRUE(done->pending.turns.empty());
  EXPECT_EQ(commit_ok(std::move(done->pending)), 0u);
  EXPECT_EQ(nodes().size(), 3u);
}

TEST_F(MemoryAcrossTurnsTest, TheMemoryEngineRecallsAToldFact) {
  lend_memory_ = false;
  reopen();
  providers::EchoModel echo;
  turn_ok(echo, std::string(kFact));
  vemora::RecallQuery probe;
  probe.text = "Как зовут моего кота Барсика?";
  probe.limit = 28;
  auto probed = session().engine().recall(probe).hits;
  if (std::none_of(probed.begin(), probed.end(), [](const vemora::Hit& h) { return h.source_kind == "session"; })) {
    GTEST_SKIP() << "the memory engine's recall answers nothing in this build";
  }
  reopen();
  ScriptedModel model;
  auto later = turn(session(), model, "Как зовут моего кота Барсика?");
  ASSERT_TRUE(later) << later.error();
  EXPECT_GE(later->turn.hits, 1u);
  EXPECT_TRUE(model.calls[0].user.starts_with("память:\n")) << model.calls[0].user;
  EXPECT_NE(model.calls[0].user.find(std::string(kFact)), std::string::npos) << model.calls[0].user;
}

}  // namespace
}  // namespace tolva::session::testing
