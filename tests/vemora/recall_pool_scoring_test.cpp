// The candidate pool and its statistics over memories built by ingest (mark removal, as-of,
// topic and exclusion filters, the similarity cut, term counts, specificity, roles), the base
// score with its name terms on hand-computed cases, and the fusion lanes with the series bonus.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/recall/base_score.h"
#include "vemora/recall/fusion.h"
#include "vemora/recall/pool.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;
using vemora::testing::MemoryFixture;
using vemora::testing::turn;
using vemora::testing::user_turn;

class PoolTest : public MemoryFixture {
 protected:
  int64_t add(const std::string& ref, const std::string& text, const std::string& at = "2025-02-01T09:00:00Z",
              const std::string& session = "s-1") {
    ingest("session", {user_turn(ref, "chat", text, session, at)});
    return id_of(ref);
  }
  RecallOptions options(RecallQuery q = {}) { return vemora::testing::env_options(q, clock_); }

  std::optional<CandidatePool> pool_of(const std::vector<int64_t>& ids, const RecallOptions& o,
                                       const RecallViews& views = {}, VecLanes vec = {}) {
    window_ = WindowLane{};
    PoolLanes lanes;
    lanes.fts_ids = &ids;
    RecallCache cache;
    return build_pool(conn(), lanes, window_, std::move(vec), o, views, cache);
  }
  WindowLane window_;
};

TEST_F(PoolTest, MarksAndHistoricalMode) {
  int64_t plain = add("a", "обычная заметка");
  int64_t old = add("b", "старая версия");
  int64_t gone = add("c", "стёртая запись");
  int64_t both = add("d", "и то и другое");
  mark(old, "superseded");
  mark(gone, "erased");
  mark(both, "superseded");
  mark(both, "erased");
  std::vector<int64_t> ids{plain, old, gone, both};

  auto normal = pool_of(ids, options());
  ASSERT_TRUE(normal);
  EXPECT_EQ(ids_in_order(normal->pool), (std::vector<int64_t>{plain}));

  ScopedEnv hist("VEMO_HISTORICAL", "1");
  auto historical = pool_of(ids, options());
  ASSERT_TRUE(historical);
  EXPECT_EQ(ids_in_order(historical->pool), (std::vector<int64_t>{plain, old}));
  for (const auto& [id, n] : historical->pool) {
    EXPECT_EQ(n.score, 0.0);
    EXPECT_TRUE(n.tags.empty());
  }
}

TEST_F(PoolTest, AsOfBoundComparesTimeTexts) {
  const struct {
    const char* at;
    const char* bound;
    bool kept;
  } cases[] = {
      {"2024-05-01T09:00:00Z", "2024-05-01", false},  // not less than the bound
      {"2024-04-30T23:59:59Z", "2024-05-01", true},
      {"", "2024-05-01", true},
      {"2024-05-01", "2024-05-01T00:00:00Z", true},  // a prefix is the lesser
      {"2024-06-01T00:00:00Z", nullptr, true},
  };
  for (const auto& c : cases) {
    std::optional<std::string> bound;
    if (c.bound) bound = c.bound;
    EXPECT_EQ(before_as_of(c.at, bound), c.kept) << c.at;
  }

  int64_t early = add("e", "апрельская запись", "2024-04-30T23:59:59Z");
  int64_t late = add("l", "майская запись", "2024-05-01T09:00:00Z");
  ScopedEnv asof("VEMO_ASOF_TS", "2024-05-01");
  auto got = pool_of({early, late}, options());
  ASSERT_TRUE(got);
  EXPECT_EQ(ids_in_order(got->pool), (std::vector<int64_t>{early}));
}

