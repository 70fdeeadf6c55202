// The recent-window road over a real memory: which nodes it lists, in which order, with which
// scores, and how it keeps one session from crowding out the others.
#include <gtest/gtest.h>

#include <ctime>

#include "common/unicode.h"
#include "memory_fixture.h"
#include "vemora/context/recent_recall.h"

namespace tolva::vemora {
namespace {

using context::Eligibility;
using context::RecentWindow;
using testing::MemoryFixture;
using testing::turn;
using tolva::testing::ScopedEnv;

constexpr std::string_view kNoon = "2025-03-01T12:00:00Z";
const RecentWindow kDay{RecentWindow::Kind::Minutes, 1440};

// The node time `m` minutes before noon of 2025-03-01, as sessions write it.
std::string minutes_before_noon(int m) {
  // The parsed time counts in minutes, so m is subtracted as it stands; the formatted text stops
  // at the minute and gets its seconds and zone here. For m = 5 the result is
  // 2025-03-01T11:55:00Z.
  return context::format_minute(*context::parse_ts("2025-03-01T12:00") - m) + ":00Z";
}

class Recent : public MemoryFixture {
 protected:
  // An empty text is replaced by one long enough to pass the length rule that drops "short" below,
  // and an empty session leaves session_ref as turn() set it, which gives a node without a
  // session.
  RawTurn at(std::string ref, int minutes_ago, std::string session, std::string text = "",
             std::optional<std::string> role = "user") {
    RawTurn t = turn(ref, "chat", "say", text.empty() ? "a long enough text of " + ref : std::move(text));
    t.at = minutes_before_noon(minutes_ago);
    if (!session.empty()) t.session_ref = std::move(session);
    t.author_role = std::move(role);
    return t;
  }

  std::vector<Hit> recent(size_t k, std::string_view question = "что было", RecentWindow window = kDay,
                          const Eligibility& eligibility = {}) {
    return context::recent_hits_with(conn(), window, kNoon, k, question, eligibility, read_recall_settings().recent,
                                     clock_);
  }

