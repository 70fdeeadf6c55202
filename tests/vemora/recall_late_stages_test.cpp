// The late stages of a ranked recall over real memories: open promises for questions about
// promises, the digest merge with a fake digest service, and conversation successors through the
// link graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/topics/topic_threads.h"
#include "vemora/recall/admission.h"
#include "vemora/recall/digest.h"
#include "vemora/recall/promise.h"
#include "vemora/recall/successor.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;
using vemora::testing::ids_of;
using vemora::testing::MemoryFixture;
using vemora::testing::turn;

std::vector<std::string> tags_of(const std::vector<N>& list, size_t i) { return list.at(i).tags; }

// Texts whose words are their own, so the diversity gate never takes two for repeats.
std::string distinct(int i, std::string_view lead = "") {
  std::string text(lead);
  if (!text.empty()) text += ' ';
  return text + "метка" + std::to_string(i) + " запись" + std::to_string(i);
}

class LateStages : public MemoryFixture {
 protected:
  // One user turn of its own series, written `day` days into February 2025.
  int64_t add(const std::string& ref, const std::string& text, int day = 1, std::string session = "") {
    RawTurn t = turn(ref, "chat", "say", text);
    t.author_role = "user";
    t.session_ref = session.empty() ? "s-" + ref : session;
    t.at = "2025-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T09:00:00Z";
    ingest("session", {t});
    return id_of(ref);
  }
  RecallOptions options(size_t k = 12) {
    RecallQuery q;
    q.limit = k;
    return vemora::testing::env_options(q, clock_);
  }
  N loaded(int64_t id) {
    auto got = load(conn(), {id});
    return got.empty() ? N{} : got.begin()->second;
  }
  const RecallViews none_;
};

TEST_F(LateStages, PromiseStageBringsTheFourNewestOpenPromises) {
  std::vector<int64_t> p;
  for (int day = 1; day <= 7; ++day) {
    p.push_back(add("p" + std::to_string(day), distinct(day - 1, "обещал"), day));
  }
  add("plain", distinct(6), 8);
  mark(p[6], "done");
  mark(p[5], "erased");
  ASSERT_EQ(one("SELECT count(*) FROM node_marks WHERE mark='promise'"), "7");

  struct Case {
    const char* question;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"Что я обещал?", {p[4], p[3], p[2], p[1]}},
      {"напомни, что там было", {p[4], p[3], p[2], p[1]}},
      {"Какая погода?", {}},  // no trigger word: no promise stage at all
  };
  for (const auto& c : cases) {
    auto o = options();
    Admission a(conn(), o, none_);
    promise_stage(conn(), c.question, o, none_, a);
    EXPECT_EQ(ids_of(a.output()), c.expected) << c.question;
    for (const auto& n : a.output()) EXPECT_EQ(n.tags, std::vector<std::string>{"promise"});
  }
}

TEST_F(LateStages, PromisesMadeInTheSameSecondComeNewestFirst) {
  std::vector<RawTurn> batch;
  for (int i = 0; i < 6; ++i) {
    RawTurn t = turn("same" + std::to_string(i), "chat", "say", distinct(i, "Ивану обещал"));
    t.author_role = "user";
    t.session_ref = "s-same" + std::to_string(i);
    t.at = "2025-02-10T09:00:00Z";
    batch.push_back(t);
  }
  ingest("session", batch);
  const std::vector<int64_t> newest = {id_of("same5"), id_of("same4"), id_of("same3"), id_of("same2")};
  // Without a name the newest 50 are read; with one, every open promise.
  for (const char* question : {"что я обещал?", "Что я обещал Ивану?"}) {
    auto o = options();
    Admission a(conn(), o, none_);
    promise_stage(conn(), question, o, none_, a);
    EXPECT_EQ(ids_of(a.output()), newest) << question;
  }
}

TEST_F(LateStages, PromiseStageWithANameReadsEveryOpenPromise) {
  // The one promise to Иван is older than the 50 newest, which the question without a name reads.
  int64_t ivan = add("ivan", "Я обещал Ивану вернуть книгу", 1);
  std::vector<RawTurn> batch;
  for (int i = 0; i < 52; ++i) {
    RawTurn t = turn("petr" + std::to_string(i), "chat", "say", distinct(i, "Петру обещал"));
    t.author_role = "user";
    t.session_ref = "s-petr" + std::to_string(i);
    t.at = "2025-02-10T09:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z";
    batch.push_back(t);
  }
  ingest("session", batch);

  auto o = options();
  Admission with_name(conn(), o, none_);
  promise_stage(conn(), "Что я обещал Ивану?", o, none_, with_name);
  EXPECT_EQ(ids_of(with_name.output()), std::vector<int64_t>{ivan});
  EXPECT_EQ(promised_person_stem("Что я обещал Ивану?"), "иван");
  EXPECT_EQ(promised_person_stem("что я обещал?"), std::nullopt);

  Admission without(conn(), o, none_);
  promise_stage(conn(), "что я обещал?", o, none_, without);
  ASSERT_EQ(without.output().size(), 4u);
  EXPECT_EQ(without.output().front().source_ref, "petr51");
}

