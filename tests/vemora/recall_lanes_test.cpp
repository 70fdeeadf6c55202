// The semantic and date-window lanes: limits and merging of card and claim matches, the digest
// and topic filters, and the window lane over memories built by ingest (scores, focus days,
// marks, exclusions, the 120-id cap and the final terms).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/recall/lanes.h"

namespace tolva::vemora::recall {
namespace {

using vemora::testing::MemoryFixture;
using vemora::testing::turn;

// Answers with fixed matches and remembers the limits it was asked for.
class FixedSemantic : public SemanticService {
 public:
  std::vector<SemMatch> cards;
  std::vector<SemClaimMatch> claims;
  mutable size_t card_limit = 0;
  mutable size_t claim_limit = 0;
  mutable std::optional<std::string> as_of;

  std::vector<SemMatch> search_cards(Conn&, std::string_view, const std::optional<std::string>& a,
                                     const EmbedProvider*, size_t limit) const override {
    card_limit = limit;
    as_of = a;
    return cards;
  }
  std::vector<SemClaimMatch> search_claims(Conn&, std::string_view, const std::optional<std::string>&, bool,
                                           const IdSet*, const EmbedProvider*, size_t limit) const override {
    claim_limit = limit;
    return claims;
  }
};

SemMatch card(int64_t id, std::string text, double score, bool flag = false) {
  return SemMatch{std::move(text), "", id, score, flag};
}
SemClaimMatch claim(int64_t id, std::string text, double score, bool flag = false) {
  return SemClaimMatch{std::move(text), id, score, flag, std::nullopt};
}

class RecallLanes : public MemoryFixture {
 protected:
  int64_t add(const std::string& ref, const std::string& text, const std::string& at,
              std::optional<std::string> role = "user") {
    RawTurn t = turn(ref, "chat", "say", text);
    t.author_role = std::move(role);
    t.at = at;
    ingest("session", {t});
    return id_of(ref);
  }
  RecallOptions options_at(int64_t as_of_key) {
    RecallOptions o;
    o.as_of_key = as_of_key;
    return o;
  }
};

TEST_F(RecallLanes, SemanticLimitsAndFilters) {
  FixedSemantic sem;
  for (int64_t id = 1; id <= 8; ++id) sem.cards.push_back(card(id, "card " + std::to_string(id), 0.5));
  sem.claims = {claim(2, "claim of 2", 0.4), claim(20, "claim of 20", 0.7, true)};
  RecallOptions o;
  o.as_of_text = "2025-03-01T00:00:00Z";

  auto lane = semantic_lane(conn(), sem, "q", o, RecallViews{}, nullptr);
  EXPECT_EQ(sem.card_limit, 6u);
  EXPECT_EQ(sem.claim_limit, 24u);
  EXPECT_EQ(sem.as_of, o.as_of_text);
  EXPECT_EQ(lane.cards.size(), 6u);

  // A digest view widens both limits and hides its nodes; at most 6 cards survive.
  RecallViews views;
  views.digest = PackView{};
  views.digest->node_ids = {1};
  views.digest->sem_ids = {20};
  lane = semantic_lane(conn(), sem, "q", o, views, nullptr);
  EXPECT_EQ(sem.card_limit, 64u);
  EXPECT_EQ(sem.claim_limit, 64u);
  ASSERT_EQ(lane.cards.size(), 6u);
  EXPECT_EQ(lane.cards.front().node_id, 2);
  EXPECT_EQ(lane.cards.back().node_id, 7);
  ASSERT_EQ(lane.claims.size(), 1u);

  // A topic filter hides the other topics' nodes; boost mode filters nothing.
  RecallViews topic;
  topic.topic = TopicCtx{};
  topic.topic->other_topics = {2, 3};
  lane = semantic_lane(conn(), sem, "q", o, topic, nullptr);
  EXPECT_EQ(sem.card_limit, 64u);
  EXPECT_FALSE(lane.text.contains(2));
  EXPECT_FALSE(lane.text.contains(3));
  topic.topic->boost = true;
  lane = semantic_lane(conn(), sem, "q", o, topic, nullptr);
  EXPECT_EQ(sem.card_limit, 6u);
  EXPECT_TRUE(lane.text.contains(2));

  o.semantic = false;
  lane = semantic_lane(conn(), sem, "q", o, RecallViews{}, nullptr);
  EXPECT_TRUE(lane.cards.empty() && lane.claims.empty() && lane.text.empty());
  // The default service has no semantic tables: nothing comes back.
  lane = semantic_lane(conn(), *default_recall_services()->semantic, "q", RecallOptions{}, RecallViews{}, nullptr);
  EXPECT_TRUE(lane.cards.empty() && lane.claims.empty() && lane.score.empty());
}

TEST_F(RecallLanes, SemanticTextsScoresAndFlags) {
  FixedSemantic sem;
  sem.cards = {card(1, "first card", 0.5, true), card(1, "second card", 0.3), card(2, "card two", 0.6)};
  sem.claims = {
      claim(1, "claim one", 0.9),          // keeps the card's text, raises the score
      claim(2, "claim two", 0.1, true),    // lower: the card's score stays; flagged
      claim(3, "zero claim", 0.0, true),   // new node, score 0: text but no score
      claim(4, "claim four", 0.2, true),   // new node, flagged: both flag sets
      claim(4, "claim four again", 0.3),   // a later, higher score replaces it
  };
  auto lane = semantic_lane(conn(), sem, "q", RecallOptions{}, RecallViews{}, nullptr);
  EXPECT_EQ(lane.text.at(1), "second card");  // a later card of the same node replaces both
  EXPECT_DOUBLE_EQ(lane.score.at(1), 0.9);
  EXPECT_EQ(lane.text.at(2), "card two");
  EXPECT_DOUBLE_EQ(lane.score.at(2), 0.6);
  EXPECT_EQ(lane.text.at(3), "zero claim");
  EXPECT_FALSE(lane.score.contains(3));
  EXPECT_EQ(lane.text.at(4), "claim four");
  EXPECT_DOUBLE_EQ(lane.score.at(4), 0.3);
  EXPECT_EQ(lane.card_flagged, (IdSet{1, 2, 3, 4}));
  EXPECT_EQ(lane.claim_flagged, (IdSet{3, 4}));
}

TEST_F(RecallLanes, FocusDays) {
  struct Case {
    DateWindow window;
    std::optional<int64_t> as_of;
    int64_t expected;
  };
  const Case cases[] = {
      {{20240301, 20240303}, std::nullopt, 20240302}, {{20240228, 20240301}, std::nullopt, 20240229},
      {{20230228, 20230301}, std::nullopt, -1},
      {{20240229, 20240302}, std::nullopt, 20240301}, {{20240305, 20240305}, std::nullopt, 20240305},
      {{20250311, 20250312}, 20250312, 20250312},     {{20250311, 20250312}, 20250313, -1},
      {{20250301, 20250307}, 20250312, -1},           {{20250201, 20250231}, 20250312, -1},
      {{-1, -1}, std::nullopt, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(focus_day(c.window, c.as_of), c.expected) << c.window.first << "-" << c.window.second;
  }
}

TEST_F(RecallLanes, DateWordsLeaveTheFinalTerms) {
  EXPECT_EQ(drop_date_words({"2024", "бюджет", "марта", "15", "123", "1812"}),
            (std::vector<std::string>{"бюджет", "123", "1812"}));
  EXPECT_EQ(drop_date_words({"2024", "марта"}), (std::vector<std::string>{"2024", "марта"}));
}

TEST_F(RecallLanes, WindowLaneScoresAndOrder) {
  // The as-of key 20240303; the question names 2 March 2024, a window of three days.
  const int64_t focus_user_two = add("a", "Бюджет и отчёт", "2024-03-02T10:00:00Z");
  const int64_t focus_assistant = add("b", "бюджет", "2024-03-02T11:00:00Z", "assistant");
  const int64_t edge_user = add("c", "про отчёт", "2024-03-01T10:00:00Z");
  const int64_t edge_plain = add("d", "ничего общего", "2024-03-03T09:00:00Z", "assistant");
  const int64_t outside = add("e", "бюджет и отчёт", "2024-03-05T10:00:00Z");
  const int64_t superseded = add("f", "бюджет старый", "2024-03-02T12:00:00Z");
  const int64_t erased = add("g", "бюджет стёртый", "2024-03-02T13:00:00Z");
  const int64_t excluded = add("h", "бюджет и отчёт", "2024-03-02T14:00:00Z");
  mark(superseded, "superseded");
  mark(erased, "erased");

  RecallOptions o = options_at(20240303);
  o.excluded_ids = {excluded};
  auto lane = date_window_lane(conn(), "бюджет и отчёт 2 марта 2024", {"2024", "бюджет", "марта", "отчёт"}, o,
                               RecallViews{});
  EXPECT_EQ(lane.windows, (std::vector<DateWindow>{{20240301, 20240303}}));
  EXPECT_EQ(lane.final_terms, (std::vector<std::string>{"бюджет", "отчёт"}));
  // 1 (user) + 1 (focus day) + 2·2 (terms) = 6; 1 + 2 = 3; 1 + 2 = 3 (ties: newer first); 0.
  EXPECT_EQ(lane.ids, (std::vector<int64_t>{focus_user_two, edge_user, focus_assistant, edge_plain}));
  EXPECT_EQ(lane.id_set.size(), 4u);
  EXPECT_FALSE(lane.id_set.contains(outside));

  o.historical = true;
  lane = date_window_lane(conn(), "бюджет и отчёт 2 марта 2024", {"бюджет", "отчёт"}, o, RecallViews{});
  EXPECT_TRUE(lane.id_set.contains(superseded));
  EXPECT_FALSE(lane.id_set.contains(erased));

  // The digest view's nodes and a topic filter's other topics stay out.
  RecallViews views;
  views.digest = PackView{};
  views.digest->node_ids = {focus_user_two};
  views.topic = TopicCtx{};
  views.topic->other_topics = {edge_user};
  lane = date_window_lane(conn(), "2 марта 2024", {"2024", "марта"}, options_at(20240303), views);
  EXPECT_EQ(lane.final_terms, (std::vector<std::string>{"2024", "марта"}));  // nothing else would remain
  EXPECT_FALSE(lane.id_set.contains(focus_user_two));
  EXPECT_FALSE(lane.id_set.contains(edge_user));
  EXPECT_TRUE(lane.id_set.contains(focus_assistant));
}

TEST_F(RecallLanes, WindowLaneOverlapsAsOfTextAndSwitch) {
  const int64_t friday = add("a", "пятничная встреча", "2025-03-07T10:00:00Z");
  const int64_t late = add("b", "после отметки", "2025-03-07T18:00:00Z");
  // «в прошлую пятницу» on Wednesday 12 March 2025 gives 6–8 March and 27 February – 1 March.
  RecallOptions o = options_at(20250312);
  auto lane = date_window_lane(conn(), "в прошлую пятницу", {"прошлую", "пятницу"}, o, RecallViews{});
  ASSERT_EQ(lane.windows.size(), 2u);
  EXPECT_EQ(lane.ids, (std::vector<int64_t>{late, friday}));  // equal scores: newer first

  o.as_of_text = "2025-03-07T12:00:00Z";  // nodes at or after the as-of time are left out
  lane = date_window_lane(conn(), "в прошлую пятницу", {"прошлую", "пятницу"}, o, RecallViews{});
  EXPECT_EQ(lane.ids, (std::vector<int64_t>{friday}));

  o.temporal_window = false;
  lane = date_window_lane(conn(), "в прошлую пятницу", {"прошлую", "пятницу"}, o, RecallViews{});
  EXPECT_TRUE(lane.windows.empty());
  EXPECT_TRUE(lane.ids.empty());
  EXPECT_EQ(lane.final_terms, (std::vector<std::string>{"прошлую", "пятницу"}));
}

TEST_F(RecallLanes, NodeInTwoWindowsKeepsItsFirstScore) {
  // «сегодня» (11–12 March, focus 12) comes before «вчера» (10–12 March, focus 11).
  const int64_t both = add("x", "утро", "2025-03-11T08:00:00Z");
  const int64_t second_only = add("w", "вечер", "2025-03-10T20:00:00Z");
  auto lane = date_window_lane(conn(), "вчера и сегодня", {"вчера", "сегодня"}, options_at(20250312), RecallViews{});
  ASSERT_EQ(lane.windows, (std::vector<DateWindow>{{20250311, 20250312}, {20250310, 20250312}}));
  // Both score 1: the focus bonus of the second window does not reach the node the first one took.
  EXPECT_EQ(lane.ids, (std::vector<int64_t>{second_only, both}));
}

TEST_F(RecallLanes, WindowLaneKeepsTheBest120) {
  std::vector<RawTurn> turns;
  for (int i = 0; i < 130; ++i) {
    RawTurn t = turn(std::string("n").append(std::to_string(i)), "chat", "say",
                     std::string(i < 5 ? "отчёт номер " : "строка ").append(std::to_string(i)));
    t.author_role = "assistant";
    t.at = "2024-03-02T10:00:00Z";
    turns.push_back(t);
  }
  ingest("session", turns);
  auto lane = date_window_lane(conn(), "отчёт 2 марта 2024", {"отчёт"}, options_at(20240310), RecallViews{});
  ASSERT_EQ(lane.ids.size(), 120u);
  // The five that hold the term come first, newest first; then the newest of the rest.
  EXPECT_EQ(lane.ids.front(), id_of("n4"));
  EXPECT_EQ(lane.ids[4], id_of("n0"));
  EXPECT_EQ(lane.ids[5], id_of("n129"));
  EXPECT_FALSE(lane.id_set.contains(id_of("n14")));
}

}  // namespace
}  // namespace tolva::vemora::recall
