// Memory end to end through the memory engine itself: a fact told in one turn is stored, filed
// and recalled into the prompt of a later turn, in the same session, in a later session of the
// persona (after the vault sealed and opened again) and in a second session open beside the
// first; the offline memory model answers from it alone.
#include <algorithm>

#include "harness/taint_ledger.h"
#include "providers/echo_model.h"
#include "providers/memory_only_model.h"
#include "turn_fixture.h"

namespace tolva::session::testing {
namespace {

constexpr std::string_view kFact = "Моего кота зовут Барсик, ему три года.";

// SetUp tells kFact in one echo turn before each test body, so the tests begin with that turn
// already in memory and only ask about it.
class MemoryAcrossTurnsTest : public TurnTest {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp runs, since that call does the preparation the flag
    // applies to.
    lend_memory_ = false;
    TurnTest::SetUp();
    providers::EchoModel echo;
    turn_ok(echo, std::string(kFact));
  }
  // True only when the prompt opens with the memory section and the line is a complete item in it.
  // The cut at end + 1 keeps one newline, so the last item still matches "\n- line\n", and the
  // header's own newline serves the first item.
  static bool in_memory_section(const std::string& user, std::string_view line) {
    size_t end = user.find("\n\n---\n");
    return user.starts_with("память:\n") && end != std::string::npos &&
           user.substr(0, end + 1).find("\n- " + std::string(line) + "\n") != std::string::npos;
  }
};

TEST_F(MemoryAcrossTurnsTest, AToldFactReachesTheNextTurnAndTheNextSession) {
  ScriptedModel model;
  auto next = turn(session(), model, "Как зовут моего кота?");
  ASSERT_TRUE(next) << next.error();
  EXPECT_GE(next->turn.hits, 1u);
  EXPECT_TRUE(in_memory_section(model.calls[0].user, kFact)) << model.calls[0].user;
  // Generating a turn only returns what is to be stored; the commit writes it, so it has to come
  // before the reopen.
  commit_ok(std::move(next->pending));

  // Reopening empties the history, so from here the fact can reach a prompt through memory alone.
  reopen();
  EXPECT_TRUE(session().history.empty());
  auto later = turn(session(), model, "Сколько лет моему коту?");
  ASSERT_TRUE(later) << later.error();
  const std::string& user = model.calls[1].user;
  EXPECT_TRUE(in_memory_section(user, kFact)) << user;
  EXPECT_EQ(user.find("история разговора:"), std::string::npos) << user;
  EXPECT_TRUE(user.ends_with("\n---\nвопрос: Сколько лет моему коту?")) << user;
}

TEST_F(MemoryAcrossTurnsTest, AFactAtTheEndOfALongMessageReachesThePrompt) {
  providers::EchoModel echo;
  turn_ok(echo,
          "Слушай, сегодня был сумасшедший день: с утра совещание, потом обед с коллегами, потом ещё два созвона "
          "с клиентами из Казани и Самары, а вечером наконец-то разобрался с роутером — пароль от Wi-Fi теперь "
          "Tiger2026.");
  // Without this the long message would still be in the session's history and could reach the
  // prompt that way.
  reopen();
  ScriptedModel model;
  auto asked = turn(session(), model, "Какой пароль от Wi-Fi?");
  ASSERT_TRUE(asked) << asked.error();
  const std::string& user = model.calls[0].user;
  // Only the text before the first separator is searched, and only for the message's last words,
  // so the recalled item may hold more than this phrase.
  EXPECT_NE(user.substr(0, user.find("\n---\n")).find("пароль от Wi-Fi теперь Tiger2026."), std::string::npos) << user;
}

TEST_F(MemoryAcrossTurnsTest, ASecondOpenSessionOfThePersonaRecallsAndStoresBesideTheFirst) {
  clock_.advance(std::chrono::microseconds(250));  // another session id, so other references
  auto other = Session::open(persona(), clock_);
  ASSERT_TRUE(other) << other.error();
  ASSERT_NE(other->session_id, session().session_id);
  ScriptedModel model;
  auto done = turn(*other, model, "Как зовут кота?");
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(in_memory_section(model.calls[0].user, kFact)) << model.calls[0].user;
  // The pending turns go to the session that produced them, so this commit names the second
  // session explicitly.
  auto stored = commit_pending_ingest(*other, std::move(done->pending));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 2u);
  // Three nodes were there after SetUp and this turn adds two, making five; the filing holds four
  // entries for the two turns.
  EXPECT_EQ(nodes().size(), 5u);
  EXPECT_EQ(filing().size(), 4u);
}

TEST_F(MemoryAcrossTurnsTest, TaintPassesFromRecalledMemoryToTheMemoryOfTheTurnThatRecalledIt) {
  auto stored = nodes();
  ASSERT_EQ(stored.size(), 3u);
  // Only the reference is marked, with no text, so the turn below must pick up the taint through
  // the source reference of what it recalled.
  ASSERT_TRUE(harness::record_tainted_memory_refs(persona(), {stored[1].source_ref}, {}));
  ScriptedModel model({std::string("Кота зовут Барсик.")});
  auto done = turn(session(), model, "Как зовут моего кота?");
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(in_memory_section(model.calls[0].user, kFact)) << model.calls[0].user;
  EXPECT_EQ(session().turn_taint.sources_summary(), "tainted_memory_recall");
  // Copied out first, because the next line moves the pending turns away.
  const std::string answer_ref = done->pending.turns[1].source_ref;
  commit_ok(std::move(done->pending));

  auto ledger = harness::load_ledger_raw(persona());
  ASSERT_TRUE(ledger && *ledger);
  const auto& refs = (*ledger)->source_refs;
  EXPECT_NE(std::find(refs.begin(), refs.end(), answer_ref), refs.end());
  // The reference here is made up, so the answer is found tainted by its text: the commit recorded
  // both its reference and its words.
  EXPECT_TRUE(harness::check_recalled_taint(persona(), {"session-a-elsewhere"}, {"Кота зовут Барсик."}));
}

TEST_F(MemoryAcrossTurnsTest, TheOfflineModelAnswersFromRecalledMemoryAlone) {
  reopen();
  providers::MemoryOnlyModel offline;
  std::string streamed;
  auto done = turn_generate_stream(session(), offline, "Как зовут моего кота?",
                                   [&](std::string_view piece) { streamed += piece; });
  ASSERT_TRUE(done) << done.error();
  const std::string& reply = done->turn.reply;
  EXPECT_TRUE(reply.starts_with("Режим работы строго по локальной памяти (внешние нейросети отключены или "
                                "недоступны). Вот что сохранено по вашему вопросу:\n\n- "))
      << reply;
  // Newlines are added around the reply so that the fact also matches as its last line.
  EXPECT_NE(("\n" + reply + "\n").find("\n- " + std::string(kFact) + "\n"), std::string::npos) << reply;
  EXPECT_EQ(streamed, reply);
  EXPECT_GE(done->turn.hits, 1u);
  // An answer given from memory alone leaves nothing to store: the commit reports 0 and the three
  // nodes from SetUp remain.
  EXPECT_TRUE(done->pending.turns.empty());
  EXPECT_EQ(commit_ok(std::move(done->pending)), 0u);
  EXPECT_EQ(nodes().size(), 3u);
}

}  // namespace
}  // namespace tolva::session::testing