TEST_F(LateStages, PromiseStageHonoursAsOfSeenAndTheLimit) {
  int64_t early = add("early", "Я обещал починить кран", 1);
  int64_t late = add("late", "Я обещал покрасить забор", 20);
  int64_t blank = add("blank", "Я обещал вынести мусор", 21);
  // Older memories may hold nodes without a time; the guard trigger is lifted to write one.
  ASSERT_TRUE(conn().exec("DROP TRIGGER trg_nodes_immutable_update"));
  ASSERT_TRUE(conn().exec("UPDATE nodes SET at_utc='2025-03-02T10:00:00' WHERE source_ref='late'"));
  ASSERT_TRUE(conn().exec("UPDATE nodes SET at_utc='' WHERE source_ref='blank'"));
  {
    ScopedEnv asof("VEMO_ASOF_TS", "2025-03-01");
    auto o = options();
    Admission a(conn(), o, none_);
    promise_stage(conn(), "что я обещал", o, none_, a);
    // The late promise is at or after the as-of time; the one without a time stays.
    EXPECT_EQ(ids_of(a.output()), (std::vector<int64_t>{early, blank}));
  }
  // A promise already chosen is not added twice, and the output stops at k + 2.
  auto o = options(1);
  Admission a(conn(), o, none_);
  a.admit_candidate(loaded(early), "rrf", 2);
  promise_stage(conn(), "что я обещал", o, none_, a);
  EXPECT_EQ(ids_of(a.output()), (std::vector<int64_t>{early, late, blank}));
  EXPECT_EQ(tags_of(a.output(), 0), std::vector<std::string>{"rrf"});
}

// ---- Digest merge ----

class FakeDigests : public DigestService {
 public:
  std::vector<DigestHit> hits;
  mutable std::vector<std::vector<std::string>> seen_groups;
  mutable size_t seen_limit = 0;
  std::vector<DigestHit> search(const PackView&, const std::vector<std::vector<std::string>>& groups, size_t,
                                size_t limit) const override {
    seen_groups = groups;
    seen_limit = limit;
    return hits;
  }
};

class StopTopics : public TopicService {
 public:
  bool is_stop_term(std::string_view term) const override { return term == "проект"; }
};

DigestHit digest(int64_t id, int64_t anchor, std::string text, unsigned groups = 1, int64_t n_src = 5) {
  DigestHit h;
  h.digest_id = id;
  h.anchor_id = anchor;
  h.text = std::move(text);
  h.matched_groups = groups;
  h.n_src = n_src;
  h.last_at = "2025-02-01T10:00:00Z";
  h.session_ref = "s";
  return h;
}

class DigestStage : public LateStages {
 protected:
  void SetUp() override {
    LateStages::SetUp();
    services_.topics = std::make_shared<StopTopics>();
    services_.digests = fake_;
    services_.semantic = default_recall_services()->semantic;
    views_.digest = PackView{};
    for (int i = 0; i < 6; ++i) ids_.push_back(add("n" + std::to_string(i), distinct(i)));
  }
  DigestTexts run(Admission& a, const RecallOptions& o, std::vector<std::string> terms = {"бюджет"},
                  const char* question = "бюджет") {
    DigestInputs in{question, terms, o, views_, pool_, erased_};
    return digest_stage(conn(), services_, in, a);
  }
  std::shared_ptr<FakeDigests> fake_ = std::make_shared<FakeDigests>();
  RecallServices services_;
  RecallViews views_;
  Candidates pool_;
  IdSet erased_;
  std::vector<int64_t> ids_;
};

TEST_F(DigestStage, TagsAChosenAnchorOnceAndKeepsTheFirstText) {
  auto o = options(3);
  Admission a(conn(), o, views_);
  a.admit_candidate(loaded(ids_[0]), "rrf", 2);
  fake_->hits = {digest(1, ids_[0], "первая сводка"), digest(2, ids_[0], "вторая сводка"),
                 digest(3, ids_[1], "третья сводка")};
  auto texts = run(a, o);
  // Two uses on the same anchor end the walk before the third digest.
  EXPECT_EQ(ids_of(a.output()), std::vector<int64_t>{ids_[0]});
  EXPECT_EQ(tags_of(a.output(), 0), (std::vector<std::string>{"rrf", "digest"}));
  EXPECT_EQ(texts.at(ids_[0]), "первая сводка");
  EXPECT_EQ(texts.size(), 1u);
}

