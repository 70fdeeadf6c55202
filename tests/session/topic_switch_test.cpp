// Topic switching: bad targets, parking and restoring a tab's state, and a tab entered for the
// first time taking its newest stored turns within the budget.
#include "session/topic_switch.h"

#include "common/unicode.h"
#include "providers/echo_model.h"
#include "topics/topics.h"
#include "turn_fixture.h"

namespace tolva::session::testing {
namespace {

// Makes one pair per size, split between question and answer, with an odd character going to the
// answer. The letter moves on with each pair, so {100, 2000} gives 50 "a" with 50 dots, then 1000
// "b" with 1000 dots, and a wrong choice of pairs shows.
History sized_pairs(std::initializer_list<size_t> sizes) {
  History h;
  char tag = 'a';
  for (size_t chars : sizes) {
    h.emplace_back(std::string(chars / 2, tag), std::string(chars - chars / 2, '.'));
    ++tag;
  }
  return h;
}

// The walk goes from the newest pair back. With five pairs of 400 the sums are 400, 800, 1200, and
// 1600 is over 1500, so three stay. With {10, 1400, 200} it stops at 1600 and does not skip on to
// the 10 that would fit.
TEST(NewestPairsWithin, TakesTheNewestPairAlwaysAndStopsAtTheFirstThatDoesNotFit) {
  struct Case {
    const char* name;
    History pairs;
    size_t kept;  // the newest this many pairs
  } cases[] = {
      {"nothing stored", {}, 0},
      {"a newest pair longer than the budget alone", sized_pairs({100, 2000}), 1},
      {"400-character pairs: three fit, a fourth does not", sized_pairs({400, 400, 400, 400, 400}), 3},
      {"an exact fit", sized_pairs({500, 500, 500}), 3},
      {"a long older pair ends the walk", sized_pairs({10, 1400, 200}), 1},
      {"the budget counts characters, not bytes", History{{"ж", std::string(1499, 'x')}, {"ё", "й"}}, 1},
  };
  for (const auto& c : cases) {
    // The expected result is the tail of the list in its stored order, oldest first.
    History want(c.pairs.end() - static_cast<std::ptrdiff_t>(c.kept), c.pairs.end());
    EXPECT_EQ(newest_pairs_within(c.pairs, 1500), want) << c.name;
  }
}

// Gives each test a second open tab beside the one the session starts on.
class TopicSwitchTest : public TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    auto tab = topics::create_topic(persona(), "tolva-main", std::string("Вторая"), clock_);
    ASSERT_TRUE(tab) << tab.error();
    // The tests address this tab by the literal number 2, so a different number must stop them
    // here.
    ASSERT_EQ(tab->topic_no, 2);
  }
};

TEST_F(TopicSwitchTest, BadTargetsFailAndLeaveTheSessionAsItWas) {
  // Becomes tab 3 and is archived at once. Target 3 is then a closed tab and 9 one that never
  // existed, and both get the same wording.
  ASSERT_TRUE(topics::create_topic(persona(), "tolva-main", std::nullopt, clock_));
  ASSERT_TRUE(topics::archive_topic(persona(), "tolva-main", 3, clock_));
  session().history = {{"вопрос", "ответ"}};
  session().recent_node_ids = {5, 6};
  struct Case {
    int64_t target;
    const char* error;
  } cases[] = {{0, "номер темы должен быть >= 1"},
               {-4, "номер темы должен быть >= 1"},
               {3, "тема #3 не найдена или закрыта"},
               {9, "тема #9 не найдена или закрыта"}};
  for (const auto& c : cases) {
    auto tabs = switch_topic(session(), c.target);
    ASSERT_FALSE(tabs) << c.target;
    EXPECT_EQ(tabs.error(), c.error);
    EXPECT_EQ(session().topic_no, 1);
    EXPECT_EQ(session().history, (History{{"вопрос", "ответ"}}));
    EXPECT_EQ(session().recent_node_ids, (std::vector<int64_t>{5, 6}));
    // Nothing may be parked when the switch fails. The session is shared by the cases, so damage
    // done by one would also show in the next.
    EXPECT_TRUE(session().topic_contexts.empty());
  }
}