  static std::vector<std::string> refs(const std::vector<Hit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.source_ref);
    return out;
  }
};

// The nodes that must stay out each break one rule and otherwise lie well inside the window; "old"
// fails by age alone, 1500 minutes against 1440. A wrong list therefore points to a single rule.
TEST_F(Recent, ListsOnlyEligibleNodes) {
  ingest("session", {at("keep", 1, "s1"), at("short", 2, "s1", "  ok, done.  "),
                     at("sys", 3, "s1", "<system-reminder> whatever follows it"),
                     at("cmd", 4, "s1", "<local-command-stdout> output text"), at("arm", 5, "s1", "", "tool"),
                     at("old", 60 * 25, "s1"), at("gone", 6, "s1"), at("red", 7, "s1"), at("ver", 8, "s1"),
                     at("ex1", 9, "s1"), at("ex2", 10, "s1"), at("exs", 11, "quiet"), at("exser", 12, ""),
                     at("topic", 13, "s1")});
  // The same ref and time with another text makes a second version; without the historical switch
  // just the newer one is listed.
  RawTurn newer = at("ver", 8, "s1", "the second version of ver");
  ingest("session", {newer});
  ASSERT_TRUE(conn().exec("INSERT INTO node_marks SELECT id,'erased' FROM nodes WHERE source_ref='gone'"));
  ASSERT_TRUE(conn().exec("UPDATE nodes SET text='[REDACTED_BY_OWNER]' WHERE source_ref='red'"));
  ASSERT_TRUE(conn().exec("UPDATE nodes SET series='other' WHERE 0"));  // the guard leaves series alone

  ScopedEnv ids("VEMO_EXCLUDE_IDS", (std::to_string(id_of("ex1")) + ",abc,\n " + std::to_string(id_of("ex2"))).c_str());
  // chat2 hides nothing although the nodes here are in series chat, so names are compared whole
  // and not by prefix.
  ScopedEnv sessions("VEMO_EXCLUDE_SESSIONS", " quiet ,chat2");
  Eligibility blocked;
  blocked.off_topic_ids.insert(id_of("topic"));

  EXPECT_EQ(refs(recent(20, "что было", kDay, blocked)), (std::vector<std::string>{"keep", "ver", "exser"}));
  {
    // The value is accepted in mixed case and with blanks around it. It brings back the older
    // version of "ver", but not the erased, redacted or excluded nodes.
    ScopedEnv historical("VEMO_HISTORICAL", " Yes ");
    auto hits = recent(20, "что было", kDay, blocked);
    EXPECT_EQ(refs(hits), (std::vector<std::string>{"keep", "ver", "ver", "exser"}));
  }
  // A series named in the exclusions hides nodes without a session as well.
  ScopedEnv by_series("VEMO_EXCLUDE_SESSIONS", "quiet,chat");
  EXPECT_EQ(refs(recent(20, "что было", kDay, blocked)), std::vector<std::string>{});
}

TEST_F(Recent, HitsCarryTheRowAndAScoreByPosition) {
  // The opening has 16 characters and the filler 300, so the text has 316, well over the default
  // snippet of 160. "завтра" is "tomorrow", which gives a node of 2025-03-01 the due date
  // 2025-03-02.
  RawTurn t = at("h1", 5, "s1", "Напомню завтра: " + std::string(300, 'x'));
  t.peer = "anna";
  ingest("session", {t, at("h2", 6, "s1")});
  auto hits = recent(5);
  ASSERT_EQ(hits.size(), 2u);
  const Hit& h = hits[0];
  EXPECT_EQ(h.id, id_of("h1"));
  EXPECT_EQ(h.at_utc, minutes_before_noon(5));
  EXPECT_EQ(h.kind, "say");
  EXPECT_EQ(h.peer, "anna");
  EXPECT_EQ(h.source_kind, "session");
  EXPECT_EQ(h.series, "chat");
  EXPECT_EQ(h.due_at, "2025-03-02");
  EXPECT_EQ(h.tags, std::vector<std::string>{"recent"});
  EXPECT_EQ(h.author_role, "user");
  EXPECT_EQ(h.origin_tier, "head");
  EXPECT_EQ(utf8::length(h.text), 160u);
  EXPECT_EQ(h.score, 2.0);
  EXPECT_EQ(hits[1].score, 1.0);

  struct Case {
    const char* value;
    size_t chars;
  };
  // 40 and 16000 are accepted, while 20, 20000 and the malformed 4o fall back to 160 instead of
  // being clamped. With 16000 the whole text of 316 characters comes back.
  for (const Case& c : {Case{"20", 160}, Case{"20000", 160}, Case{"40", 40}, Case{"+50", 50}, Case{"4o", 160},
                        Case{"16000", 316}}) {
    ScopedEnv snippet("VEMO_SNIPPET_CHARS", c.value);
    EXPECT_EQ(utf8::length(recent(5)[0].text), c.chars) << c.value;
  }
}

// One session may first take half of k; its further nodes wait behind the other sessions and fill
// the places left over. With k 12 the cap is 6: six busy nodes, five calm ones, then busy6.
TEST_F(Recent, SessionCapSpillsTheBusySession) {
  std::vector<RawTurn> batch;
  for (int i = 0; i < 30; ++i) batch.push_back(at("busy" + std::to_string(i), i + 1, "busy"));
  for (int i = 0; i < 5; ++i) batch.push_back(at("calm" + std::to_string(i), 100 + i, "calm"));
  ingest("session", batch);

  auto hits = recent(12);
  std::vector<std::string> want;
  for (int i = 0; i < 6; ++i) want.push_back("busy" + std::to_string(i));
  for (int i = 0; i < 5; ++i) want.push_back("calm" + std::to_string(i));
  want.push_back("busy6");
  EXPECT_EQ(refs(hits), want);
  // Scores start at 35, the 30 + 5 candidates, and not at the 12 returned, so the count is taken
  // before k cuts.
  for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].score, 35.0 - static_cast<double>(i));

  struct Case {
    size_t k;
    std::vector<std::string> refs;
  };
  const Case caps[] = {
      {4, {"busy0", "busy1", "calm0", "calm1"}},                             // cap 2
      {6, {"busy0", "busy1", "busy2", "calm0", "calm1", "calm2"}},           // cap 3
      {0, {"busy0"}},                                                        // k 0 is 1
  };
  for (const auto& c : caps) EXPECT_EQ(refs(recent(c.k)), c.refs) << c.k;

  // The last three nodes of all history, whatever k asks for.
  ingest("session", {at("ancient", 60 * 24 * 400, "calm")});
  EXPECT_EQ(refs(recent(12, "что было", {RecentWindow::Kind::Count, 3})),
            (std::vector<std::string>{"busy0", "busy1", "busy2"}));
  // A wide count reaches all history; the busy session's overflow still comes last.
  auto wide = refs(recent(40, "что было", {RecentWindow::Kind::Count, 100}));
  // With k 40 the cap is 20: busy0 to busy19 and the five calm nodes fill indexes 0 to 24, ancient
  // takes 25, and the ten busy nodes left over follow from 26, 36 in all.
  ASSERT_EQ(wide.size(), 36u);
  EXPECT_EQ(wide[25], "ancient");
  EXPECT_EQ(wide[26], "busy20");
}