TEST_F(DigestStage, AdmitsNewAnchorsWithinTheExtraSlots) {
  struct Case {
    std::string name;
    size_t k;
    size_t chosen;  // hits already in the output
    bool filter_mode;
    std::vector<DigestHit> hits;
    size_t expected_size;
    std::vector<int64_t> expected_digest_nodes;
  };
  const std::vector<Case> cases = {
      // k + 1 at most outside topic filter mode: one admission.
      {"one extra slot", 2, 2, false, {digest(1, ids_[4], "a"), digest(2, ids_[5], "b")}, 3, {ids_[4]}},
      // One group and three hits chosen already: no new node.
      {"one group, three chosen", 5, 3, false, {digest(1, ids_[4], "a")}, 3, {}},
      // Filter mode: always allowed, two extra slots, big digests count.
      {"filter mode", 3, 3, true, {digest(1, ids_[4], "a", 1, 400), digest(2, ids_[5], "b")}, 5, {ids_[4], ids_[5]}},
      // A digest of 400 sources is ignored outside filter mode.
      {"too many sources", 3, 0, false, {digest(1, ids_[4], "a", 1, 400)}, 0, {}},
      // Fewer matched groups than the minimum (one group needs one).
      {"no group matched", 3, 0, false, {digest(1, ids_[4], "a", 0)}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    views_.topic.reset();
    if (c.filter_mode) views_.topic = TopicCtx{"other-session", {}, {}, 1, false};
    auto o = options(c.k);
    Admission a(conn(), o, views_);
    for (size_t i = 0; i < c.chosen; ++i) a.admit_candidate(loaded(ids_[i]), "rrf", 2);
    fake_->hits = c.hits;
    auto texts = run(a, o);
    EXPECT_EQ(a.output().size(), c.expected_size);
    std::vector<int64_t> digest_nodes;
    for (const auto& n : a.output()) {
      if (n.tags.back() == "digest") digest_nodes.push_back(n.id);
    }
    EXPECT_EQ(digest_nodes, c.expected_digest_nodes);
    EXPECT_EQ(texts.size(), c.expected_digest_nodes.size());
    EXPECT_EQ(fake_->seen_limit, c.filter_mode ? 128u : 16u);
  }
}

TEST_F(DigestStage, SkipsAnchorsThatAreErasedSupersededOrAfterAsOf) {
  erased_.insert(ids_[1]);
  mark(ids_[2], "superseded");
  fake_->hits = {digest(1, ids_[1], "erased"), digest(2, ids_[2], "superseded"), digest(3, ids_[3], "kept")};
  {
    ScopedEnv asof("VEMO_ASOF_TS", "2025-02-01T10:00:00Z");  // last_at is not before it
    auto o = options(3);
    Admission a(conn(), o, views_);
    EXPECT_TRUE(run(a, o).empty());
  }
  auto o = options(3);
  Admission a(conn(), o, views_);
  auto texts = run(a, o);
  EXPECT_EQ(ids_of(a.output()), std::vector<int64_t>{ids_[3]});
  EXPECT_EQ(texts.at(ids_[3]), "kept");
}

TEST_F(DigestStage, TermGroupsAndParameters) {
  // Short terms pass only as capitalised tokens; stop terms never.
  auto groups = digest_term_groups("бюджет Ани и проект NDA", {"бюджет", "проект", "nda", "и"}, StopTopics());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].front(), "бюджет");
  EXPECT_EQ(groups[1].front(), "nda");
  // Nothing passes: every final term is used.
  EXPECT_EQ(digest_term_groups("x", {"и", "на"}, StopTopics()).size(), 2u);
  // The engine's topic threads decide what a stop term is: «только» and «should» are theirs.
  auto real = digest_term_groups("только бюджет should", {"только", "бюджет", "should"}, topics::TopicThreads());
  ASSERT_EQ(real.size(), 1u);
  EXPECT_EQ(real[0].front(), "бюджет");

  struct Case {
    size_t g;
    bool filter;
    size_t min_groups, extra, limit;
  };
  const Case cases[] = {{1, false, 1, 1, 16}, {2, false, 2, 1, 16}, {3, false, 2, 1, 16}, {4, false, 3, 1, 16},
                        {5, false, 4, 1, 16}, {2, true, 1, 2, 128}, {3, true, 2, 2, 128}, {6, true, 3, 2, 128}};
  for (const auto& c : cases) {
    auto p = digest_params(c.g, c.filter);
    EXPECT_EQ(p.min_groups, c.min_groups) << c.g << c.filter;
    EXPECT_EQ(p.extra_slots, c.extra);
    EXPECT_EQ(p.search_limit, c.limit);
  }
}

