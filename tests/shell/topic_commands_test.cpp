// Topic commands on a real ShellState and session over a seeded root: creating, switching and
// closing tabs with the answers the page gets, refusals that leave the session in its slot, the
// refusal during a reply, commands without a session, the peeking commands, and the history
// built from a tab's stored pairs or, for the main tab, from the journal.
#include "app/topic_commands.h"

#include <chrono>

#include <gtest/gtest.h>

#include "app/topic_history.h"
#include "common/sqlite.h"
#include "journal/journal.h"
#include "shell_fixture.h"
#include "topics/topics.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::SeededRoot;

// Two header lines, each closed by its newline. Tests put them before a question to check that the
// history shows only the question.
constexpr const char* kShellPrefix = "[Оболочка Tolva Desk: контракт]\n[Режим: чат]\n";

// The state starts with an empty slot, so a test that needs a session calls open_session itself.
// seeded_ is declared before state_ and therefore outlives it.
class TopicCommandsTest : public ::testing::Test {
 protected:
  TopicCommandsTest() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }
  void open_session() { testing::open_session_into_slot(state_, seeded_.persona()); }
  // Looks at the slot under its mutex without taking the session out.
  bool session_in_slot() {
    std::lock_guard lock(state_.session->mutex);
    return state_.session->session != nullptr;
  }
  // A wait of 0ms succeeds only if nobody holds the hand-out. The lease is a temporary, so it
  // gives back what it took before the function returns. An empty slot also counts as free, which
  // is why tests pair this with session_in_slot.
  bool hand_out_free() { return take_session_wait_inner(state_.session, state_.session_busy, 0ms).has_value(); }

  // Files one question and its answer on the tab, as a finished turn leaves them.
  void file_turn(int64_t topic, const std::string& question, const std::string& answer) {
    // Needs memory.db unsealed: closing a session moves it into the vault, so tests call this
    // while a session is open. A failed ASSERT here leaves only this helper, not the test that
    // called it.
    auto db = sql::Db::open(seeded_.persona() / "memory.db", sql::OpenMode::ReadWrite);
    ASSERT_TRUE(db) << db.error();
    std::vector<std::string> refs;
    for (const auto& [kind, text] : {std::pair{"question", question}, std::pair{"say", answer}}) {
      // The counter moves once per node, not per turn: the first turn gives turn-1-question and
      // turn-2-say, the second turn-3-question and turn-4-say. That keeps refs and uids distinct
      // when texts repeat.
      const std::string ref = "turn-" + std::to_string(++filed_) + "-" + kind;
      // All nodes carry the same timestamps, so the order of turns in a history cannot come from
      // them.
      auto stmt = db->prepare(
          "INSERT INTO nodes(uid, at_utc, recorded_at, kind, source_kind, source_ref, text, text_sha256) "
          "VALUES(?1, '2026-12-30T10:00:00Z', '2026-12-30T10:00:00Z', ?2, 'session', ?3, ?4, '')");
      ASSERT_TRUE(stmt) << stmt.error();
      stmt->bind_all("uid-" + ref, kind, ref, text);
      ASSERT_TRUE(stmt->run());
      refs.push_back(ref);
    }
    // The nodes alone belong to no tab; this call ties both refs, question first, to the topic of
    // tolva-main.
    auto filed = topics::record_ingested_turns(seeded_.persona(), "tolva-main", topic, refs, question);
    ASSERT_TRUE(filed) << filed.error();
  }
  void journal_turn(const std::string& kind, const std::string& text) {
    ASSERT_TRUE(journal::append(seeded_.root() / "journal" / "vela.journal.yaml", kind, text));
  }

  SeededRoot seeded_;
  ShellState state_;
  int filed_ = 0;
};

// Keeps the order of the answer, so comparing the result checks the order of the tabs as well as
// their numbers.
std::vector<int64_t> tab_numbers(const json& tabs) {
  std::vector<int64_t> numbers;
  for (const json& tab : tabs) numbers.push_back(tab["topic_no"].get<int64_t>());
  return numbers;
}

// Tab numbers start at 1, so 0 can only mean that no tab is marked active.
int64_t active_tab(const json& tabs) {
  for (const json& tab : tabs) {
    if (tab["active"] == true) return tab["topic_no"].get<int64_t>();
  }
  return 0;
}

