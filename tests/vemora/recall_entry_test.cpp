// The recall entry: routing between the ranked road and the recent-window road, and the packing
// of recent hits and inner ranked hits into one packet of at most k hits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "memory_fixture.h"
#include "vemora/recall/pipeline.h"
#include "vemora/recall/recall.h"

namespace tolva::vemora {
namespace {

using context::RecentWindow;
using tolva::testing::ScopedEnv;
using vemora::testing::ids_of;
using vemora::testing::MemoryFixture;
using vemora::testing::turn;
using vemora::testing::user_turn;

Hit hit(int64_t id, std::string at = "2025-03-01T11:30:00Z") {
  Hit h;
  h.id = id;
  h.source_kind = "session";
  h.at_utc = std::move(at);
  return h;
}

std::vector<Hit> hits(std::initializer_list<int64_t> ids) {
  std::vector<Hit> out;
  for (auto id : ids) out.push_back(hit(id));
  return out;
}

constexpr std::string_view kNoon = "2025-03-01T12:00:00Z";

TEST(RecentPacking, WindowModeKeepsInnerHitsInsideTheWindowFirst) {
  const auto noon = context::RefClock::resolve(std::nullopt, kNoon);
  // Count window: an inner hit survives only when it is one of the recent hits.
  RecallPacket inner{"past", hits({7, 1, 8, 3})};
  auto merged = merge_window_hits(inner, hits({1, 2, 3, 4, 5}), {RecentWindow::Kind::Count, 5}, noon, 12);
  EXPECT_EQ(ids_of(merged), (std::vector<int64_t>{1, 3, 2, 4, 5}));
  // No recent hits: nothing qualifies.
  EXPECT_TRUE(merge_window_hits(inner, {}, {RecentWindow::Kind::Count, 5}, noon, 12).empty());

  // Minutes window of two hours before noon: the hit of the day before is dropped.
  RecallPacket timed{"past", {hit(7, "2025-03-01T10:30:00Z"), hit(8, "2025-02-28T11:00:00Z"), hit(9)}};
  merged = merge_window_hits(timed, hits({9, 4}), {RecentWindow::Kind::Minutes, 120}, noon, 3);
  EXPECT_EQ(ids_of(merged), (std::vector<int64_t>{7, 9, 4}));
  // The bound k holds on both walks.
  merged = merge_window_hits(timed, hits({9, 4, 5}), {RecentWindow::Kind::Minutes, 120}, noon, 2);
  EXPECT_EQ(ids_of(merged), (std::vector<int64_t>{7, 9}));
}

TEST(RecentPacking, AutoModeReservesHalfForTheInnerRecall) {
  struct Case {
    std::string name;
    std::optional<RecallPacket> inner;
    std::vector<Hit> recent;
    size_t k;
    std::vector<int64_t> expected;
  };
  const std::vector<Case> cases = {
      // k = 12: six recent hits first, then the inner hits, then the set-aside recent hits.
      {"reserve", RecallPacket{"past", hits({101, 102, 103, 3})}, hits({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 12,
       {1, 2, 3, 4, 5, 6, 101, 102, 103, 7, 8, 9}},
      // No inner recall: the recent hits take every place.
      {"no inner", std::nullopt, hits({1, 2, 3}), 2, {1, 2}},
      // A recent hit repeated in the recent list is set aside and dropped at the end.
      {"repeat", RecallPacket{"plain", {}}, hits({1, 1, 2}), 4, {1, 2}},
      // k = 3: one place kept for the inner recall (3 − 3/2 = 2 recent hits first).
      {"odd k", RecallPacket{"past", hits({9, 8})}, hits({1, 2, 3}), 3, {1, 2, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(merge_auto_hits(c.inner, c.recent, c.k)), c.expected) << c.name;
  }
}

class Entry : public MemoryFixture {
 protected:
  void add_recent(int n) {
    std::vector<RawTurn> batch;
    for (int i = 0; i < n; ++i) {
      RawTurn t = turn("r" + std::to_string(i), "chat", "say", "заметка номер" + std::to_string(i) + " про ремонт");
      t.author_role = "user";
      t.session_ref = "s" + std::to_string(i % 4);
      t.at = "2025-03-01T11:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z";
      batch.push_back(t);
    }
    ingest("session", batch);
  }
  RecallPacket recall(std::string text, size_t limit = 12) {
    RecallQuery q;
    q.text = std::move(text);
    q.limit = limit;
    q.now = std::string(kNoon);
    return recall_with_provider(conn(), q, nullptr, engine_->services(), clock_);
  }
  RecallPacket ranked(std::string text, size_t limit = 12) {
    RecallQuery q;
    q.text = std::move(text);
    q.limit = limit;
    q.now = std::string(kNoon);
    const RecallSettings settings = testing::plain_settings();
    return recall::recall_core(conn(), {q, nullptr, settings, engine_->services(), clock_});
  }
};

TEST_F(Entry, OrdinaryQuestionsAndASwitchedOffRouteTakeTheRankedRoad) {
  add_recent(6);
  ScopedEnv no_window("VEMO_RECENT", nullptr);
  for (const char* question : {"сколько стоил ремонт", "где мы остановились"}) {
    std::optional<ScopedEnv> route;
    if (std::string_view(question) == "где мы остановились") route.emplace("VEMO_RECENT_ROUTE", "off");
    auto got = recall(question);
    auto expected = ranked(question);
    EXPECT_EQ(got.mode, expected.mode) << question;
    EXPECT_EQ(ids_of(got.hits), ids_of(expected.hits)) << question;
  }
  // With the route on, the same question is answered from the newest nodes.
  EXPECT_EQ(recall("где мы остановились").mode, "recent");
}

TEST_F(Entry, AWindowSendsEveryQuestionToTheRecentRoad) {
  add_recent(20);
  ScopedEnv window("VEMO_RECENT", "5");
  auto packet = recall("сколько стоил ремонт");
  EXPECT_EQ(packet.mode, "recent");
  EXPECT_LE(packet.hits.size(), 5u);
  EXPECT_FALSE(packet.hits.empty());
  std::set<int64_t> unique;
  for (const auto& h : packet.hits) unique.insert(h.id);
  EXPECT_EQ(unique.size(), packet.hits.size());

  ScopedEnv day("VEMO_RECENT", "1d");
  packet = recall("сколько стоил ремонт", 0);  // a limit of 0 reads as 12
  EXPECT_EQ(packet.mode, "recent");
  EXPECT_LE(packet.hits.size(), 12u);
  EXPECT_GT(packet.hits.size(), 5u);
}

TEST_F(Entry, AutoModeLeavesHalfThePacketToTheRankedRecall) {
  add_recent(8);  // fresh notes of the last hour
  RawTurn old = turn("kitchen", "chat", "say", "Смета на кухню: плитка и столешница, бригадир Олег");
  old.author_role = "user";
  old.session_ref = "old";
  old.at = "2025-01-20T10:00:00Z";
  ingest("session", {old});
  ScopedEnv no_window("VEMO_RECENT", nullptr);
  auto packet = recall("где мы остановились со сметой на кухню?", 4);
  ASSERT_EQ(packet.mode, "recent");
  ASSERT_EQ(packet.hits.size(), 4u);
  // Two places go to the newest notes, the next to the ranked recall's answer.
  EXPECT_TRUE(packet.hits[0].source_ref.starts_with("r")) << packet.hits[0].source_ref;
  EXPECT_TRUE(packet.hits[1].source_ref.starts_with("r")) << packet.hits[1].source_ref;
  EXPECT_EQ(packet.hits[2].source_ref, "kitchen");
  EXPECT_TRUE(packet.hits[3].source_ref.starts_with("r")) << packet.hits[3].source_ref;
}

TEST_F(Entry, EmptyMemoryGivesPlainOrAnEmptyRecentPacket) {
  {
    ScopedEnv no_window("VEMO_RECENT", nullptr);
    auto packet = recall("где мы остановились");
    EXPECT_EQ(packet.mode, "plain");
    EXPECT_TRUE(packet.hits.empty());
  }
  ScopedEnv window("VEMO_RECENT", "2h");
  auto packet = recall("что угодно");
  EXPECT_EQ(packet.mode, "recent");
  EXPECT_TRUE(packet.hits.empty());
}

TEST_F(Entry, APromiseQuestionFindsOpenPromisesThatShareNoWordWithIt) {
  ingest("session", {user_turn("p", "core", "Пришлю смету Олегу в пятницу", "s", "2025-02-01T10:00:00Z"),
                     user_turn("d", "core", "Позвоню мастеру завтра утром", "s", "2025-02-01T10:00:01Z")});
  ASSERT_EQ(one("SELECT count(*) FROM node_marks WHERE mark='promise'"), "2");
  mark(id_of("d"), "done");

  RecallQuery q;
  q.text = "напомни, что я должен?";
  q.now = std::string(kNoon);
  auto packet = engine_->recall(q);
  ASSERT_EQ(packet.mode, "past");
  ASSERT_EQ(packet.hits.size(), 1u);
  EXPECT_EQ(packet.hits[0].source_ref, "p");
  EXPECT_EQ(packet.hits[0].tags, std::vector<std::string>{"promise"});
}

class OneDigest : public DigestService {
 public:
  int64_t anchor = 0;
  std::optional<PackView> open_view(Conn&) const override { return PackView{}; }
  std::vector<DigestHit> search(const PackView&, const std::vector<std::vector<std::string>>&, size_t,
                                size_t) const override {
    DigestHit h;
    h.digest_id = 1;
    h.anchor_id = anchor;
    h.matched_groups = 2;  // both groups of the question
    h.n_src = 3;
    h.text = "сводка: смета и плитка";
    h.last_at = "2025-01-01T00:00:00Z";
    return {h};
  }
};

TEST_F(Entry, NoMatchStillAnswersWithOpenPromisesAndDigests) {
  ingest("session",
         {user_turn("p", "chat", "Договорились: я обещал прислать смету в пятницу", "s", "2025-02-01T10:00:00Z"),
          user_turn("o", "chat", "Плитку выбрали светлую, испанскую", "s2", "2025-02-02T10:00:00Z")});
  RecallQuery q;
  q.text = "что я обещал?";
  auto options = testing::env_options(q, clock_);
  const recall::RecallViews none;
  const std::vector<std::string> terms;

  auto packet = recall::no_match_packet(conn(), engine_->services(), q.text, {"обещал"}, options, none, terms);
  ASSERT_EQ(packet.mode, "past");
  ASSERT_EQ(packet.hits.size(), 1u);
  EXPECT_EQ(packet.hits[0].source_ref, "p");
  EXPECT_EQ(packet.hits[0].tags, std::vector<std::string>{"promise"});
  EXPECT_EQ(packet.hits[0].score, 0.0);
  EXPECT_EQ(recall::no_match_packet(conn(), engine_->services(), "какая погода", {"погода"}, options, none, terms).mode,
            "plain");

  // With a digest view open, a matching digest brings its anchor in, shown by the digest and then
  // the anchor's own words.
  auto digests = std::make_shared<OneDigest>();
  digests->anchor = id_of("o");
  RecallServices services = engine_->services();
  services.digests = digests;
  recall::RecallViews with_view;
  with_view.digest = PackView{};
  packet = recall::no_match_packet(conn(), services, "что я обещал про плитку?", {"обещал", "плитку"}, options,
                                   with_view, terms);
  ASSERT_EQ(packet.hits.size(), 2u);
  EXPECT_EQ(packet.hits[1].source_ref, "o");
  EXPECT_EQ(packet.hits[1].tags, std::vector<std::string>{"digest"});
  EXPECT_EQ(packet.hits[1].text, "сводка: смета и плитка Плитку выбрали светлую, испанскую");
}

// A digest store that changes the environment while a recall is under way, as another thread of
// the program might.
class EnvChangingDigests : public DigestService {
 public:
  std::optional<PackView> open_view(Conn&) const override {
    ::setenv("VEMO_SNIPPET_CHARS", "40", 1);
    ::setenv("VEMO_EXCLUDE_IDS", std::to_string(excluded).c_str(), 1);
    return std::nullopt;
  }
  int64_t excluded = 0;
};

TEST_F(Entry, TheEnvironmentIsReadOnceWhenTheCallBegins) {
  ScopedEnv width("VEMO_SNIPPET_CHARS", nullptr);
  ScopedEnv ids("VEMO_EXCLUDE_IDS", nullptr);
  ScopedEnv pack("VEMO_PACK", "1");
  ScopedEnv window("VEMO_RECENT", "2h");
  auto digests = std::make_shared<EnvChangingDigests>();
  auto services = std::make_shared<RecallServices>(engine_->services());
  services->digests = digests;
  open(services);
  const std::string long_text = "ремонт кухни: " + std::string(300, 'x');
  RawTurn a = turn("a", "chat", "say", long_text);
  RawTurn b = turn("b", "chat", "say", "ремонт ванной: " + std::string(300, 'y'));
  for (RawTurn* t : {&a, &b}) {
    t->author_role = "user";
    t->at = "2025-03-01T11:30:00Z";
  }
  ingest("session", {a, b});
  digests->excluded = id_of("a");

  // A question without terms takes the recent road alone; its eligibility opens the digest view
  // before the recent rows are read, and those still follow the options of the call's start: no
  // exclusion, 160-character snippets.
  auto first = recall("?");
  ASSERT_EQ(first.mode, "recent");
  std::set<std::string> refs;
  for (const auto& h : first.hits) {
    refs.insert(h.source_ref);
    EXPECT_EQ(utf8::length(h.text), 160u) << h.source_ref;
  }
  EXPECT_EQ(refs, (std::set<std::string>{"a", "b"}));

  // The next call reads the changed environment.
  auto second = recall("?");
  ASSERT_EQ(second.hits.size(), 1u);
  EXPECT_EQ(second.hits[0].source_ref, "b");
  EXPECT_EQ(utf8::length(second.hits[0].text), 40u);
}

// A digest store that, when the recall opens its view, reads through the recall's connection and
// then lets another connection store a turn that matches the question.
class WriterOnTheSide : public DigestService {
 public:
  std::optional<PackView> open_view(Conn& conn) const override {
    (void)conn.first_text("SELECT count(*) FROM nodes");
    if (other) {
      RawTurn t = testing::turn("late", "chat", "say", "сосед тоже делает ремонт кухни");
      t.at = "2025-03-01T11:00:00Z";
      EXPECT_TRUE(other->ingest_batch("session", {t}));
      other = nullptr;
    }
    return std::nullopt;
  }
  mutable Engine* other = nullptr;
};

TEST_F(Entry, ARecallReadsOneSnapshotAndLeavesNoTransactionBehind) {
  ScopedEnv pack("VEMO_PACK", "1");
  auto digests = std::make_shared<WriterOnTheSide>();
  auto services = std::make_shared<RecallServices>(engine_->services());
  services->digests = digests;
  open(services);
  RawTurn t = turn("kitchen", "chat", "say", "Ремонт кухни закончили в феврале");
  t.at = "2025-02-20T10:00:00Z";
  ingest("session", {t});
  auto other = Engine::open(ws_.path("mem.db").string());
  ASSERT_TRUE(other) << other.error();
  digests->other = &*other;

  auto refs = [](const RecallPacket& p) {
    std::set<std::string> out;
    for (const auto& h : p.hits) out.insert(h.source_ref);
    return out;
  };
  // The turn stored while the recall was under way is not part of its answer, and the recall ends
  // its transaction: the next one sees the turn.
  EXPECT_EQ(refs(recall("ремонт кухни")), (std::set<std::string>{"kitchen"}));
  EXPECT_TRUE(conn().autocommit());
  EXPECT_EQ(refs(recall("ремонт кухни")), (std::set<std::string>{"kitchen", "late"}));

  // Inside a caller's transaction the recall neither ends nor commits it.
  ASSERT_TRUE(conn().exec("BEGIN"));
  EXPECT_FALSE(recall("ремонт кухни").hits.empty());
  EXPECT_FALSE(conn().autocommit());
  ASSERT_TRUE(conn().exec("ROLLBACK"));
}

}  // namespace
}  // namespace tolva::vemora