TEST_F(PoolTest, TopicAndExclusionFiltersAndTheEmptyPool) {
  int64_t a = add("a", "первая", "2025-02-01T09:00:00Z", "s-1");
  int64_t b = add("b", "вторая", "2025-02-01T09:00:00Z", "s-2");
  int64_t c = add("c", "третья", "2025-02-01T09:00:00Z", "s-3");

  RecallViews views;
  views.topic = TopicCtx{"s-1", {a}, {b}, 1, false};
  auto filtered = pool_of({a, b, c}, options(), views);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(ids_in_order(filtered->pool), (std::vector<int64_t>{a, c}));
  views.topic->boost = true;  // in boost mode the other topics are no filter
  EXPECT_EQ(pool_of({a, b, c}, options(), views)->pool.size(), 3u);

  // An excluded id leaves both the pool and the window ids.
  ScopedEnv ids("VEMO_EXCLUDE_IDS", std::to_string(a).c_str());
  ScopedEnv sessions("VEMO_EXCLUDE_SESSIONS", "s-3");
  WindowLane window;
  window.ids = {c, a, b};
  window.id_set = {a, b, c};
  PoolLanes lanes;
  RecallCache cache;
  auto got = build_pool(conn(), lanes, window, {}, options(), {}, cache);
  ASSERT_TRUE(got);
  EXPECT_EQ(ids_in_order(got->pool), (std::vector<int64_t>{b}));
  EXPECT_EQ(window.ids, (std::vector<int64_t>{b}));
  EXPECT_EQ(window.id_set, (IdSet{b}));

  // Nothing left: the recall ends with no hits.
  EXPECT_FALSE(pool_of({a, c}, options()));
}

TEST_F(PoolTest, SimilarityCutAndOwnerFileLane) {
  int64_t a = add("a", "первая");
  int64_t b = add("b", "вторая");
  VecLanes vec{{{a, 0.5f}, {b, 0.49f}}, {{b, 0.9f}, {999999, 0.9f}}};
  const struct {
    const char* value;
    std::vector<int64_t> main;
  } cases[] = {{"0.5", {a}}, {" 0.5", {a, b}}, {nullptr, {a, b}}, {"0.6", {}},
               // Beyond the float range: the default cut, not an infinite one that empties the lane.
               {"1e300", {a, b}}, {"-1e300", {a, b}}};
  for (const auto& c : cases) {
    ScopedEnv cut("VEMO_VEC_SIMCUT", c.value);
    auto got = pool_of({}, options(), {}, vec);
    ASSERT_TRUE(got);
    std::vector<int64_t> main;
    for (const auto& e : got->vec.main) main.push_back(e.id);
    EXPECT_EQ(main, c.main) << (c.value ? c.value : "unset");
    // The owner-file entry of a node that does not exist is not in the pool and leaves the lane.
    ASSERT_EQ(got->vec.owner_files.size(), 1u);
    EXPECT_EQ(got->vec.owner_files[0].id, b);
  }
}

TEST_F(PoolTest, CorpusStatistics) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(add("n" + std::to_string(i), "заметка номер " + std::to_string(i)));
  ids.push_back(add("x", "Встреча с Ивановым в офисе"));
  ASSERT_TRUE(conn().exec("INSERT INTO entities(key, df) VALUES('иванов', 5), ('офис', 2)"));
  ASSERT_TRUE(conn().exec("CREATE TABLE node_roles(node_id INTEGER, role TEXT)"));
  ASSERT_TRUE(conn().exec("INSERT INTO node_roles VALUES(" + std::to_string(ids[0]) + ", 'asks')"));

  auto pool = pool_of(ids, options());
  ASSERT_TRUE(pool);
  RecallQuery q;
  q.ids = {ids[1]};
  q.now = "2025-03-01T10:00:00Z";
  const std::vector<std::string> terms{"иванов", "офис", "заметка", "нет такого"};
  RecallCache cache;
  auto s = corpus_stats(conn(), pool->pool, terms, {}, "что было 17.05.2024 с Ивановым", q, options(q), clock_, cache);
  EXPECT_EQ(s.term_counts["заметка"], 9u);
  EXPECT_EQ(s.term_counts["иванов"], 1u);
  EXPECT_FALSE(s.term_counts.contains("нет такого"));
  // Each candidate's own count of the terms its text holds, for the base score's coverage.
  EXPECT_EQ(s.term_hits.size(), pool->pool.size());
  EXPECT_EQ(s.term_hits[ids.back()], 2u);
  EXPECT_EQ(s.term_hits[ids[0]], 1u);
  // Only the entity with df above 2 counts: 0.4 · ln(10 / (1 + 1) + 1).
  EXPECT_DOUBLE_EQ(s.specificity, 0.4 * std::log(6.0));
  EXPECT_EQ(s.query_ids, (IdSet{ids[1]}));
  EXPECT_EQ(s.query_date_key, 20240517);
  EXPECT_EQ(s.today_key, 20250301);
  EXPECT_EQ(s.roles.size(), 1u);
  EXPECT_EQ(s.roles[ids[0]], "asks");

  mark(ids[2], "erased");
  RecallCache fresh;
  auto again = corpus_stats(conn(), pool->pool, {}, {}, "ничего", {}, options(), clock_, fresh);
  EXPECT_EQ(again.erased, (IdSet{ids[2]}));
  EXPECT_FALSE(again.query_date_key);
  EXPECT_EQ(again.specificity, 0.0);
}

