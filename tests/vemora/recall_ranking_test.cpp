// Fused candidate scoring on hand-computed cases: the lane sum with agreement, base-score and
// date-window ranks, tier, file, role and archive multipliers, the recency decay curves, the topic
// boost, the decay options, and finite scores in a total order whatever the lanes hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/temp_workspace.h"
#include "vemora/recall/ranking.h"
#include "vemora/recall_settings.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;

constexpr int64_t kToday = 20250301;
constexpr double kFirst = 1.0 / 60.0;

// A small world of lanes around a pool; each test fills what it needs.
struct World {
  Candidates pool;
  FusionLanes lanes;
  SemanticLane semantic;
  std::vector<int64_t> window_ids;
  IdSet name_hits;
  IdSet confident;
  bool vector_presence = false;
  std::unordered_map<int64_t, std::string> roles;
  IdSet unconfirmed;
  std::optional<TopicCtx> topic;
  bool file_cap = true;
  ScoringOptions options;

  N& add(int64_t id, double base = 0.0) {
    N n;
    n.id = id;
    n.text = "node " + std::to_string(id);
    n.source_kind = "session";
    n.series = "core";
    n.author_role = "user";
    n.score = base;
    auto& ref = pool[id] = n;
    lanes.ranked.push_back(id);
    return ref;
  }

  std::vector<FusedEntry> run() const {
    FusedInputs in{pool,  lanes,       semantic,   window_ids,  name_hits,
                   confident, vector_presence, roles, unconfirmed, kToday,
                   topic ? &*topic : nullptr, file_cap};
    return fused_list(in, options);
  }

  std::map<int64_t, double> scores() const {
    std::map<int64_t, double> out;
    for (const auto& e : run()) out[e.id] = e.score;
    return out;
  }
};

TEST(FusedScore, LaneSumAgreementAndRanks) {
  const struct {
    const char* name;
    bool vectors;
    double base;
    bool first_in_window;
    double expected;
  } cases[] = {
      // First in both full-text lists with vector presence: (1/60 + 1/60 + 0.75·2/60)·60.
      {"agreement", true, 0.0, false, 3.5},
      {"no vector results", false, 0.0, false, 2.0},
      // A positive base score puts the node first in the base-score list too: one more 1/60.
      {"agreement and base rank", true, 5.0, false, 4.5},
      {"base rank without vectors", false, 5.0, false, 3.0},
      {"first date-window place", true, 0.0, true, 3.5 + 1.35},
  };
  for (const auto& c : cases) {
    World w;
    w.add(1, c.base);
    w.lanes.fts_rank[1] = kFirst;
    w.lanes.stem_rank[1] = kFirst;
    w.vector_presence = c.vectors;
    if (c.first_in_window) w.window_ids = {1};
    EXPECT_NEAR(w.scores()[1], c.expected, 1e-9) << c.name;
  }

  // The remaining lanes: series rank, the larger vector weight, the semantic score of a flagged
  // card; a node second in the base-score list gets 1/61.
  World w;
  w.add(1, 2.0);
  w.add(2, 1.0);
  w.lanes.series_rank[2] = 1.0 / 61.0;
  w.lanes.main_vec[2] = 0.010;
  w.lanes.owner_file_vec[2] = 0.020;
  w.semantic.score[2] = 0.3;
  w.semantic.card_flagged.insert(2);
  w.semantic.score[1] = 0.9;  // not flagged: no semantic part, and no role factor either
  w.roles[1] = "did";
  auto s = w.scores();
  EXPECT_NEAR(s[1], kFirst * 60.0, 1e-9);
  EXPECT_NEAR(s[2], (0.3 + 1.0 / 61.0 + 0.020 + 1.0 / 61.0) * 60.0, 1e-9);
}

TEST(FusedScore, FirstInBothFullTextListsAndNothingElse) {
  enum class Topic { None, In, Other };
  const struct {
    const char* name;
    bool vectors;
    const char* tier;
    Topic topic;
    bool decayed;  // 30 days old, half-life 30, floor mode with α 0.5
    double expected;
  } cases[] = {
      {"no vector presence", false, "head", Topic::None, false, 2.0},
      {"vector presence turns agreement on", true, "head", Topic::None, false, 3.5},
      {"arm tier", false, "arm", Topic::None, false, 1.0},
      {"in the topic under boost", false, "head", Topic::In, false, 3.0},
      {"in another topic under boost", false, "head", Topic::Other, false, 1.0},
      {"head decay mix", false, "head", Topic::None, true, 2.0 * (0.5 * 0.5 + 0.5)},
      {"arm: the plain half-life only", false, "arm", Topic::None, true, 2.0 * 0.5 * 0.5},
  };
  for (const auto& c : cases) {
    World w;
    N& n = w.add(1);
    n.origin_tier = c.tier;
    w.lanes.fts_rank[1] = kFirst;
    w.lanes.stem_rank[1] = kFirst;
    w.vector_presence = c.vectors;
    if (c.topic == Topic::In) w.topic = TopicCtx{"s-1", {1}, {2}, 1, true};
    if (c.topic == Topic::Other) w.topic = TopicCtx{"s-1", {2}, {1}, 1, true};
    if (c.decayed) {
      n.dk = 20250130;
      w.options.halflife_days = 30.0;
      w.options.floor_mode = true;
      w.options.slow_alpha = 0.5;
    }
    EXPECT_NEAR(w.scores()[1], c.expected, 1e-9) << c.name;
  }
}

