// Filing finished turns: node places, the chain of segments, tab titles, the rollback of a failed
// recording, and the text helpers behind terms and titles.
#include "topics/topics.h"
#include "topics_fixture.h"

namespace tolva::topics::testing {
namespace {

using SegmentsTest = TopicsTest;

// One row of topic_segments. The defaulted equality covers the times and the terms too, so an
// expected chain has to spell out whole rows.
struct Segment {
  int64_t seg_no, start_pos, topic_no, n;
  std::string started_at, last_at, terms;
  bool operator==(const Segment&) const = default;
};

// gtest prints both sides of a failed comparison through this operator. The brackets keep an empty
// term list visible.
std::ostream& operator<<(std::ostream& os, const Segment& s) {
  return os << "{" << s.seg_no << "," << s.start_pos << "," << s.topic_no << "," << s.n << "," << s.started_at << ","
            << s.last_at << ",[" << s.terms << "]}";
}

class Recorded : public SegmentsTest {
 protected:
  // Stores a question and its answer and files them under the tab.
  std::vector<int64_t> turn(int64_t topic, const std::string& question, const std::string& at) {
    // The counter keeps source references unique: the first turn stores session-q-1 and
    // session-a-1, the second session-q-2 and session-a-2. A repeated reference would leave the
    // recording to choose between two nodes.
    std::string n = std::to_string(++turns_);
    add_node("question", question, "session-q-" + n, at);
    add_node("say", "ответ " + n, "session-a-" + n, at);
    // The question is passed again as text because terms and titles are drawn from it; words of
    // the answer such as "ответ" do not reach the segment.
    auto ids = record_ingested_turns(dir(), "s", topic, {"session-q-" + n, "session-a-" + n}, question, clock_);
    // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns a
    // vector. A failure is noted here and the caller gets an empty list.
    EXPECT_TRUE(ids) << ids.error();
    return ids.value_or(std::vector<int64_t>{});
  }
  std::vector<Segment> segments() {
    std::vector<Segment> out;
    auto conn = db();
    auto stmt = conn.prepare(
        "SELECT seg_no, start_pos, topic_no, n, started_at, last_at_utc, terms FROM topic_segments "
        "WHERE session_ref = 's' ORDER BY seg_no");
    while (stmt && *stmt->step()) {
      out.push_back({stmt->int64(0), stmt->int64(1), stmt->int64(2), stmt->int64(3), stmt->text(4), stmt->text(5),
                     stmt->text(6)});
    }
    return out;
  }
  // Writes a row as node:tab/segment@position and a space, so "1:2/2@3 " is node 1 in tab 2,
  // segment 2, position 3. Expected strings need the trailing space.
  std::string places() {
    std::string out;
    auto conn = db();
    auto stmt = conn.prepare("SELECT node_id, topic_no, seg_no, pos FROM node_topics ORDER BY node_id");
    while (stmt && *stmt->step()) {
      out += std::to_string(stmt->int64(0)) + ":" + std::to_string(stmt->int64(1)) + "/" +
             std::to_string(stmt->int64(2)) + "@" + std::to_string(stmt->int64(3)) + " ";
    }
    return out;
  }
  int turns_ = 0;
};

TEST_F(Recorded, SegmentsFollowTheTabOfEachTurn) {
  // The first call for a session seeds the main tab as 1, so this one becomes tab 2, which the
  // third turn needs.
  ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));
  EXPECT_EQ(turn(1, "Как настроить VPN для офиса и почты", "2025-03-09T09:00:00Z"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(segments(), (std::vector<Segment>{{1, 1, 1, 2, "2025-03-09T09:00:00Z", "2025-03-09T09:00:00Z",
                                               "настроить, vpn, офиса, почты"}}));

  // The merged terms stay limited to four: the two new ones push "офиса" and "почты" off the end
  // of the older list.
  turn(1, "Отчёт квартальный", "2025-03-09T09:10:00Z");
  // Same tab: one segment, n summed, newer terms first, start unchanged.
  EXPECT_EQ(segments(), (std::vector<Segment>{{1, 1, 1, 4, "2025-03-09T09:00:00Z", "2025-03-09T09:10:00Z",
                                               "отчёт, квартальный, настроить, vpn"}}));

  turn(2, "Погода завтра", "2025-03-09T09:20:00Z");
  // Going back to tab 1 opens a third segment instead of extending the first, since tab 2 was used
  // in between.
  turn(1, "снова VPN", "2025-03-09T09:30:00Z");
  auto chain = segments();
  ASSERT_EQ(chain.size(), 3u);
  // Four nodes were filed before the switch, so this segment starts at 5 and the next at 7. Terms
  // start afresh as well: the third segment takes nothing over from the first, though both belong
  // to tab 1.
  EXPECT_EQ(chain[1], (Segment{2, 5, 2, 2, "2025-03-09T09:20:00Z", "2025-03-09T09:20:00Z", "погода, завтра"}));
  EXPECT_EQ(chain[2], (Segment{3, 7, 1, 2, "2025-03-09T09:30:00Z", "2025-03-09T09:30:00Z", "снова, vpn"}));
  // Positions run on through the whole session and do not restart with a tab or a segment.
  EXPECT_EQ(places(), "1:1/1@1 2:1/1@2 3:1/1@3 4:1/1@4 5:2/2@5 6:2/2@6 7:1/3@7 8:1/3@8 ");
}

TEST_F(Recorded, ARecordedNodeMovesToItsNewPlace) {
  ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));
  turn(1, "первый вопрос", "2025-03-09T09:00:00Z");
  // Node 1 already has a place in tab 1. Filing it again replaces that place: it gets position 3,
  // after the two used so far, and position 1 stays vacant.
  auto moved = record_ingested_turns(dir(), "s", 2, {"session-q-1"}, "перенос", clock_);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<int64_t>{1}));
  EXPECT_EQ(places(), "1:2/2@3 2:1/1@2 ");
  EXPECT_EQ(segments().at(0).n, 2);  // the old segment keeps its count
}

