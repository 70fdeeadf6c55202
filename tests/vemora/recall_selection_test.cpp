// Final selection on small hand-made scenes over a real memory connection: the slot split and
// file quota, the file quota pass with held-back and deferred files, anchor turns, owner-file
// slots, two-hop slots between the two fills, the coverage test and its exempt sets, the late
// fill with its widened series quota, and the cut to k + 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/recall/selection.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;
using vemora::testing::MemoryFixture;

// Every candidate gets words of its own, so the diversity gate refuses only what a test means.
N node(int64_t id, std::string text = "") {
  N n;
  n.id = id;
  n.text = text.empty() ? "запись" + std::to_string(id) + " тема" + std::to_string(id) : std::move(text);
  n.source_kind = "session";
  n.series = "core";
  n.author_role = "user";
  n.score = 1.0;
  return n;
}

N general_file(int64_t id) {
  N n = node(id);
  n.source_kind = "file";
  n.author_role.reset();
  n.series = "docs/file-" + std::to_string(id) + ".md";
  return n;
}

class SelectionTest : public MemoryFixture {
 protected:
  Candidates pool;
  std::vector<FusedEntry> fused;
  SemanticLane semantic;
  IdSet window_ids, confident, erased;
  QueryCoverage coverage;
  std::optional<TwoAnchors> anchors;
  std::vector<VecEntry> owner_files;
  FusionLanes lanes;
  bool name_hit = false;
  std::string question = "вопрос";

  // Adds the candidate to the pool and, with a score, to the fused list in call order.
  const N& put(N n, std::optional<double> fused_score = 1.0) {
    int64_t id = n.id;
    pool[id] = std::move(n);
    if (fused_score) fused.push_back({id, *fused_score});
    return pool[id];
  }

  SelectionOptions options(size_t k) {
    RecallQuery q;
    q.limit = k;
    return selection_options(vemora::testing::env_options(q, clock_));
  }

  std::vector<std::pair<int64_t, std::string>> select(size_t k, Admission* given = nullptr) {
    RecallQuery q;
    q.limit = k;
    RecallOptions ro = vemora::testing::env_options(q, clock_);
    Admission own(conn(), ro, views_);
    Admission& admission = given ? *given : own;
    SelectionInputs in{question, fused,       pool,  confident, semantic, window_ids,
                       coverage, anchors,     owner_files, lanes, name_hit, erased};
    SelectionOptions so = selection_options(ro);
    select_hits(conn(), in, so, admission);
    late_fill_and_cut(conn(), in, so, admission);
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& n : admission.output()) out.emplace_back(n.id, n.tags.empty() ? "" : n.tags.back());
    return out;
  }

  Admission admission_for(size_t k) {
    RecallQuery q;
    q.limit = k;
    return Admission(conn(), vemora::testing::env_options(q, clock_), views_);
  }

  static std::vector<int64_t> ids(const std::vector<std::pair<int64_t, std::string>>& hits) {
    std::vector<int64_t> out;
    for (const auto& h : hits) out.push_back(h.first);
    return out;
  }

  const RecallViews views_;
};

TEST(SlotRules, SplitAndFileQuota) {
  SemClaimMatch two_hop;
  two_hop.two_hop = 0.1;
  SemClaimMatch plain;
  const std::vector<SemClaimMatch> with{plain, two_hop}, without{plain, plain}, none;
  const struct {
    size_t k;
    const std::vector<SemClaimMatch>* claims;
    size_t two_hop, main_cap;
  } cases[] = {
      {12, &with, 3, 9}, {10, &with, 2, 8}, {5, &with, 1, 4},   {3, &with, 1, 2},    {2, &with, 1, 1},
      {1, &with, 0, 1},  {12, &without, 3, 12}, {12, &none, 0, 12}, {0, &with, 0, 0},
  };
  for (const auto& c : cases) {
    SlotSplit s = slot_split(c.k, *c.claims);
    EXPECT_EQ(s.two_hop, c.two_hop) << c.k;
    EXPECT_EQ(s.main_cap, c.main_cap) << c.k;
  }
  const std::pair<size_t, size_t> quotas[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {12, 6}};
  for (auto [k, q] : quotas) EXPECT_EQ(file_quota_for(k), q) << k;
}