TEST(FusedScore, TierFileRoleAndArchiveMultipliers) {
  World w;
  auto lane = [&](int64_t id) { w.lanes.fts_rank[id] = kFirst; };  // every node scores 1.0 before factors
  w.add(1).origin_tier = "arm";
  w.roles[1] = "did";  // the tier factor excludes the role factor
  w.add(2);
  w.roles[2] = "did";
  w.add(3);
  w.roles[3] = "asks";
  w.add(4);
  w.roles[4] = "asks";
  w.semantic.score[4] = 0.0;  // any semantic entry cancels the role factor
  auto file = [&](int64_t id, std::string series) -> N& {
    N& n = w.add(id);
    n.source_kind = "file";
    n.author_role.reset();
    n.series = std::move(series);
    return n;
  };
  file(5, "docs/plan.md");                 // general file, no support: no factor
  file(6, "docs/brief.md");                // general file with a name hit
  w.name_hits.insert(6);
  file(7, "docs/identity-card.md");        // not a general file
  file(8, "archive/old-plan.md");          // archival general file: 0.7 only
  file(9, "archive/old-plan.md").origin_tier = "arm";  // arm and archival: 0.5 · 0.7
  N& authored = file(10, "docs/plan.md");  // an author role makes it no file candidate
  authored.author_role = "user";
  for (int64_t id = 1; id <= 10; ++id) lane(id);

  const std::map<int64_t, double> expected = {{1, 0.5}, {2, 1.25}, {3, 0.85}, {4, 1.0},  {5, 1.0},
                                              {6, 1.25}, {7, 1.25}, {8, 0.7}, {9, 0.35}, {10, 1.0}};
  auto s = w.scores();
  for (const auto& [id, want] : expected) EXPECT_NEAR(s[id], want, 1e-9) << id;

  // With the file cap off every file candidate of the head tier gets its 1.25.
  w.file_cap = false;
  s = w.scores();
  EXPECT_NEAR(s[5], 1.25, 1e-9);
  EXPECT_NEAR(s[8], 1.25 * 0.7, 1e-9);
}

TEST(FusedScore, RecencyDecay) {
  const double two_speed_30 = 0.85 * 0.5 + 0.15 * std::exp2(-30.0 / 365.0);  // ≈ 0.567
  const double fresh_2 = (0.85 * std::exp2(-2.0 / 30.0) + 0.15 * std::exp2(-2.0 / 365.0)) * 1.2;
  const struct {
    const char* name;
    int64_t dk;
    const char* tier;
    bool unconfirmed;
    bool floor_mode;
    bool archival_file;
    double factor;
  } cases[] = {
      {"head, 30 days, two-speed", 20250130, "head", false, false, false, two_speed_30},
      {"head, 30 days, floor", 20250130, "head", false, true, false, 0.575},
      {"head, 2 days, freshness", 20250227, "head", false, false, false, fresh_2},
      {"head, 3 days, no freshness", 20250226, "head", false, false, false,
       0.85 * std::exp2(-3.0 / 30.0) + 0.15 * std::exp2(-3.0 / 365.0)},
      {"head, today", kToday, "head", false, false, false, 1.2},
      {"arm decays fully", 20250130, "arm", false, false, false, 0.5 * 0.5},
      {"unconfirmed decays fully", 20250130, "head", true, false, false, 0.5},
      {"no day key", -1, "head", false, false, false, 1.0},
      {"day key 0", 0, "head", false, false, false, 1.0},
      {"archival file decays", 20250130, "head", false, false, true, 0.7 * two_speed_30},
  };
  for (const auto& c : cases) {
    World w;
    w.options.halflife_days = 30.0;
    w.options.floor_mode = c.floor_mode;
    N& n = w.add(1);
    n.dk = c.dk;
    n.origin_tier = c.tier;
    if (c.archival_file) {
      n.source_kind = "file";
      n.author_role.reset();
      n.series = "history/notes.md";
    }
    if (c.unconfirmed) w.unconfirmed.insert(1);
    w.lanes.fts_rank[1] = kFirst;
    EXPECT_NEAR(w.scores()[1], c.factor, 1e-9) << c.name;
  }

  // A plain file is never decayed, and without a half-life nothing is, whatever the curve says.
  World w;
  w.options.halflife_days = 30.0;
  N& f = w.add(1);
  f.source_kind = "file";
  f.author_role.reset();
  f.series = "docs/identity.md";
  f.dk = 20240101;
  w.add(2).dk = 20240101;
  w.lanes.fts_rank = {{1, kFirst}, {2, kFirst}};
  EXPECT_NEAR(w.scores()[1], 1.25, 1e-9);
  w.options.halflife_days.reset();
  w.options.floor_mode = true;
  w.options.slow_alpha = 1.0;
  EXPECT_NEAR(w.scores()[2], 1.0, 1e-9);
}

