// Query embeddings and their cache, and the vector lanes: gate, flat scan, SQL fallback, ranking
// and the owner-file lane, with an in-process provider.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <regex>

#include "support/fake_embed_provider.h"
#include "support/temp_workspace.h"
#include "vec_fixture.h"
#include "vemora/vec/flat_index.h"
#include "vemora/vec/query_cache.h"
#include "vemora/vec/score_table.h"
#include "vemora/vec/vec_lanes.h"

namespace tolva::vemora {
namespace {

using tolva::testing::FakeEmbedProvider;
using tolva::testing::ScopedEnv;

class VecLanesTest : public testing::VecFixture {
 protected:
  int64_t cache_rows() {
    auto cache = Conn::open(*conn().main_file_name() + ".qcache", SQLITE_OPEN_READONLY);
    if (!cache) return -1;
    return std::stoll(cache->first_text("SELECT count(*) FROM vec_qcache").value_or("-1"));
  }
  ScopedEnv no_base_{"VEMORA_EMBED_BASE", nullptr};
  ScopedEnv no_min_words_{"VEMO_VEC_MIN_WORDS", nullptr};
};

// Keys against CPython 3.11's hash() of the same byte streams under PYTHONHASHSEED=0.
TEST_F(VecLanesTest, CacheKeyIsTheSipHashOfModelDimensionBaseAndQuery) {
  FakeEmbedProvider openai("emb-model", "default");
  EXPECT_EQ(vec::query_cache_key(openai, "вопрос"), "c43345cb8fd00964");
  ScopedEnv base("VEMORA_EMBED_BASE", "https://example.test/v1");
  FakeEmbedProvider sized("emb-model", "1536");
  EXPECT_EQ(vec::query_cache_key(sized, "что я обещал Пете?"), "b9ffd0a16fa360ec");
  EXPECT_EQ(vec::expected_dim("+1536"), 1536u);
  for (const char* bad : {"default", "", "-5", "18446744073709551616"}) EXPECT_EQ(vec::expected_dim(bad), 0u) << bad;
}

TEST_F(VecLanesTest, CacheHitsMissesAndErrors) {
  FakeEmbedProvider p("emb", "2");
  p.answer("q", {{0.6f, 0.8f}, {1.0f, 0.0f}});  // two vectors: the first is used
  auto first = vec::embed_query_cached(conn(), p, "q", clock_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(*vec::embed_query_cached(conn(), p, "q", clock_), *first);
  EXPECT_EQ(p.calls(), 1);
  struct stat st {};
  ASSERT_EQ(::stat((*conn().main_file_name() + ".qcache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  {  // another base or another model is another key
    ScopedEnv base("VEMORA_EMBED_BASE", "http://127.0.0.1:1/v1");
    ASSERT_TRUE(vec::embed_query_cached(conn(), p, "q", clock_));
    EXPECT_EQ(p.calls(), 2);
  }
  p.set_model("emb-2");
  ASSERT_TRUE(vec::embed_query_cached(conn(), p, "q", clock_));
  EXPECT_EQ(p.calls(), 3);

  // "default" accepts any stored length; 3072 never accepts the 1536 it is given.
  FakeEmbedProvider any("emb", "default");
  any.answer("w", {{1.0f, 2.0f, 3.0f}});
  ASSERT_TRUE(vec::embed_query_cached(conn(), any, "w", clock_));
  ASSERT_TRUE(vec::embed_query_cached(conn(), any, "w", clock_));
  EXPECT_EQ(any.calls(), 1);
  FakeEmbedProvider wrong("emb", "3072");
  wrong.answer("w", {std::vector<float>(1536, 0.5f)});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vec::embed_query_cached(conn(), wrong, "w", clock_));
  EXPECT_EQ(wrong.calls(), 2);

  const int64_t stored = cache_rows();
  FakeEmbedProvider empty("emb", "2");
  empty.answer("e", {});
  FakeEmbedProvider nan("emb", "2");
  nan.answer("n", {{NAN, 1.0f}});
  FakeEmbedProvider broken("emb", "2");
  broken.fail_with("HTTP 503");
  EXPECT_EQ(vec::embed_query_cached(conn(), empty, "e", clock_).error(), "пустой вектор запроса");
  EXPECT_EQ(vec::embed_query_cached(conn(), nan, "n", clock_).error(), "нечисловой компонент вектора запроса");
  EXPECT_EQ(vec::embed_query_cached(conn(), broken, "b", clock_).error(), "HTTP 503");
  EXPECT_EQ(cache_rows(), stored);

  // A row of the wrong length is a miss.
  {
    auto cache = Conn::open(*conn().main_file_name() + ".qcache", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->exec("UPDATE vec_qcache SET vec=x'00' WHERE dim=2"));
  }
  ASSERT_TRUE(vec::embed_query_cached(conn(), p, "q", clock_));
  EXPECT_EQ(p.calls(), 4);

  // Without a file name there is no cache: every call embeds.
  auto memory = Engine::open(":memory:");
  ASSERT_TRUE(memory);
  FakeEmbedProvider m("emb", "2");
  m.answer("q", {{1.0f, 0.0f}});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vec::embed_query_cached(memory->conn(), m, "q", clock_));
  EXPECT_EQ(m.calls(), 2);
}

TEST_F(VecLanesTest, PruneKeepsTheThousandNewestRowsAndTheNewOne) {
  FakeEmbedProvider p("emb", "2");
  for (int i = 0; i <= vec::kQueryCacheRows; ++i) p.answer("q" + std::to_string(i), {{1.0f, 0.0f}});
  for (int i = 0; i <= vec::kQueryCacheRows; ++i) ASSERT_TRUE(vec::embed_query_cached(conn(), p, "q" + std::to_string(i)));
  EXPECT_EQ(cache_rows(), vec::kQueryCacheRows);
  ASSERT_TRUE(vec::embed_query_cached(conn(), p, "q1000"));  // the newest stayed
  ASSERT_TRUE(vec::embed_query_cached(conn(), p, "q0"));     // the oldest went
  EXPECT_EQ(p.calls(), vec::kQueryCacheRows + 2);
}

TEST_F(VecLanesTest, LaneWorthCountsWordsAgainstTheMinimum) {
  struct Case {
    const char* min;
    const char* query;
    bool worth;
  };
  const Case cases[] = {
      {nullptr, "два слова", false},       {nullptr, "пять слов в этом вопросе", true},
      {nullptr, "a\u00a0b\tc d", true},    {"abc", "one two three", false},
      {"-2", "one two three", false},      {"", "one two three four", true},
      {"0", "", true},                     {"+2", "one two", true},
  };
  for (const auto& c : cases) {
    ScopedEnv min("VEMO_VEC_MIN_WORDS", c.min);
    EXPECT_EQ(vec::lane_worth(c.query), c.worth) << (c.min ? c.min : "unset") << " / " << c.query;
  }
}

TEST_F(VecLanesTest, ChunksOfTheParallelScan) {
  EXPECT_EQ(vec::scan_chunks(4095, 8).size(), 1u);
  EXPECT_EQ(vec::scan_chunks(10000, 1).size(), 1u);
  const auto even = vec::scan_chunks(4096, 8);
  ASSERT_EQ(even.size(), 8u);
  for (const auto& [b, e] : even) EXPECT_EQ(e - b, 512u);
  const auto odd = vec::scan_chunks(4097, 8);
  ASSERT_EQ(odd.size(), 8u);
  EXPECT_EQ(odd.front().second, 513u);
  EXPECT_EQ(odd.back().second - odd.back().first, 506u);
  EXPECT_EQ(vec::scan_chunks(5000, 64).size(), 8u);
  EXPECT_GE(vec::scan_workers(), 1u);
  EXPECT_LE(vec::scan_workers(), 8u);
}

TEST_F(VecLanesTest, BlockedLaneGivesEmptyListsAndRecordsTheReason) {
  add(1, {1.0f, 0.0f});
  FakeEmbedProvider other("other", "2");
  auto lanes = vec::lanes_scored(conn(), other, "q", {.clock = &clock_});
  ASSERT_TRUE(lanes);
  EXPECT_TRUE(lanes->main.empty() && lanes->owner_files.empty());
  EXPECT_EQ(other.calls(), 0);
  EXPECT_EQ(one("SELECT lane_off_reason FROM vec_health"),
            "метка векторов emb/2 не совпадает с env other/2 — нужен vemo vec-reindex");

  FakeEmbedProvider broken("emb", "2");
  broken.fail_with("HTTP 503");
  auto failed = vec::lanes_scored(conn(), broken, "q", {.clock = &clock_});
  ASSERT_FALSE(failed);
  EXPECT_EQ(one("SELECT fails, last_err, lane_off_reason FROM vec_health"), "1|HTTP 503|∅");
}

// Scores: the best window of a node, 0.0 for an opposite vector, ties by id, 300 kept of 301;
// the flat scan within the quantisation error of the SQL scan's exact cosines, in the same order.
TEST_F(VecLanesTest, FlatScanAndSqlFallbackRankAlike) {
  ASSERT_TRUE(conn().exec("BEGIN"));
  add(1, {0.41f, std::sqrt(1.0f - 0.41f * 0.41f)});
  add(1, {0.73f, std::sqrt(1.0f - 0.73f * 0.73f)}, 1);
  add(2, {-1.0f, 0.0f});
  add(3, {0.5f, 0.5f});
  add(4, {0.5f, 0.5f});
  // Below the ties, well above the opposite vector: cosines from 0.67 down to 0.24.
  for (int64_t id = 10; id < 307; ++id) add(id, {1.0f, 1.1f + 0.01f * static_cast<float>(id - 10)});
  ASSERT_TRUE(conn().exec("COMMIT"));
  FakeEmbedProvider p("emb", "2");
  p.answer("q", {{1.0f, 0.0f}});
  auto flat = vec::lanes_scored(conn(), p, "q", {.clock = &clock_});
  ASSERT_TRUE(flat) << flat.error();
  ASSERT_TRUE(std::filesystem::exists(*vec::vecflat_path(conn())));
  ASSERT_TRUE(conn().exec("DELETE FROM vec_meta WHERE k='gen'; CREATE TRIGGER no_flat BEFORE INSERT ON vec_meta "
                          "BEGIN SELECT RAISE(IGNORE); END"));
  std::filesystem::remove(*vec::vecflat_path(conn()));
  // With a dimension the index does not have, the flat scan adds nothing and SQL scores the rows
  // of the query's length.
  FakeEmbedProvider wide("emb", "2");
  wide.answer("q3", {{1.0f, 0.0f, 0.0f}});
  add(500, {1.0f, 0.0f, 0.0f});
  auto mismatch = vec::lanes_scored(conn(), wide, "q3", {.clock = &clock_});
  ASSERT_TRUE(mismatch);
  ASSERT_EQ(mismatch->main.size(), 1u);
  EXPECT_EQ(mismatch->main[0].id, 500);
  ASSERT_TRUE(conn().exec("DELETE FROM vecs WHERE node_id=500; DROP TRIGGER no_flat"));

  // The exact cosines of the SQL scan: the flat file removed and made unwritable.
  std::filesystem::remove(*vec::vecflat_path(conn()));
  std::filesystem::create_directory(*vec::vecflat_path(conn()));
  auto exact = vec::lanes_scored(conn(), p, "q", {.clock = &clock_});
  std::filesystem::remove(*vec::vecflat_path(conn()));
  ASSERT_TRUE(exact) << exact.error();

  for (const auto* lanes : {&*flat, &*exact}) {
    ASSERT_EQ(lanes->main.size(), 300u);
    EXPECT_EQ(lanes->main[0].id, 1);
    EXPECT_EQ(lanes->main[1].id, 3);  // the tie: lower id first
    EXPECT_EQ(lanes->main[2].id, 4);
  }
  EXPECT_FLOAT_EQ(exact->main[0].sim, 0.73f);
  EXPECT_NEAR(flat->main[0].sim, 0.73f, 0.01f);
  EXPECT_NEAR(exact->main[1].sim, std::sqrt(0.5f), 1e-6);
  auto score_of = [](const vec::VecLanes& l, int64_t id) {
    for (const auto& e : l.main) if (e.id == id) return e.sim;
    return -1.0f;
  };
  EXPECT_EQ(score_of(*exact, 2), -1.0f);  // 301 scored nodes, the opposite one the 301st at 0.0
  for (const auto& e : exact->main) EXPECT_NEAR(score_of(*flat, e.id), e.sim, 0.01f) << e.id;
}

TEST_F(VecLanesTest, OppositeVectorIsListedAtZeroAndOwnerFilesAreCurrentFileHeads) {
  ingest("file", {RawTurn{.source_ref = "notes/a.md#1", .kind = "note", .text = "Заметка о плане"},
                  RawTurn{.source_ref = "notes/b.md#1", .kind = "note", .text = "Заметка о сроках"},
                  RawTurn{.source_ref = "notes/c.md#1", .kind = "note", .text = "Заметка о бюджете"}});
  const int64_t a = id_of("notes/a.md#1"), b = id_of("notes/b.md#1"), c = id_of("notes/c.md#1");
  ASSERT_GT(a, 0);
  add(a, {1.0f, 0.0f});
  add(b, {-1.0f, 0.0f});
  add(c, {0.8f, 0.6f});
  mark(c, "erased");
  FakeEmbedProvider p("emb", "2");
  p.answer("q", {{1.0f, 0.0f}});
  auto lanes = vec::lanes_scored(conn(), p, "q", {.clock = &clock_});
  ASSERT_TRUE(lanes) << lanes.error();
  ASSERT_EQ(lanes->main.size(), 3u);
  EXPECT_EQ(lanes->main[2].id, b);
  EXPECT_EQ(lanes->main[2].sim, 0.0f);
  std::vector<int64_t> files;
  for (const auto& e : lanes->owner_files) files.push_back(e.id);
  EXPECT_EQ(files, (std::vector<int64_t>{a, b}));
  EXPECT_EQ(one("SELECT fails, last_err FROM vec_health"), "0|∅");
}

// Entries start at 0.0 and only rise (never by NaN); growing past the reserve keeps them all.
TEST(ScoreTable, RaisesAndKeepsEveryEntryAcrossGrowth) {
  vec::ScoreTable table;
  EXPECT_EQ(table.find(1), nullptr);
  table.raise(1, -0.5f);
  table.raise(2, NAN);
  table.raise(3, 0.41f);
  table.raise(3, 0.73f);
  table.raise(3, 0.2f);
  EXPECT_EQ(*table.find(1), 0.0f);
  EXPECT_EQ(*table.find(2), 0.0f);
  EXPECT_EQ(*table.find(3), 0.73f);
  for (int64_t id = 100; id < 100'100; ++id) table.raise(id * 1024, static_cast<float>(id));
  EXPECT_EQ(table.size(), 100'003u);
  size_t seen = 0;
  table.for_each([&](int64_t id, float score) {
    ++seen;
    if (id >= 100 * 1024) {
      EXPECT_EQ(score, static_cast<float>(id / 1024));
    }
  });
  EXPECT_EQ(seen, table.size());
  EXPECT_EQ(*table.find(3), 0.73f);
  EXPECT_EQ(table.find(5), nullptr);
  // The one id that marks empty slots inside the table is an entry like any other.
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(table.find(lowest), nullptr);
  table.raise(lowest, 0.5f);
  EXPECT_EQ(*table.find(lowest), 0.5f);
  EXPECT_EQ(table.size(), 100'004u);
}

// The workers raise the shards of their own: the table must be the one that raising every vector
// in index order gives, for nodes with several vectors, equal scores, NaN and negative scores,
// ids of every sign (the lowest id too) and entries that were in the table before the scan.
TEST(ScoreTable, ShardedRaiseOfTheScanEqualsRaisingEveryVectorInTurn) {
  constexpr size_t kDim = 16, kVectors = 9000;
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> code(-127, 127);
  auto codes = std::make_shared<std::string>(kVectors * kDim, '\0');
  for (auto& b : *codes) b = static_cast<char>(code(rng));
  vec::FlatIndex index;
  index.dim = kDim;
  index.bytes = *codes;
  index.storage = codes;
  std::uniform_int_distribution<int64_t> node(-1500, 1500);  // about six vectors a node
  for (size_t i = 0; i < kVectors; ++i) {
    index.ids.push_back(i % 1000 == 7 ? std::numeric_limits<int64_t>::min() : node(rng) * 7919);
    index.norms.push_back(i % 97 == 0 ? NAN : 30.0f + static_cast<float>(i % 13));
    index.scales.push_back(i % 5 == 0 ? 0.5f : 0.01f * static_cast<float>(1 + i % 3));  // equal scores
  }
  std::vector<float> query(kDim);
  for (auto& x : query) x = std::normal_distribution<float>()(rng);
  const float qn = vec::vector_norm(query);

  // Every vector raised in turn, with the scan's own arithmetic.
  const vec::QuantisedVector q = vec::quantise(query);
  std::map<int64_t, float> expected = {{5 * 7919, 0.9f}, {-3 * 7919, -0.1f}, {12345, 0.3f}};
  for (size_t i = 0; i < kVectors; ++i) {
    int32_t dot = 0;
    for (size_t j = 0; j < kDim; ++j) dot += int32_t{q.codes[j]} * int32_t{index.codes(i)[j]};
    const float score = ((static_cast<float>(dot) * q.scale) * index.scales[i]) / (index.norms[i] * qn);
    float& entry = expected.try_emplace(index.ids[i], 0.0f).first->second;
    if (score > entry) entry = score;
  }
  for (size_t threads : {1, 3, 8}) {
    vec::ScoreTable table;
    table.raise(5 * 7919, 0.9f);
    table.raise(-3 * 7919, -0.1f);
    table.raise(12345, 0.3f);
    vec::scan_flat(query, qn, index, table, threads);
    std::map<int64_t, float> got;
    table.for_each([&](int64_t id, float score) { got[id] = score; });
    EXPECT_EQ(got, expected) << threads << " threads";
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& [id, score] : expected) {
      ASSERT_NE(table.find(id), nullptr);
      EXPECT_EQ(*table.find(id), score);
    }
  }
}

// The bounded selection keeps exactly the head of the full order (score descending, equal scores
// by id ascending) at every cut.
TEST(ScoreTable, RankedEntriesAreTheHeadOfTheFullOrder) {
  vec::ScoreTable table;
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> level(-3, 40);  // few distinct scores: many ties
  for (int64_t id = -500; id < 2500; ++id) table.raise(id * 31, static_cast<float>(level(rng)) / 40.0f);
  std::vector<vec::VecEntry> all;
  table.for_each([&](int64_t id, float sim) { all.push_back({id, sim}); });
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.sim != b.sim ? a.sim > b.sim : a.id < b.id; });
  for (size_t limit : {size_t{0}, size_t{1}, size_t{300}, all.size() - 1, all.size(), all.size() + 5}) {
    const auto ranked = vec::ranked_entries(table, limit);
    ASSERT_EQ(ranked.size(), std::min(limit, all.size())) << limit;
    for (size_t i = 0; i < ranked.size(); ++i) {
      EXPECT_EQ(ranked[i].id, all[i].id) << limit << " at " << i;
      EXPECT_EQ(ranked[i].sim, all[i].sim) << limit << " at " << i;
    }
  }
}

TEST_F(VecLanesTest, DebugLinesFollowTheRun) {
  add(1, {1.0f, 0.0f});
  FakeEmbedProvider p("emb", "2");
  p.answer("q", {{1.0f, 0.0f}});
  ScopedEnv debug("VEMO_DEBUG", "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(vec::lanes_scored(conn(), p, "q", {.clock = &clock_}));
  const std::string out = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> starts = {
      "[lane] вход",           "[lane] embed готов за ",   "[lane] перед flat за ",
      "[vecflat] строю q8 v3: ", "[vecflat] построен q8 v3", "[lane] flat загружен за ",
      "[lane] скан готов за ",  "[lane] сортировка готова за ",
  };
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), starts.size()) << out;
  const std::regex timed(".* за [0-9]+(\\.[0-9]+)?(s|ms|µs|ns)$");
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
    if (starts[i].ends_with(" за ")) {
      EXPECT_TRUE(std::regex_match(lines[i], timed)) << lines[i];
    }
  }
}

// Vectors long enough for the wide integer path and its tail (37 = 16 + 16 + 5 components):
// the flat scan agrees with the exact cosines of the SQL scan within the quantisation error.
TEST_F(VecLanesTest, WideVectorsScoreAsTheExactCosines) {
  std::mt19937 rng(17);
  std::normal_distribution<float> d;
  auto random_vector = [&] {
    std::vector<float> v(37);
    for (auto& x : v) x = d(rng);
    return v;
  };
  ASSERT_TRUE(conn().exec("BEGIN"));
  for (int64_t id = 1; id <= 60; ++id) add(id, random_vector());
  ASSERT_TRUE(conn().exec("COMMIT"));
  FakeEmbedProvider p("emb", "2");
  p.answer("q", {random_vector()});
  auto flat = vec::lanes_scored(conn(), p, "q", {.clock = &clock_});
  ASSERT_TRUE(flat);
  std::filesystem::remove(*vec::vecflat_path(conn()));
  std::filesystem::create_directory(*vec::vecflat_path(conn()));  // no index can be written: SQL
  auto exact = vec::lanes_scored(conn(), p, "q", {.clock = &clock_});
  std::filesystem::remove(*vec::vecflat_path(conn()));
  ASSERT_TRUE(exact);
  ASSERT_EQ(flat->main.size(), 60u);
  ASSERT_EQ(exact->main.size(), 60u);
  std::map<int64_t, float> exact_scores;
  for (const auto& e : exact->main) exact_scores[e.id] = e.sim;
  for (const auto& e : flat->main) EXPECT_NEAR(e.sim, exact_scores[e.id], 0.02f) << e.id;
}

}  // namespace
}  // namespace tolva::vemora