// Of five nodes the newest four are a1, u1, a2 and u2. A request question moves the user's turns
// among these four to the front and keeps the time order within each role; u3 does not push out an
// assistant turn.
TEST_F(Recent, RequestQuestionsPutTheUsersTurnsFirst) {
  ingest("session", {at("a1", 1, "s1", "", "assistant"), at("u1", 2, "s2"), at("a2", 3, "s3", "", "assistant"),
                     at("u2", 4, "s4"), at("u3", 5, "s5")});
  for (std::string q : {"Какая была последняя просьба?", "what was my last REQUEST", "what did I ask you"}) {
    EXPECT_EQ(refs(recent(4, q)), (std::vector<std::string>{"u1", "u2", "a1", "a2"})) << q;
  }
  EXPECT_EQ(refs(recent(4, "что было")), (std::vector<std::string>{"a1", "u1", "a2", "u2"}));
}

// With nothing in the day before now, the window moves to the day that ends at the newest
// activity. "same-day" is 600 minutes older than "last" and stays; "before" is 1500 minutes older
// and falls out.
TEST_F(Recent, AutoModeFallsBackToTheDayBeforeTheLastActivity) {
  const int three_days = 3 * 24 * 60;
  ingest("session", {at("last", three_days, "s1"), at("same-day", three_days + 600, "s2"),
                     at("before", three_days + 1500, "s3")});
  auto hits = context::recent_hits_auto_with(conn(), kNoon, 10, "где мы остановились", {}, read_recall_settings().recent, clock_);
  EXPECT_EQ(refs(hits), (std::vector<std::string>{"last", "same-day"}));

  ingest("session", {at("today", 30, "s1")});
  hits = context::recent_hits_auto_with(conn(), kNoon, 10, "где мы остановились", {}, read_recall_settings().recent, clock_);
  EXPECT_EQ(refs(hits), std::vector<std::string>{"today"});

  // An empty memory gives nothing.
  ASSERT_TRUE(conn().exec("UPDATE nodes SET origin_tier='arm'"));
  EXPECT_TRUE(context::recent_hits_auto_with(conn(), kNoon, 10, "где мы остановились", {}, read_recall_settings().recent, clock_).empty());
}

TEST_F(Recent, UnderTheRunningClockEveryKindIsMeasuredInUtc) {
  // West of UTC a local clock lags five hours; turns stored without a time carry the UTC time and
  // must still fall inside the last hour, for sessions as for agents.
  testing::ScopedZone zone("EST5");
  ingest("session", {turn("sess", "chat", "say", "stored without a time by a session")});
  ingest("codex", {turn("agent", "chat", "say", "stored without a time by an agent")});
  clock_.advance(std::chrono::minutes(30));
  // No current time is passed, so the injected clock decides: 30 minutes after storing both nodes
  // are inside, and after 61 neither is.
  auto hits = context::recent_hits_with(conn(), {RecentWindow::Kind::Minutes, 60}, std::nullopt, 10, "что было", {},
                                        read_recall_settings().recent, clock_);
  EXPECT_EQ(refs(hits), (std::vector<std::string>{"agent", "sess"}));
  clock_.advance(std::chrono::minutes(31));
  EXPECT_TRUE(context::recent_hits_with(conn(), {RecentWindow::Kind::Minutes, 60}, std::nullopt, 10, "что было", {},
                                        read_recall_settings().recent, clock_)
                  .empty());
}

TEST_F(Recent, AsOfTimeFixesTheClockAndHidesLaterNodes) {
  ingest("session", {at("n0", 0, "s1"), at("n2", 2, "s2"), at("n3", 3, "s3"), at("n30", 30, "s4")});
  // Nodes stamped at or after the as-of time are left out, and the window ends there.
  ScopedEnv asof("VEMO_ASOF_TS", minutes_before_noon(2).c_str());
  // The as-of time is 11:58 and wins over the noon that recent() passes. n0 is later and n2
  // exactly at it, so both go; n30 lies before the window's start at 11:38.
  EXPECT_EQ(refs(recent(10, "что было", {RecentWindow::Kind::Minutes, 20})), std::vector<std::string>{"n3"});
  // A value of nine bytes or fewer bounds nothing and is no time either.
  ScopedEnv short_value("VEMO_ASOF_TS", "2025-03-0");
  // Noon ends the window again, and n0, stamped at noon itself, counts as inside: this bound is
  // inclusive, the as-of bound is not.
  EXPECT_EQ(refs(recent(10, "что было", {RecentWindow::Kind::Minutes, 20})),
            (std::vector<std::string>{"n0", "n2", "n3"}));
}

TEST(RecentOptions, EnvListSplitsAtCommasAndLineFeeds) {
  ScopedEnv v("VEMO_X_LIST", " a , b\nc,,\n  ,a ");
  // Items are trimmed, empty ones dropped, and the second a merges into the first.
  EXPECT_EQ(env_list("VEMO_X_LIST"), (std::set<std::string>{"a", "b", "c"}));
  ScopedEnv none("VEMO_X_LIST", nullptr);
  EXPECT_TRUE(env_list("VEMO_X_LIST").empty());
}

}  // namespace
}  // namespace tolva::vemora