TEST(FusedScore, TopicBoost) {
  World w;
  for (int64_t id : {1, 2, 3}) {
    w.add(id);
    w.lanes.fts_rank[id] = kFirst;
  }
  w.topic = TopicCtx{"s-1", {1}, {2}, 4, true};
  auto s = w.scores();
  EXPECT_NEAR(s[1], 1.5, 1e-9);
  EXPECT_NEAR(s[2], 0.5, 1e-9);
  EXPECT_NEAR(s[3], 1.0, 1e-9);
}

TEST(FusedScore, OptionsFallBackToTheirDefaults) {
  const struct {
    const char* alpha;
    const char* slow_hl;
    const char* confident;
    const char* mode;
    double want_alpha;
    double want_hl;
    float want_confident;
    bool want_floor;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 0.15, 365.0, 0.42f, false},
      {"2", "0", "0.5", " Combo_Floor ", 1.0, 365.0, 0.5f, true},
      {"-1", "-3", " 0.5", "floor", 0.0, 365.0, 0.42f, false},  // the confidence is not trimmed
      {" 0.3 ", "30", "abc", "combo_floor", 0.3, 30.0, 0.42f, true},
      {"nan", "inf", "1e300", "", 0.15, 365.0, 0.42f, false},   // nothing non-finite gets through
      {"x", "1e400", "-0.25", nullptr, 0.15, 365.0, -0.25f, false},
  };
  for (const auto& c : cases) {
    ScopedEnv a("VEMO_HEAD_SLOW_ALPHA", c.alpha);
    ScopedEnv h("VEMO_HEAD_SLOW_HL_DAYS", c.slow_hl);
    ScopedEnv v("VEMO_VEC_CONFIDENT", c.confident);
    ScopedEnv m("VEMO_HEAD_DECAY_MODE", c.mode);
    RecallOptions ro;
    static_cast<RankedSettings&>(ro) = read_recall_settings().ranked;
    ScoringOptions o = scoring_options(ro);
    EXPECT_EQ(o.slow_alpha, c.want_alpha) << (c.alpha ? c.alpha : "unset");
    EXPECT_EQ(o.slow_halflife_days, c.want_hl) << (c.slow_hl ? c.slow_hl : "unset");
    EXPECT_EQ(o.vec_confident, c.want_confident) << (c.confident ? c.confident : "unset");
    EXPECT_EQ(o.floor_mode, c.want_floor) << (c.mode ? c.mode : "unset");
  }

  VecLanes vec;
  vec.main = {{1, 0.42f}, {2, 0.41f}};
  vec.owner_files = {{3, 0.9f}};
  EXPECT_EQ(confident_vector_set(vec, 0.42f), (IdSet{1, 3}));
}

TEST(FusedScore, FiniteScoresInATotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  World w;
  for (int64_t id = 1; id <= 40; ++id) w.add(id);
  w.lanes.fts_rank[1] = kFirst;
  w.lanes.main_vec[1] = nan;              // the other side of the maximum stands
  w.lanes.owner_file_vec[1] = 0.01;
  w.lanes.stem_rank[2] = inf;             // a non-finite lane value counts as 0
  w.semantic.score[3] = nan;
  w.semantic.card_flagged.insert(3);
  w.lanes.series_rank[4] = -inf;
  for (int64_t id = 5; id <= 40; ++id) w.lanes.fts_rank[id] = id % 3 == 0 ? kFirst : 0.0;

  auto list = w.run();
  ASSERT_EQ(list.size(), 40u);
  for (const auto& e : list) EXPECT_TRUE(std::isfinite(e.score)) << e.id;
  std::map<int64_t, double> s;
  for (const auto& e : list) s[e.id] = e.score;
  EXPECT_NEAR(s[1], (kFirst + 0.01) * 60.0, 1e-9);
  EXPECT_EQ(s[2], 0.0);
  EXPECT_EQ(s[3], 0.0);
  EXPECT_EQ(s[4], 0.0);
  // Best first; equal scores by the smaller id.
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& a = list[i - 1];
    const auto& b = list[i];
    EXPECT_TRUE(a.score > b.score || (a.score == b.score && a.id < b.id)) << a.id << " " << b.id;
  }

  // The order itself never meets an unordered pair: non-finite scores sort last, by id.
  std::vector<FusedEntry> raw = {{5, nan}, {3, 1.0}, {4, -inf}, {1, inf}, {2, 1.0}, {6, nan}};
  std::sort(raw.begin(), raw.end(), fused_before);
  std::vector<int64_t> order;
  for (const auto& e : raw) order.push_back(e.id);
  EXPECT_EQ(order, (std::vector<int64_t>{2, 3, 1, 4, 5, 6}));
}

}  // namespace
}  // namespace tolva::vemora::recall