TEST_F(TopicCommandsTest, CreateSwitchAndCloseAnswerTheActiveTabItsHistoryAndTheTabs) {
  open_session();
  // The history must drop the shell header and the outer spaces, leaving just the greeting.
  file_turn(1, std::string(kShellPrefix) + "  Привет  ", "Здравствуйте");
  // A blank answer must add no "sys" line, so this turn yields the question alone.
  file_turn(1, "Без ответа?", "   ");

  auto created = create_topic_tab(state_, std::nullopt);
  ASSERT_TRUE(created) << created.error();
  std::vector<std::string> keys;
  for (auto it = created->begin(); it != created->end(); ++it) keys.push_back(it.key());
  // Compares the whole key list, so an extra field fails the test as much as a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"activeTopicNo", "history", "topics"}));
  EXPECT_EQ((*created)["activeTopicNo"], 2);
  EXPECT_EQ((*created)["history"], json::array());
  EXPECT_EQ(tab_numbers((*created)["topics"]), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ((*created)["topics"][1]["title"], "Новая тема");
  EXPECT_EQ(active_tab((*created)["topics"]), 2);

  ASSERT_TRUE(create_topic_tab(state_, std::string("Третья")));
  // Tab 3 is active after its creation. Closing it falls back to the main tab, not to its
  // neighbour 2.
  auto closed = archive_topic_tab(state_, 3);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ((*closed)["activeTopicNo"], 1);
  EXPECT_EQ(tab_numbers((*closed)["topics"]), (std::vector<int64_t>{1, 2}));
  // Two filed turns make three lines, because the second turn has no answer to show.
  const json main_history = {{{"role", "me"}, {"text", "Привет"}},
                             {{"role", "sys"}, {"text", "Здравствуйте"}},
                             {{"role", "me"}, {"text", "Без ответа?"}}};
  EXPECT_EQ((*closed)["history"], main_history);

  auto switched = switch_topic_tab(state_, 2);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ((*switched)["activeTopicNo"], 2);
  EXPECT_EQ((*switched)["history"], json::array());
  EXPECT_EQ(active_tab((*switched)["topics"]), 2);

  // The number of the closed tab 3 is not given out again: the new tab is 4.
  ASSERT_TRUE(create_topic_tab(state_, std::string("Четвёртая")));
  auto other_closed = archive_topic_tab(state_, 2);
  ASSERT_TRUE(other_closed) << other_closed.error();
  EXPECT_EQ((*other_closed)["activeTopicNo"], 4) << "closing another tab keeps the active one";
  EXPECT_EQ(tab_numbers((*other_closed)["topics"]), (std::vector<int64_t>{1, 4}));

  // After six commands the session must be back in the slot and the hand-out free, or the next
  // command or turn would find no session.
  EXPECT_TRUE(session_in_slot());
  EXPECT_TRUE(hand_out_free());
  EXPECT_EQ(active_topic_history(state_), json::array()) << "tab 4 has no turns and is no main tab";
}

TEST_F(TopicCommandsTest, RefusalsOfTheStoreAndTheSessionPutTheSessionBack) {
  open_session();
  // The commands are stored as functions so that each runs inside the loop, with the slot checked
  // right after it.
  struct Case {
    const char* label;
    std::function<Result<json>()> run;
    std::string error;
  } cases[] = {
      {"close the main tab", [&] { return archive_topic_tab(state_, 1); }, "основную тему нельзя закрыть"},
      {"tab number 0", [&] { return switch_topic_tab(state_, 0); }, "номер темы должен быть >= 1"},
      {"missing tab", [&] { return switch_topic_tab(state_, 99); }, "тема #99 не найдена или закрыта"},
  };
  for (const Case& c : cases) {
    auto answer = c.run();
    ASSERT_FALSE(answer) << c.label;
    EXPECT_EQ(answer.error(), c.error) << c.label;
    EXPECT_TRUE(session_in_slot()) << c.label;
    EXPECT_TRUE(hand_out_free()) << c.label;
  }
  // Locked only after the loop, because session_in_slot takes the same mutex. The refused switches
  // to 0 and 99 must leave the session on tab 1.
  std::lock_guard lock(state_.session->mutex);
  EXPECT_EQ(state_.session->session->topic_no, 1);
}

TEST_F(TopicCommandsTest, TakingCommandsRefuseAtOnceDuringAReplyAndWithoutASession) {
  open_session();
  // Only the flag is raised: the session stays in its slot and nobody holds it, so the refusals
  // below come from the flag itself.
  state_.turn_in_flight->store(true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(create_topic_tab(state_, std::nullopt).error(), "дождитесь завершения текущего ответа перед сменой темы");
  EXPECT_EQ(switch_topic_tab(state_, 1).error(), "дождитесь завершения текущего ответа перед сменой темы");
  EXPECT_EQ(archive_topic_tab(state_, 2).error(), "дождитесь завершения текущего ответа перед закрытием темы");
  // The bound covers all three refusals together; a command that waited for the reply to end would
  // overrun it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Cleared so that the next refusals can come only from the missing session.
  state_.turn_in_flight->store(false);

  state_.session->session.reset();
  EXPECT_EQ(create_topic_tab(state_, std::nullopt).error(), "ядро не инициализировано");
  EXPECT_EQ(switch_topic_tab(state_, 1).error(), "ядро не инициализировано");
  EXPECT_EQ(archive_topic_tab(state_, 2).error(), "ядро не инициализировано");
  // Taking from an empty slot reserves the hand-out too, so each refused command has to release
  // it.
  EXPECT_TRUE(hand_out_free());
  // The closed session sealed the memory; the peeking list leaves it sealed.
  EXPECT_EQ(list_topic_tabs(state_).error(), "open memory.db: память запечатана в memory.db.vault, сессия не открыта");
  EXPECT_FALSE(fs::exists(seeded_.persona() / "memory.db"));
  open_session();
  auto tabs = list_topic_tabs(state_);
  ASSERT_TRUE(tabs) << tabs.error();
  // Had a refused create reached the store, a second tab would be listed here.
  EXPECT_EQ(tab_numbers(json(*tabs)), (std::vector<int64_t>{1})) << "nothing was created";
}

TEST_F(TopicCommandsTest, PeekingCommandsWorkWithoutASession) {
  // No session has been opened in this test, so the memory is not sealed yet and the store can be
  // used directly.
  ASSERT_TRUE(topics::create_topic(seeded_.persona(), "tolva-main", std::string("Вторая")));
  // The outer spaces go and the inner run of three becomes one.
  auto renamed = rename_topic_tab(state_, 2, "  Новое   имя ");
  ASSERT_TRUE(renamed) << renamed.error();
  ASSERT_EQ(renamed->size(), 2u);
  EXPECT_EQ((*renamed)[1]["title"], "Новое имя");
  EXPECT_EQ((*renamed)[0]["active"], true) << "without a session tab 1 of tolva-main is active";
  EXPECT_EQ((*renamed)[0].begin().key(), "session_ref") << "a tab list keeps the record's key order";

  auto missing = rename_topic_tab(state_, 99, "x");
  EXPECT_FALSE(missing);

  auto tabs = list_topic_tabs(state_);
  ASSERT_TRUE(tabs) << tabs.error();
  // Equal lists also show that the failed rename of tab 99 changed nothing.
  EXPECT_EQ(*tabs, *renamed);
}

TEST_F(TopicCommandsTest, TheMainTabFallsBackToTheJournal) {
  // The full form: header and question, a separator line, then the answer. It gives two lines,
  // with the header removed.
  journal_turn("turn", std::string("вопрос: ") + kShellPrefix + "Привет\n---\nответ: Здравствуйте\n");
  // Has neither the labels nor the separator, so it adds nothing.
  journal_turn("turn", "вопрос и ответ без разделителя");
  // Well formed, but its kind is not "turn", so it is passed over.
  journal_turn("summary", "вопрос: x\n---\nответ: y");
  // A blank question is left out while its answer is still shown.
  journal_turn("turn", "  \n---\nответ: только ответ");

  const json expected = {{{"role", "me"}, {"text", "Привет"}},
                         {{"role", "sys"}, {"text", "Здравствуйте"}},
                         {{"role", "sys"}, {"text", "только ответ"}}};
  EXPECT_EQ(active_topic_history(state_), expected) << "no session: tab 1 of tolva-main";
  // The journal stands in for the main tab only; tab 2 without pairs stays empty.
  EXPECT_EQ(json(to_json(load_history_for_topic_or_journal(seeded_.persona(), "tolva-main", 2))), json::array());

  // Once the main tab has its own pairs, the journal is not read.
  open_session();
  file_turn(1, "Свой вопрос", "Свой ответ");
  const json own = {{{"role", "me"}, {"text", "Свой вопрос"}}, {{"role", "sys"}, {"text", "Свой ответ"}}};
  // The filed pair replaces the three journal lines; the two sources are not merged.
  EXPECT_EQ(active_topic_history(state_), own);
}

// A persona deleted and summoned again under the same name writes to the former one's journal:
// its main tab shows only what was said since its own summoning.
TEST_F(TopicCommandsTest, TheJournalShowsOnlyTheTurnsSinceThePersonasSummoning) {
  journal_turn("turn", "вопрос: Прежний вопрос\n---\nответ: Прежний ответ");
  // This entry is the boundary: the turn before it disappears from the history, the one after it
  // is shown.
  journal_turn("summon-act", "Акт призыва. Имя: vela.");
  EXPECT_EQ(active_topic_history(state_), json::array());
  // A second accepted form, with a leading prompt line and no separator between question and
  // answer.
  journal_turn("turn", "части промпта: x\nвопрос: Новый вопрос\nответ: Новый ответ");
  const json fresh = {{{"role", "me"}, {"text", "Новый вопрос"}}, {{"role", "sys"}, {"text", "Новый ответ"}}};
  EXPECT_EQ(active_topic_history(state_), fresh);
}

// The journal holds the turns of every tab. Once turns are filed under tabs, an empty main tab
// is empty: the journal would show another tab's conversation as the main one.
TEST_F(TopicCommandsTest, TheJournalIsNotShownOnceTurnsAreFiledUnderTabs) {
  open_session();
  journal_turn("turn", "части промпта: x\nвопрос: Вопрос второй темы\nответ: Ответ второй темы");
  // Tab 2 is never created in this test; the filed turn alone is enough for its history.
  file_turn(2, "Вопрос второй темы", "Ответ второй темы");

  EXPECT_EQ(active_topic_history(state_), json::array()) << "main tab";
  const json second = {{{"role", "me"}, {"text", "Вопрос второй темы"}},
                       {{"role", "sys"}, {"text", "Ответ второй темы"}}};
  EXPECT_EQ(json(to_json(load_history_for_topic_or_journal(seeded_.persona(), "tolva-main", 2))), second);
  // Another conversation's filed turns do not count for this one.
  EXPECT_EQ(json(to_json(load_history_for_topic_or_journal(seeded_.persona(), "other-chat", 1))).size(), 2u);
}

// Without an open session the memory is sealed in its vault and cannot be read: whether turns
// are filed under tabs is unknown there, and the main tab shows the journal rather than nothing.
TEST_F(TopicCommandsTest, ASealedMemoryShowsTheJournalOnTheMainTab) {
  open_session();
  journal_turn("turn", "вопрос: Привет\n---\nответ: Здравствуйте");
  file_turn(1, "Привет", "Здравствуйте");
  // Destroying the session seals the memory, and the filed pair with it.
  state_.session->session.reset();
  ASSERT_TRUE(fs::exists(seeded_.persona() / "memory.db.vault"));

  // The filed pair has the same text but lies in the vault, so these lines can only come from the
  // journal.
  const json expected = {{{"role", "me"}, {"text", "Привет"}}, {{"role", "sys"}, {"text", "Здравствуйте"}}};
  EXPECT_EQ(active_topic_history(state_), expected);
  EXPECT_EQ(json(to_json(load_history_for_topic_or_journal(seeded_.persona(), "tolva-main", 2))), json::array());
}

TEST(TopicHistoryTest, MissingJournalOrDataRootGivesNothing) {
  tolva::testing::TempWorkspace ws;
  EXPECT_TRUE(load_history_for_topic_or_journal(ws.path("root/personas/vela"), "tolva-main", 1).empty());
  // A bare name has no parent folders from which a data root could be found.
  EXPECT_TRUE(load_history_for_topic_or_journal("vela", "tolva-main", 1).empty());
}

}  // namespace
}  // namespace tolva::shell