TEST_F(SelectionTest, OwnerFileSlotOptions) {
  const struct {
    const char* slots;
    size_t k;
    size_t want_slots;
    const char* min_sim;
    float want_min;
  } cases[] = {
      {nullptr, 12, 2, nullptr, 0.35f}, {nullptr, 8, 2, "0.5", 0.5f}, {nullptr, 7, 1, " 0.5", 0.35f},
      {nullptr, 3, 1, "x", 0.35f},      {nullptr, 2, 0, "1e99", 0.35f}, {"+3", 2, 3, "-1", -1.0f},
      {"0", 12, 0, nullptr, 0.35f},     {" 1", 12, 2, nullptr, 0.35f},  {"-", 12, 2, nullptr, 0.35f},
      {"", 5, 1, nullptr, 0.35f},
  };
  for (const auto& c : cases) {
    ScopedEnv s("VEMO_FILE_VEC_SLOTS", c.slots);
    ScopedEnv m("VEMO_FILE_VEC_MIN_SIM", c.min_sim);
    SelectionOptions o = options(c.k);
    EXPECT_EQ(o.file_vec_slots, c.want_slots) << (c.slots ? c.slots : "unset") << " k=" << c.k;
    EXPECT_EQ(o.file_vec_min_sim, c.want_min) << (c.min_sim ? c.min_sim : "unset");
  }
}