TEST_F(TopicSwitchTest, SwitchingToTheCurrentTabOnlyListsTheTabs) {
  session().history = {{"вопрос", "ответ"}};
  auto tabs = switch_topic(session(), 1);
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_TRUE(tabs->at(0).active);
  EXPECT_FALSE(tabs->at(1).active);
  // The current tab's state is neither parked nor loaded anew; the unsaved history set above would
  // be lost by a reload.
  EXPECT_EQ(session().history.size(), 1u);
  EXPECT_TRUE(session().topic_contexts.empty());
}

TEST_F(TopicSwitchTest, ALeftTabComesBackExactlyAsItWas) {
  providers::EchoModel echo;
  turn_ok(echo, "на первой вкладке");
  // Set by hand, as a single short turn gives no summary to compare; history and node ids come
  // from the turn itself.
  session().summaries = {"сводка первой"};
  const History history = session().history;
  const std::vector<int64_t> ids = session().recent_node_ids;
  ASSERT_EQ(ids.size(), 2u);

  auto on2 = switch_topic(session(), 2);
  ASSERT_TRUE(on2) << on2.error();
  EXPECT_TRUE(on2->at(1).active);
  EXPECT_EQ(session().topic_no, 2);
  // Tab 2 has no stored turns yet, so it begins empty and nothing of tab 1 shows through.
  EXPECT_TRUE(session().history.empty());
  EXPECT_TRUE(session().summaries.empty());
  EXPECT_TRUE(session().recent_node_ids.empty());
  turn_ok(echo, "на второй вкладке");

  auto on1 = switch_topic(session(), 1);
  ASSERT_TRUE(on1) << on1.error();
  EXPECT_TRUE(on1->at(0).active);
  EXPECT_EQ(session().history, history);
  EXPECT_EQ(session().summaries, std::vector<std::string>{"сводка первой"});
  EXPECT_EQ(session().recent_node_ids, ids);
  // Only tab 2 is parked now: the entry of tab 1 was taken out when it was restored.
  ASSERT_EQ(session().topic_contexts.size(), 1u);
  EXPECT_EQ(session().topic_contexts.at(2).history.size(), 1u);
  EXPECT_EQ(session().topic_contexts.at(2).history[0].first, "на второй вкладке");
}

TEST_F(TopicSwitchTest, ATabEnteredFirstInASessionRestoresItsNewestStoredTurns) {
  providers::EchoModel echo;
  ASSERT_TRUE(switch_topic(session(), 2));
  // Each echo answer is 37 characters of its own and the first 80 of the prompt: with questions
  // of 383 characters a pair has 500, so exactly three of the four fit.
  for (char tag : {'a', 'b', 'c', 'd'}) turn_ok(echo, std::string(383, tag));
  // Drops the contexts held in memory, so the turns of tab 2 can only come back from the database.
  reopen();
  EXPECT_EQ(session().topic_no, 1);
  auto tabs = switch_topic(session(), 2);
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(session().history.size(), 3u);
  // Three pairs make exactly 1500 characters and a fourth would make 2000, so the oldest, "a", is
  // left out and the order stays oldest first.
  EXPECT_EQ(session().history[0].first, std::string(383, 'b'));
  EXPECT_EQ(session().history[2].first, std::string(383, 'd'));
  // 37 characters of the echo's own plus 80 of the prompt; counted as characters because its
  // Russian text takes more bytes.
  EXPECT_EQ(utf8::length(session().history[2].second), 117u);
  EXPECT_TRUE(session().summaries.empty());
  EXPECT_TRUE(session().recent_node_ids.empty());
}

TEST_F(TopicSwitchTest, ATabWhoseTurnsCannotBeReadLeavesTheSessionOnItsOwnTab) {
  session().history = {{"вопрос", "ответ"}};
  session().summaries = {"сводка"};
  session().recent_node_ids = {7};
  // With the table renamed, reading the stored turns fails. The session must remain whole, so the
  // read has to succeed before anything is parked or replaced.
  exec_sql("ALTER TABLE nodes RENAME TO nodes_away");
  auto tabs = switch_topic(session(), 2);
  ASSERT_FALSE(tabs);
  EXPECT_NE(tabs.error().find("nodes"), std::string::npos) << tabs.error();
  EXPECT_EQ(session().topic_no, 1);
  EXPECT_EQ(session().history, (History{{"вопрос", "ответ"}}));
  EXPECT_EQ(session().summaries, std::vector<std::string>{"сводка"});
  EXPECT_EQ(session().recent_node_ids, std::vector<int64_t>{7});
  EXPECT_TRUE(session().topic_contexts.empty());
}

}  // namespace
}  // namespace tolva::session::testing