// ---- Conversation successors ----

TEST_F(LateStages, SuccessorPrefersNextThenTheSmallestTarget) {
  std::vector<int64_t> n;
  for (int i = 0; i < 6; ++i) n.push_back(add("t" + std::to_string(i), distinct(i)));
  ASSERT_TRUE(conn().exec("DELETE FROM links"));
  auto link = [&](int64_t from, int64_t to, const char* type) {
    auto s = conn().prepare("INSERT INTO links VALUES(?1, ?2, ?3)");
    ASSERT_TRUE(s);
    s->bind(1, from).bind(2, to).bind(3, type);
    ASSERT_TRUE(s->run());
  };
  link(n[0], n[5], "session_fork");
  link(n[1], n[5], "session_fork");
  link(n[1], n[4], "NEXT");
  link(n[1], n[3], "NEXT");
  link(n[2], n[3], "REF");
  EXPECT_EQ(successor_of(conn(), n[0]), n[5]);
  EXPECT_EQ(successor_of(conn(), n[1]), n[3]);
  EXPECT_EQ(successor_of(conn(), n[2]), std::nullopt);
}

TEST_F(LateStages, SuccessorStageFollowsTheFirstFourHitsWhileBelowK) {
  // Each hit and its successor are turns of one conversation.
  std::vector<int64_t> n;
  for (int i = 0; i < 10; ++i) n.push_back(add("t" + std::to_string(i), distinct(i), 1, "s" + std::to_string(i % 5)));
  ASSERT_TRUE(conn().exec("DELETE FROM links"));
  for (int i = 0; i < 5; ++i) {
    auto s = conn().prepare("INSERT INTO links VALUES(?1, ?2, 'NEXT')");
    ASSERT_TRUE(s);
    s->bind(1, n[i]).bind(2, n[i + 5]);
    ASSERT_TRUE(s->run());
  }
  Candidates pool;
  {
    auto o = options(12);
    Admission a(conn(), o, none_);
    for (int i = 0; i < 5; ++i) a.admit_candidate(loaded(n[i]), "rrf", 2);
    successor_stage(conn(), o, pool, a);
    // The fifth hit is not followed.
    EXPECT_EQ(ids_of(a.output()), (std::vector<int64_t>{n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]}));
    EXPECT_EQ(a.output().back().tags, std::vector<std::string>{"edge:next"});
  }
  auto o = options(6);
  Admission a(conn(), o, none_);
  for (int i = 0; i < 5; ++i) a.admit_candidate(loaded(n[i]), "rrf", 2);
  successor_stage(conn(), o, pool, a);
  EXPECT_EQ(a.output().size(), 6u);  // added only while fewer than k are chosen
}

TEST_F(LateStages, SuccessorStageStaysInTheHitsConversation) {
  // Turns of three conversations, stored one after another in one series: ingest links the last
  // turn of each to the first of the next, which is no successor; a session_fork link is.
  const int64_t a1 = add("a1", distinct(1), 1, "a");
  const int64_t a2 = add("a2", distinct(2), 1, "a");
  const int64_t b1 = add("b1", distinct(3), 2, "b");
  const int64_t b2 = add("b2", distinct(4), 2, "b");
  const int64_t c1 = add("c1", distinct(5), 3, "c");
  const int64_t d1 = add("d1", distinct(6), 4, "d");
  ASSERT_EQ(successor_of(conn(), a2), b1);  // the series' links cross into the next conversation
  ASSERT_EQ(successor_of(conn(), b2), c1);
  auto fork = conn().prepare("INSERT INTO links VALUES(?1, ?2, 'session_fork')");
  ASSERT_TRUE(fork);
  fork->bind(1, b2).bind(2, d1);
  ASSERT_TRUE(fork->run());

  Candidates pool;
  auto o = options(12);
  Admission a(conn(), o, none_);
  for (int64_t id : {a2, b2, a1}) a.admit_candidate(loaded(id), "rrf", 2);
  successor_stage(conn(), o, pool, a);
  // a2 is followed by nothing (b1 is another conversation), b2 by its fork d1 instead of c1,
  // a1 by a2, which is a hit already.
  EXPECT_EQ(ids_of(a.output()), (std::vector<int64_t>{a2, b2, a1, d1}));
}

}  // namespace
}  // namespace tolva::vemora::recall