TEST_F(Recorded, OnlyTheNewestSessionNodeOfAReferenceIsFound) {
  // This node shares the reference but has source kind "summon", so the lookup must pass over it.
  add_node("note", "чужой", "r1", "2025-03-09T09:00:00Z", "summon");
  int64_t older = add_node("question", "старый", "r1", "2025-03-09T09:00:00Z");
  int64_t newer = add_node("question", "новый", "r1", "2025-03-09T09:05:00Z");
  // Unknown references around the known one are skipped without an error. Of the two session nodes
  // the later one is returned; it has both the later time and the higher id.
  auto ids = record_ingested_turns(dir(), "s", 1, {"nothing", "r1", "also-nothing"}, "вопрос", clock_);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<int64_t>{newer}));
  EXPECT_NE(older, newer);

  // When no reference matches, the call succeeds with an empty list and files nothing, so the
  // single segment from the first call remains the only one.
  auto none = record_ingested_turns(dir(), "s", 1, {"nothing"}, "вопрос", clock_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(segments().size(), 1u);
}

TEST_F(Recorded, OnlyUntitledTabsTakeATitleFromTheQuestion) {
  ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));                 // 2: "Новая тема"
  ASSERT_TRUE(create_topic(dir(), "s", std::string("Моя тема"), clock_));      // 3
  // The tabs were made at 08:00. Moving the clock to 10:00 lets the checks below tell the time of
  // recording from the time of creation.
  clock_.advance(std::chrono::hours(2));
  // The mode line is dropped before the title is made, and the title then stops after five words:
  // "Список покупок на выходные и". Tab 1 and the tab named by hand keep their titles, yet their
  // update time still moves.
  for (int64_t tab : {1, 2, 3}) turn(tab, "[Режим: быстрый]\nСписок покупок на выходные и праздники", "");
  auto tabs = list_topics(dir(), "s", 1, clock_);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->at(0).title, "Основная");
  EXPECT_EQ(tabs->at(1).title, "Список покупок на выходные и");
  EXPECT_EQ(tabs->at(2).title, "Моя тема");
  for (const auto& tab : *tabs) EXPECT_EQ(tab.updated_at, "2025-03-09T10:00:00Z") << tab.topic_no;
  // An empty node time stamp falls back to the recording time.
  EXPECT_EQ(segments().back().last_at, "2025-03-09T10:00:00Z");
}