// ---- Base score ----

N node(int64_t id, std::string text, std::string source_kind = "session", std::string series = "chat") {
  N n;
  n.id = id;
  n.text = std::move(text);
  n.thash = "h" + std::to_string(id);
  n.source_kind = std::move(source_kind);
  n.series = std::move(series);
  if (n.source_kind != "file") n.author_role = "user";
  return n;
}

class BaseScoreTest : public MemoryFixture {
 protected:
  NameMatch score(Candidates& pool, const std::vector<std::string>& terms, std::optional<std::string> peer = {}) {
    in_.final_terms = &terms;
    in_.question = &question_;
    in_.stem_scores = &stem_scores_;
    in_.stats = &stats_;
    in_.peer = std::move(peer);
    RecallCache cache;
    // The term hits come from the corpus statistics of the same pool; the other statistics are
    // the test's own.
    stats_.term_hits = corpus_stats(conn(), pool, terms, {}, "", {}, vemora::testing::env_options({}, clock_), clock_, cache).term_hits;
    return base_scores(conn(), pool, in_, cache, false);
  }
  QuestionTerms question_;
  std::unordered_map<int64_t, double> stem_scores_;
  CorpusStats stats_;
  BaseScoreInputs in_;
};

TEST_F(BaseScoreTest, HandComputedScores) {
  stats_.today_key = 20250301;
  Candidates pool;
  auto put = [&](N n) { pool.emplace(n.id, std::move(n)); };
  put(node(1, "бюджет на год"));                         // coverage 1 of 2: 2 · 0.25
  N dated = node(2, "бюджет и план");                    // both terms, a date, stem score 1.5
  dated.dk = 20250201;
  put(dated);
  stem_scores_[2] = 1.5;
  put(node(3, "ничего общего", "session", "notes/budget-2025"));  // a term in the series segment
  N pasted = node(4, "<pasted_content>" + std::string(1500, 'x'));
  pasted.dk = 20250226;                                  // three days old
  stem_scores_[4] = 10.0;
  put(pasted);
  N asked = node(5, "бюджет");
  put(asked);
  stats_.roles[5] = "asks";
  N did = node(6, "бюджет сделан");
  did.origin_tier = "arm";                               // roles do not touch arm nodes
  put(did);
  stats_.roles[6] = "did";
  put(node(7, "бюджет в списке вопроса"));
  stats_.query_ids.insert(7);
  put(node(8, "стёртый бюджет"));
  stats_.erased.insert(8);
  N far = node(9, "бюджет давно");
  far.dk = 20200101;
  put(far);
  stats_.query_date_key = 20250201;
  N peer = node(10, "план от Анны");
  peer.peer = "anna";
  put(peer);

  auto got = score(pool, {"бюджет", "план"}, "anna");
  EXPECT_DOUBLE_EQ(pool[1].score, 0.5);
  EXPECT_DOUBLE_EQ(pool[2].score, 1.5 + 2.0 + 1.0);
  EXPECT_DOUBLE_EQ(pool[3].score, 0.0);  // "budget" is no term: only Cyrillic terms here
  EXPECT_DOUBLE_EQ(pool[4].score, (10.0 + 1.0) * 0.55 * 0.7);
  EXPECT_DOUBLE_EQ(pool[5].score, 0.5 * 0.85);
  EXPECT_DOUBLE_EQ(pool[6].score, 0.5);
  EXPECT_DOUBLE_EQ(pool[7].score, 0.5 * 0.3);
  EXPECT_DOUBLE_EQ(pool[8].score, -8.988465674311579e307);
  EXPECT_DOUBLE_EQ(pool[9].score, 0.5 + 1.0 - 8.0);
  EXPECT_DOUBLE_EQ(pool[10].score, 0.5 + 3.0);
  EXPECT_FALSE(got.name_hit);

  // A term of four or more characters in the last series segment adds 8.
  Candidates series_pool;
  series_pool.emplace(3, node(3, "ничего общего", "session", "notes/budget-2025"));
  score(series_pool, {"budget"});
  EXPECT_DOUBLE_EQ(series_pool[3].score, 8.0);
}