TEST_F(SelectionTest, TwoHopSlotsSitBetweenTheTwoFills) {
  for (int64_t id = 1; id <= 20; ++id) put(node(id), 10.0 - id * 0.1);
  auto claim = [&](int64_t id, std::optional<double> score) {
    put(node(id), std::nullopt);
    SemClaimMatch m;
    m.node_id = id;
    m.claim = true;
    m.two_hop = score;
    semantic.claims.push_back(m);
  };
  claim(101, 0.05);
  claim(102, 0.045);
  claim(103, 0.044);  // below the bar
  claim(104, std::nullopt);
  auto hits = select(12);
  ASSERT_EQ(hits.size(), 12u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(hits[i], std::make_pair(static_cast<int64_t>(i + 1), std::string("rrf")));
  EXPECT_EQ(hits[9], std::make_pair(int64_t{101}, std::string("sem2hop")));
  EXPECT_EQ(hits[10], std::make_pair(int64_t{102}, std::string("sem2hop")));
  EXPECT_EQ(hits[11], std::make_pair(int64_t{10}, std::string("rrf")));

  // Claims without any two-hop score leave the main fill its whole k.
  for (auto& c : semantic.claims) c.two_hop.reset();
  hits = select(12);
  ASSERT_EQ(hits.size(), 12u);
  for (const auto& h : hits) EXPECT_EQ(h.second, "rrf");
  EXPECT_EQ(hits.back().first, 12);
}

TEST_F(SelectionTest, FileQuotaHoldsBackGeneralFilesBeyondHalf) {
  // Earlier stages admitted a kernel-tagged file and three general files.
  auto seeded = [&](size_t k) {
    auto a = std::make_unique<Admission>(admission_for(k));
    N kernel_file = general_file(50);
    a->admit_candidate(kernel_file, "kernel", 2);
    for (int64_t id : {51, 52, 53}) a->admit_candidate(general_file(id), "sem", 2);
    return a;
  };
  put(node(10), 2.0);          // the head, non-file, covering candidate that lets the pass run
  put(general_file(54), 1.0);  // deferred at the quota, dropped when the list is full

  auto a = seeded(5);
  auto hits = select(5, a.get());
  // Quota 2: the kernel file is not counted, 51 and 52 stay, 53 waits and comes back at the end.
  EXPECT_EQ(ids(hits), (std::vector<int64_t>{50, 51, 52, 10, 53}));
  EXPECT_EQ(hits.back().second, "sem");  // a held-back file comes back with its own tags

  // With room to spare the deferred file is offered again after the held-back one.
  a = seeded(8);
  EXPECT_EQ(ids(select(8, a.get())), (std::vector<int64_t>{50, 51, 52, 53, 10, 54}));

  // A question that names a file, or no eligible fused entry, leaves the pass out.
  for (bool names_file : {true, false}) {
    question = names_file ? "что в файле plan.md?" : "вопрос";
    if (!names_file) pool[10].origin_tier = "arm";
    a = seeded(5);
    EXPECT_EQ(ids(select(5, a.get())), (std::vector<int64_t>{50, 51, 52, 53, 10})) << names_file;
  }
}

TEST_F(SelectionTest, AnchorTurnsAlternateWithinTheirBudget) {
  anchors = TwoAnchors{{"москв"}, {"петербург"}};
  put(node(1, "планы на москву весной"));
  put(node(2, "москва зимой холодная"));
  put(node(3, "ещё раз про москвичей"));
  put(node(4, "что-то совсем другое"));
  put(node(5, "петербург дождливый"));
  put(node(6, "белые ночи петербурга"));
  put(node(7, "петербургские мосты"));
  put(node(8, "разводные мосты"));

  // k = 9: budget min(9/3, 2) = 2 picks each, A, B, A, B; the fill continues in fused order.
  EXPECT_EQ(ids(select(9)), (std::vector<int64_t>{1, 5, 2, 6, 3, 4, 7, 8}));
  // k = 2: no anchor turns at all.
  EXPECT_EQ(ids(select(2)), (std::vector<int64_t>{1, 2}));
  // The switch off: plain fused order.
  ScopedEnv off("VEMO_TWO_ANCHOR", "off");
  EXPECT_EQ(ids(select(9)), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SelectionTest, OwnerFileSlotsTakeTheBestVectorFiles) {
  for (int64_t id = 1; id <= 4; ++id) put(node(id), 5.0);
  put(general_file(31), std::nullopt);
  put(general_file(32), std::nullopt);
  put(general_file(33), std::nullopt);
  put(general_file(34), std::nullopt);
  owner_files = {{31, 0.34f}, {32, 0.50f}, {33, 0.60f}, {34, 0.90f}, {99, 0.95f}};
  erased.insert(34);                   // erased: never offered
  lanes.fts_rank[32] = 1.0 / 60.0;     // 0.50 + 0.08 · 60 · 1/60 = 0.58
  lanes.stem_rank[31] = 1.0 / 60.0;    // 0.42 with its rank, but below the minimum similarity
  pool[33].series = "archive/file-33.md";  // 0.60 − 0.08 = 0.52
  auto hits = select(12);
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0], std::make_pair(int64_t{32}, std::string("file-vec")));
  EXPECT_EQ(hits[1], std::make_pair(int64_t{33}, std::string("file-vec")));
  EXPECT_EQ(ids(hits), (std::vector<int64_t>{32, 33, 1, 2, 3, 4}));

  name_hit = true;  // a question naming a distinctive file: no owner-file slots
  EXPECT_EQ(ids(select(12)), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(SelectionTest, CoverageFiltersTheFillsExceptExemptIds) {
  coverage.groups = {{"бюджет"}};
  put(node(1, "про отпуск"));
  put(node(2, "бюджетный план"));
  put(node(3, "про погоду"));
  put(node(4, "про машину"));
  put(node(5, "про работу"));
  window_ids.insert(3);
  confident.insert(4);
  semantic.card_flagged.insert(5);
  EXPECT_EQ(ids(select(12)), (std::vector<int64_t>{2, 3, 4, 5}));
}

TEST_F(SelectionTest, LateFillWidensTheSeriesQuotaAndTheCutKeepsKPlusTwo) {
  for (int64_t id = 1; id <= 8; ++id) {
    N n = node(id);
    n.source_kind = "telegram";
    n.series = "chat-1";
    put(n);
  }
  EXPECT_EQ(select(6).size(), 2u);  // the series quota of 2
  {
    ScopedEnv fill("VEMO_FILL_BUDGET", "1");
    EXPECT_EQ(select(6).size(), 6u);
    ScopedEnv cap("VEMO_SER_CAP", "3");
    EXPECT_EQ(select(6).size(), 3u);  // a set series cap stays in the late fill
  }

  // Earlier stages may overfill; the cut leaves k + 2.
  auto a = std::make_unique<Admission>(admission_for(4));
  for (int64_t id = 200; id < 210; ++id) a->admit_candidate(node(id), "promise", 2);
  EXPECT_EQ(select(4, a.get()).size(), 6u);
}

}  // namespace
}  // namespace tolva::vemora::recall