TEST_F(Recorded, AFailedRecordingLeavesNothingBehind) {
  turn(1, "первый", "2025-03-09T09:00:00Z");
  // The trigger is stored in the database file, so it also fires on the connection that the
  // recording opens for itself. It lets the segment be updated and refuses the node's place after
  // that.
  ASSERT_TRUE(db().exec(
      "CREATE TRIGGER refuse_place BEFORE INSERT ON node_topics BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  add_node("question", "второй", "session-q-x");
  auto failed = record_ingested_turns(dir(), "s", 1, {"session-q-x"}, "второй вопрос", clock_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "insert node_topics: refused");
  EXPECT_EQ(segments().at(0).n, 2);  // the segment update was rolled back
  // Both rows belong to the first turn.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM node_topics"), 2);
}

// Uses a bare workspace because the TopicsTest constructor already creates memory.db, which would
// make the last check meaningless.
TEST(RecordIngestedTurns, EmptyListTouchesNoDatabase) {
  tolva::testing::TempWorkspace ws;
  auto ids = record_ingested_turns(ws.root(), "s", 1, {}, "q");
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_FALSE(std::filesystem::exists(ws.root() / "memory.db"));
}

// The first argument is new text, the second the stored term list. Words are lowercased beyond
// ASCII too, and repeats are dropped. Hyphens and underscores stay inside a word while a dot
// splits it. Two-letter words and common ones such as "это" are left out. New terms come first and
// four are kept, so "новое" before "старое, новое, третье, четвёртое" gives four terms with
// "новое" once.
TEST(TopicText, TopTerms) {
  struct Case {
    std::string first, second, expected;
  } cases[] = {
      {"Как настроить VPN для офиса и почты", "", "настроить, vpn, офиса, почты"},
      {"вопрос-ответ snake_case, точка.запятая", "", "вопрос-ответ, snake_case, точка, запятая"},
      {"VPN vpn Vpn", "vpn, сеть", "vpn, сеть"},
      {"один два три четыре пять шесть", "", "один, два, три, четыре"},
      {"ab cd это что", "", ""},
      {"ΣΟΦΊΑ", "", "σοφία"},
      {"новое", "старое, новое, третье, четвёртое", "новое, старое, третье, четвёртое"},
  };
  for (const auto& c : cases) EXPECT_EQ(top_terms(c.first, c.second), c.expected) << c.first;
}

// A title takes up to five words, with no mark for the words left off. If these are still too
// long, they are cut after 36 characters and get an ellipsis, even inside a word. A question that
// is blank once its shell prefix is gone falls back to "Новая тема".
TEST(TopicText, AutoTitleAndShellPrefix) {
  struct Case {
    std::string question, title;
  } titles[] = {
      {"Короткий вопрос", "Короткий вопрос"},
      {"Пять слов и длинный хвост текста дальше", "Пять слов и длинный хвост"},
      {"Международное сотрудничество государств регионального значения",
       "Международное сотрудничество государ…"},
      {"[Оболочка Tolva Desk: правила]\n", "Новая тема"},
      {"  \n ", "Новая тема"},
  };
  for (const auto& c : titles) EXPECT_EQ(auto_title_from_question(c.question), c.title) << c.question;

  // A shell block may be followed by a mode block, and one of each is removed in that order; a
  // shell block after a mode block stays. A block ends at a bracket followed by a line break, so
  // "[Оболочка Tolva Desk] a]" goes as a whole, while one without that ending is kept and loses
  // just the leading spaces.
  struct Strip {
    std::string text, rest;
  } strips[] = {
      {"  [Оболочка Tolva Desk v2]\n  [Режим: тихий]\n Привет", "Привет"},
      {"[Режим: тихий]\n[Оболочка Tolva Desk]\nПривет", "[Оболочка Tolva Desk]\nПривет"},
      {"  [Оболочка Tolva Desk без конца] Привет", "[Оболочка Tolva Desk без конца] Привет"},
      {"[Оболочка Tolva Desk]\n[Оболочка Tolva Desk]\nещё", "[Оболочка Tolva Desk]\nещё"},
      {"[Оболочка Tolva Desk] a]\nрест", "рест"},
      {"[Оболочка Tolva · голос: выкл {\"do\":\"say\"}.]\nПривет", "Привет"},  // the shell's own contract
  };
  for (const auto& c : strips) EXPECT_EQ(strip_shell_contract_prefix(c.text), c.rest) << c.text;
}

}  // namespace
}  // namespace tolva::topics::testing