TEST_F(BaseScoreTest, FileNamesAndDistinctiveNames) {
  Candidates pool;
  pool.emplace(1, node(1, "цифры и сроки", "file", "docs/Project-Plan.md"));
  pool.emplace(2, node(2, "цифры и сроки тоже", "file", "docs/Other.md"));
  EXPECT_EQ(file_name_of(pool[1]), "project-plan");

  pool.emplace(3, node(3, "старт и сроки", "file", "docs/Zephyr-Launch.md"));
  // "plan" occurs in the file name but is a boilerplate name: +1 and no hit. "zephyr" is rare
  // among so few nodes, so distinctive: +8 and a hit.
  auto got = score(pool, {"plan", "zephyr"});
  EXPECT_DOUBLE_EQ(pool[1].score, 1.0);
  EXPECT_DOUBLE_EQ(pool[2].score, 0.0);
  EXPECT_DOUBLE_EQ(pool[3].score, 8.0);
  EXPECT_TRUE(got.name_hit);
  EXPECT_EQ(got.name_hits, (IdSet{3}));

  // A three-character term must be a whole run of the file name: "pro" is not, "plan" is no 3.
  auto name = [](const std::vector<NameTerm>& terms, const std::string& text) {
    for (const auto& t : terms) {
      if (t.text == text) return std::optional<bool>(t.distinctive);
    }
    return std::optional<bool>();
  };
  auto short_latin = name_terms(conn(), {"pro"}, {"project-plan"}, 0, 0.15);
  EXPECT_TRUE(short_latin.empty());
  // A three-letter Cyrillic term gives only its transliterations.
  auto short_cyr = name_terms(conn(), {"кот"}, {}, 0, 0.15);
  EXPECT_FALSE(name(short_cyr, "кот"));
  EXPECT_TRUE(name(short_cyr, "kot").value_or(false));
}

TEST_F(BaseScoreTest, CommonNamesAddOneAndNoHit) {
  for (int i = 0; i < 45; ++i) {
    RawTurn t = turn(std::string("p").append(std::to_string(i)), "chat", "say",
                     std::string("the zephyr of week ").append(std::to_string(i)));
    t.author_role = "user";
    ingest("session", {t});
  }
  Candidates pool;
  pool.emplace(1, node(1, "figures", "file", "docs/Zephyr-Launch.md"));
  auto got = score(pool, {"zephyr"});
  EXPECT_DOUBLE_EQ(pool[1].score, 1.0);
  EXPECT_FALSE(got.name_hit);
}

TEST_F(BaseScoreTest, DuplicateTextsAreDamped) {
  Candidates pool;
  N a = node(1, "бюджет");
  N b = node(2, "бюджет");
  a.thash = b.thash = "same";
  pool.emplace(1, a);
  pool.emplace(2, b);
  pool.emplace(3, node(3, "бюджет"));
  auto got = score(pool, {"бюджет"});
  EXPECT_EQ(got.thash_counts["same"], 2u);
  EXPECT_DOUBLE_EQ(pool[1].score, 2.0 / (0.6 * std::log(2.0) + 1.0));
  EXPECT_DOUBLE_EQ(pool[2].score, pool[1].score);
  EXPECT_DOUBLE_EQ(pool[3].score, 2.0);
  // No terms: the coverage part is 0, not a division by zero.
  score(pool, {});
  EXPECT_DOUBLE_EQ(pool[3].score, 0.0);
}

// ---- Fusion lanes ----

TEST(FusionLanes, VectorWeights) {
  std::vector<VecEntry> lane(11, VecEntry{0, 0.6f});
  for (size_t i = 0; i < lane.size(); ++i) lane[i].id = static_cast<int64_t>(i + 1);
  auto w = vector_weights(lane, 60.0, 1.0);
  EXPECT_NEAR(w[1], 0.02, 1e-8);
  EXPECT_NEAR(w[11], 1.2 / 70.0, 1e-8);
  // A later entry of an id replaces the earlier; a weight that is not finite counts as 0.
  auto repeat = vector_weights({{5, 0.6f}, {5, 0.3f}, {6, std::nanf("")}}, 60.0, 1.0);
  EXPECT_NEAR(repeat[5], 0.6 / 61.0, 1e-8);
  EXPECT_EQ(repeat[6], 0.0);

  const struct {
    const char* value;
    double k;
  } cases[] = {{"30", 30.0}, {"0", 60.0}, {"-5", 60.0}, {" 30", 60.0}, {"abc", 60.0}};
  for (const auto& c : cases) {
    ScopedEnv env("VEMO_VEC_K", c.value);
    ManualClock clock{vemora::testing::fixed_time()};
    EXPECT_EQ(vemora::testing::env_options({}, clock).vec_k, c.k) << c.value;
  }
}

TEST(FusionLanes, SeriesBonusAndRanking) {
  auto file = [](int64_t id, double score, std::string series) {
    N n = node(id, "chunk " + std::to_string(id), "file", std::move(series));
    n.score = score;
    return n;
  };
  Candidates pool;
  for (N n : {file(1, 0.6, "docs/a.md"), file(2, 0.5, "docs/a.md"), file(3, 0.4, "docs/a.md"),
              file(4, 4.0, "docs/single.md"), file(5, 1.0, "docs/identity.md"), file(6, 0.0, "docs/b.md"),
              file(7, -2.0, "docs/b.md"), file(8, 2.0, "docs/b.md")}) {
    pool.emplace(n.id, n);
  }
  N chat = node(9, "chat");
  chat.score = 0.6;
  pool.emplace(9, chat);
  ManualClock clock{vemora::testing::fixed_time()};

  for (bool cap : {true, false}) {
    ScopedEnv env("VEMO_FILE_CAP", cap ? nullptr : "off");
    Candidates p = pool;
    auto lanes = fusion_lanes(p, {9, 1, 9}, {2}, {}, vemora::testing::env_options({}, clock));
    EXPECT_NEAR(p[1].score, 0.6 + 2.0 * std::sqrt(1.5), 1e-12);
    EXPECT_EQ(p[2].score, 0.5);
    // A single general chunk gains only without the file cap; an identity file is no general
    // file, but its sum of exactly 1.0 is not above 1.
    EXPECT_EQ(p[4].score, cap ? 4.0 : 8.0);
    EXPECT_EQ(p[5].score, 1.0);
    // Chunks of 0 and below stay out of the sums: docs/b.md has one positive chunk, so the cap
    // removes it too.
    EXPECT_NEAR(p[8].score, cap ? 2.0 : 2.0 + 2.0 * std::sqrt(2.0), 1e-12);
    EXPECT_EQ(p[6].score, 0.0);

    EXPECT_DOUBLE_EQ(lanes.fts_rank[9], 1.0 / 62.0);  // the later position wins
    EXPECT_DOUBLE_EQ(lanes.fts_rank[1], 1.0 / 61.0);
    EXPECT_DOUBLE_EQ(lanes.stem_rank[2], 1.0 / 60.0);
    // Series by sum: single (4.0) > b (2.0) > a (1.5) > identity (1.0); the cap leaves a and identity.
    std::vector<int64_t> series_order = cap ? std::vector<int64_t>{1, 5} : std::vector<int64_t>{4, 8, 1, 5};
    for (size_t i = 0; i < series_order.size(); ++i) {
      EXPECT_DOUBLE_EQ(lanes.series_rank[series_order[i]], 1.0 / (60.0 + static_cast<double>(i))) << cap << i;
    }
    EXPECT_EQ(lanes.series_rank.size(), series_order.size());
    // Ranked by score, highest first.
    ASSERT_EQ(lanes.ranked.size(), pool.size());
    for (size_t i = 1; i < lanes.ranked.size(); ++i) {
      const N& a = p[lanes.ranked[i - 1]];
      const N& b = p[lanes.ranked[i]];
      EXPECT_TRUE(a.score > b.score || (a.score == b.score && a.id > b.id)) << i;
    }
  }
  Candidates ties;
  for (int64_t id : {3, 1, 2}) {
    N n = node(id, "t");
    n.score = 1.0;
    ties.emplace(id, n);
  }
  EXPECT_EQ(ranked_pool(ties), (std::vector<int64_t>{3, 2, 1}));
}

}  // namespace
}  // namespace tolva::vemora::recall
