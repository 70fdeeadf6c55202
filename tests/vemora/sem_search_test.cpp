// Card and claim search over fixture sidecars beside a real main memory: the binding of the
// sidecar to its main database, the gates and the scan of the vector stage, the rankings, the
// confident rules, claim verification, and recall's use of the search end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sem_fixture.h"
#include "vemora/recall/recall.h"
#include "vemora/sem/search.h"
#include "vemora/sem/sidecar.h"
#include "vemora/vec/query_cache.h"

namespace tolva::vemora::testing {
namespace {

using tolva::testing::FakeEmbedProvider;
using tolva::testing::SidecarCard;
using tolva::testing::SidecarClaim;

const std::vector<float> kUnitQuery = {1.0f, 0.0f, 0.0f, 0.0f};

// Lexical and vector hits can be produced separately here: a card holding a query word gives the
// first, and a card of unrelated words with a unit_vector row gives the second, with the cosine
// the test wrote into that row.
class SemCards : public SemFixture {
 protected:
  FakeEmbedProvider provider_{"test-embed", "4"};
  void SetUp() override {
    SemFixture::SetUp();
    answer_known(provider_);
  }
  // The vectors every provider of these tests knows; any other text is an embedding error.
  static void answer_known(FakeEmbedProvider& provider) {
    // "zz" and " zz " have an answer too, so a search for them that returns nothing was stopped by
    // the query's length and not by a failed embedding.
    for (const char* text : {"roof", "zzz", "zz", " zz "}) provider.answer(text, {kUnitQuery});
    provider.answer("nothing", {{0.0f, 0.0f, 0.0f, 0.0f}});
  }
  std::vector<SemMatch> cards(std::string_view query, const EmbedProvider* provider = nullptr, size_t k = 10,
                              const std::optional<std::string>& as_of = std::nullopt) {
    return sem::search_cards(conn(), query, as_of, provider, k);
  }
  std::vector<int64_t> card_ids(std::string_view query, const EmbedProvider* provider = nullptr, size_t k = 100) {
    std::vector<int64_t> out;
    for (const auto& m : cards(query, provider, k)) out.push_back(m.node_id);
    return out;
  }
  // The old writer is destroyed before a new one is made at the same path. The fresh sidecar is
  // bound to nothing, so a test must write the binding before it searches.
  void fresh_sidecar(bool with_claims = true) {
    sidecar_.reset();
    auto w = tolva::testing::SemSidecarWriter::create(sidecar_path(), with_claims);
    ASSERT_TRUE(w) << w.error();
    sidecar_.emplace(std::move(*w));
  }
};

TEST_F(SemCards, TheSidecarMustBelongToTheMainDatabase) {
  // The binding is written before the main database has a node. add_node below names its first uid
  // uid-1, so the same sidecar starts to match with no change of its own.
  ASSERT_TRUE(sidecar().meta("origin_first_uid", "uid-1"));
  ASSERT_TRUE(sidecar().card({1, "Roof tiles leak"}));
  EXPECT_TRUE(cards("roof").empty()) << "a main database without nodes has no first uid";
  const int64_t id = add_node("the roof tiles leak");
  ASSERT_EQ(id, 1);
  EXPECT_EQ(card_ids("roof"), (std::vector<int64_t>{1}));
  EXPECT_TRUE(cards("roof", nullptr, 0).empty());

  ASSERT_TRUE(sidecar().meta("origin_first_uid", "uid-of-another-memory"));
  EXPECT_TRUE(cards("roof").empty());
  ASSERT_TRUE(sidecar().raw("DELETE FROM sem_meta WHERE k='origin_first_uid'"));
  EXPECT_TRUE(cards("roof").empty());

  auto in_memory = Conn::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(in_memory);
  // The sidecar's path is derived from the file name of the main database, and an in-memory
  // database has none.
  EXPECT_FALSE(sem::sidecar_path(*in_memory));
  EXPECT_FALSE(sem::open_sem_ro(*in_memory));
}

TEST_F(SemCards, ScoresFuseRanksCoverageAndRoles) {
  add_node("roof");
  struct Case {
    const char* role;
    double score;
  };
  // Each stage gives 0.025: the lexical one 1/40 for full coverage at the first position, the
  // vector one 2 × 0.5/40. The role then scales the sum of 0.05: by 0.85 to 0.0425 for asks, by
  // 1.25 to 0.0625 for did. An empty or unknown role leaves it as it is.
  for (const Case& c : {Case{"", 0.05}, Case{"asks", 0.0425}, Case{"did", 0.0625}, Case{"other", 0.05}}) {
    fresh_sidecar();
    bind_sidecar();
    ASSERT_TRUE(sidecar().card({1, "roof", c.role}));
    unit_vector("sem_vecs", 1, 0.5f);
    auto got = cards("roof", &provider_);
    ASSERT_EQ(got.size(), 1u) << c.role;
    EXPECT_NEAR(got[0].score, c.score, 1e-9) << c.role;
    EXPECT_EQ(got[0].extra, c.role);
    EXPECT_TRUE(got[0].card) << "a lexical and a vector hit";
  }
  // Without a provider only the lexical stage counts: one of three groups covered.
  auto partial = cards("roof garden invoice");
  ASSERT_EQ(partial.size(), 1u);
  // One of three groups gives a third of 1/40, about 0.0083. That coverage alone is too little to
  // be confident, whereas the one-word query below is covered in full.
  EXPECT_NEAR(partial[0].score, (1.0 / 3.0) / 40.0, 1e-12);
  EXPECT_FALSE(partial[0].card);
  EXPECT_TRUE(cards("roof")[0].card) << "one group, covered";
}

TEST_F(SemCards, ConfidenceFromVectorsAloneStartsAtThePointFortyTwo) {
  add_node("a");
  // "zzz" shares no word with the card, so the score is the vector part alone, 2 × 0.42/40 = 0.021
  // for the second value. The bound is inclusive, and since both literals are floats the
  // comparison with 0.42f below is exact.
  for (float c : {0.41f, 0.42f}) {
    fresh_sidecar();
    bind_sidecar();
    ASSERT_TRUE(sidecar().card({1, "unrelated words"}));
    unit_vector("sem_vecs", 1, c);
    auto got = cards("zzz", &provider_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].card, c == 0.42f) << c;
    EXPECT_NEAR(got[0].score, 2.0 * static_cast<double>(c) / 40.0, 1e-12);
  }
}

TEST_F(SemCards, OnlyLiveVisibleNodesOfTheSameUidAreReturned) {
  const int64_t live = add_node("roof one");
  const int64_t superseded = add_node("roof two");
  const int64_t erased = add_node("roof three");
  const int64_t redacted = add_node("[REDACTED_BY_OWNER]");
  const int64_t arm = add_node("roof four", "2025-02-01T10:00:00Z", "arm");
  const int64_t at_cut = add_node("roof five", "2025-03-01T00:00:00Z");
  const int64_t undated = add_node("roof six", "");
  const int64_t reused = add_node("roof seven");
  mark(superseded, "superseded");
  mark(erased, "erased");
  bind_sidecar();
  for (int64_t id : {live, superseded, erased, redacted, arm, at_cut, undated}) {
    ASSERT_TRUE(sidecar().card({id, "roof card", "", uid_of(id)}));
  }
  // The node id exists and its text matches, but the card was made for another uid. Without the
  // uid check a node that reuses an id would inherit the card of the node before it.
  ASSERT_TRUE(sidecar().card({reused, "roof card", "", "uid-of-an-earlier-node"}));
  ASSERT_TRUE(sidecar().card({99, "roof card of a node that is gone"}));
  ASSERT_TRUE(sidecar().card({live + 100, ""}));
  auto ids = [&](const std::optional<std::string>& as_of) {
    std::vector<int64_t> out;
    for (const auto& m : cards("roof", nullptr, 20, as_of)) out.push_back(m.node_id);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(std::nullopt), (std::vector<int64_t>{live, at_cut, undated}));
  // The as-of bound is exclusive: a node stamped exactly at it is left out. A node with an empty
  // time is not treated as late.
  EXPECT_EQ(ids("2025-03-01T00:00:00Z"), (std::vector<int64_t>{live, undated}));
}

TEST_F(SemCards, EqualScoresPutTheLargerNodeFirstAndKCuts) {
  add_node("a");
  add_node("b");
  add_node("c");
  bind_sidecar();
  ASSERT_TRUE(sidecar().card({1, "roof"}));             // lexical position 0, full coverage: 1/40
  ASSERT_TRUE(sidecar().card({2, "unrelated words"}));  // vector position 0, cosine 0.5: 2 × 0.5/40
  unit_vector("sem_vecs", 2, 0.5f);
  auto got = cards("roof", &provider_);
  ASSERT_EQ(got.size(), 2u);
  // Compared exactly, because the node id decides only between scores that are the same double; a
  // cosine of 0.5 doubles to 1 without rounding, so both sides are 1/40.
  EXPECT_EQ(got[0].score, got[1].score);
  EXPECT_EQ(card_ids("roof", &provider_), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(card_ids("roof", &provider_, 1), (std::vector<int64_t>{2}));
}

TEST_F(SemCards, TheVectorStageRunsOnlyWhenEveryGateHolds) {
  add_node("a");
  struct Case {
    const char* name;
    const char* query;
    const char* provider_model;
    const char* provider_dim;
    std::optional<std::string> stored_model, stored_dim;
    bool hit;
  };
  // The stored size "default" stands for the model's native size, 1536 for the small model and
  // 3072 for the large one, so a provider declaring 1536 agrees with the first and not with the
  // second. The fake still answers four components, matching the stored rows, so these two cases
  // turn on the declared sizes.
  const Case cases[] = {
      {"all gates hold", "zzz", "test-embed", "4", "test-embed", "4", true},
      {"two characters", "zz", "test-embed", "4", "test-embed", "4", false},
      {"two characters once trimmed", " zz ", "test-embed", "4", "test-embed", "4", false},
      {"model in other letter case", "zzz", "Test-Embed", "4", "test-embed", "4", false},
      {"no stored model", "zzz", "test-embed", "4", std::nullopt, "4", false},
      {"no stored dimension", "zzz", "test-embed", "4", "test-embed", std::nullopt, false},
      {"default against its native size", "zzz", "text-embedding-3-small", "1536", "text-embedding-3-small",
       "default", true},
      {"default against another size", "zzz", "text-embedding-3-large", "1536", "text-embedding-3-large", "default",
       false},
      {"embedding error", "unknown text", "test-embed", "4", "test-embed", "4", false},
      {"zero query vector", "nothing", "test-embed", "4", "test-embed", "4", false},
  };
  for (const auto& c : cases) {
    fresh_sidecar();
    // The binding is written by hand because bind_sidecar takes both a model and a dimension,
    // while some cases leave one of them out.
    ASSERT_TRUE(sidecar().meta("origin_first_uid", uid_of(1)));
    if (c.stored_model) {
      ASSERT_TRUE(sidecar().meta("embed_model", *c.stored_model));
    }
    if (c.stored_dim) {
      ASSERT_TRUE(sidecar().meta("embed_dim", *c.stored_dim));
    }
    // The card shares no word with the queries of the table, so a hit can come from the vector
    // stage alone.
    ASSERT_TRUE(sidecar().card({1, "unrelated words"}));
    unit_vector("sem_vecs", 1, 0.9f);
    FakeEmbedProvider provider(c.provider_model, c.provider_dim);
    answer_known(provider);
    EXPECT_EQ(cards(c.query, &provider).size(), c.hit ? 1u : 0u) << c.name;
  }
  fresh_sidecar();
  bind_sidecar();
  ASSERT_TRUE(sidecar().card({1, "unrelated words"}));
  EXPECT_TRUE(cards("zzz", &provider_).empty()) << "no stored vectors";
}

TEST_F(SemCards, TheScanSkipsUnusableRowsAndKeepsTheBestSixty) {
  for (int i = 0; i < 70; ++i) add_node("node " + std::to_string(i));
  bind_sidecar();
  for (int64_t id = 1; id <= 70; ++id) ASSERT_TRUE(sidecar().card({id, "unrelated words"}));
  // Ids 1–58 at 0.9; ids 59–61 tie at 0.5, so 61 and 60 fill the list and 59 is the 61st.
  for (int64_t id = 1; id <= 58; ++id) unit_vector("sem_vecs", id, 0.9f);
  for (int64_t id = 59; id <= 61; ++id) unit_vector("sem_vecs", id, 0.5f);
  auto ids = card_ids("zzz", &provider_);
  // card_ids asks for 100, so sixty is the limit of the scan itself; at an equal cosine the larger
  // id keeps its place.
  ASSERT_EQ(ids.size(), 60u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 59), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 61), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 60), 1);

  // Unusable rows, and the least cosine: 0.3 qualifies, just below it does not.
  ASSERT_TRUE(sidecar().raw("DELETE FROM sem_vecs"));
  const std::string good = "X'" "0000803F" "00000000" "00000000" "00000000" "'";
  // The rows after the first each spoil one thing: the blob's length, a norm of zero, infinity
  // (SQLite reads 1e999 as that) or NULL, the dimension, a NULL blob, a NULL id. The row of
  // dimension 3 is consistent in itself, with 12 bytes, and fails because the query has four
  // components.
  ASSERT_TRUE(sidecar().raw("INSERT INTO sem_vecs VALUES(1, 4, 1.0, " + good + ");"
                            "INSERT INTO sem_vecs VALUES(2, 4, 1.0, X'0000803F000000000000000000');"  // 13 bytes
                            "INSERT INTO sem_vecs VALUES(3, 4, 0.0, " + good + ");"
                            "INSERT INTO sem_vecs VALUES(4, 4, 1e999, " + good + ");"
                            "INSERT INTO sem_vecs VALUES(5, 4, NULL, " + good + ");"
                            "INSERT INTO sem_vecs VALUES(6, 3, 1.0, X'0000803F0000000000000000');"
                            "INSERT INTO sem_vecs VALUES(7, 4, 1.0, NULL);"
                            "INSERT INTO sem_vecs VALUES(NULL, 4, 1.0, " + good + ");"));
  unit_vector("sem_vecs", 8, 0.3f);
  // This is the nearest float below 0.3f, the smallest step under the bound, so the pair shows
  // that the bound itself is included.
  unit_vector("sem_vecs", 9, std::nextafter(0.3f, 0.0f));
  auto kept = card_ids("zzz", &provider_);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<int64_t>{1, 8}));
}

class SemClaims : public SemCards {
 protected:
  std::vector<SemClaimMatch> claims(std::string_view query, const EmbedProvider* provider = nullptr,
                                    bool historical = false, const IdSet* exclude = nullptr, size_t k = 20) {
    return sem::search_claims(conn(), query, std::nullopt, historical, exclude, provider, k);
  }
  std::vector<int64_t> claim_ids(std::string_view query, const EmbedProvider* provider = nullptr,
                                 bool historical = false) {
    std::vector<int64_t> out;
    for (const auto& m : claims(query, provider, historical)) out.push_back(m.record.claim_id);
    return out;
  }
  SidecarClaim claim(int64_t id, int64_t node, std::string fact) {
    SidecarClaim c;
    c.claim_id = id;
    c.node_id = node;
    c.fact = std::move(fact);
    return c;
  }
};

TEST_F(SemClaims, NoClaimTablesOrNoClaimsGiveNothing) {
  add_node("roof");
  fresh_sidecar(false);
  bind_sidecar();
  ASSERT_TRUE(sidecar().card({1, "roof"}));
  EXPECT_TRUE(claims("roof").empty());
  EXPECT_EQ(cards("roof").size(), 1u) << "cards need no claim tables";
  fresh_sidecar();
  bind_sidecar();
  EXPECT_TRUE(claims("roof").empty());
  ASSERT_TRUE(sidecar().claim(claim(1, 1, "roof")));
  EXPECT_EQ(claims("roof").size(), 1u);
  EXPECT_TRUE(claims("roof", nullptr, false, nullptr, 0).empty());
}

// Both stages take the query's vector from the query cache beside the main memory: the first
// search writes its row, and a repeated query, for cards or for claims, answers from it without
// calling the provider (which would now answer a zero vector, emptying the vector stage).
TEST_F(SemClaims, TheQueryVectorComesFromTheCacheBesideTheMemory) {
  add_node("a");
  bind_sidecar();
  ASSERT_TRUE(sidecar().card({1, "unrelated words"}));
  ASSERT_TRUE(sidecar().claim(claim(1, 1, "unrelated words")));
  unit_vector("sem_vecs", 1, 0.9f);
  unit_vector("sem_claims_vecs", 1, 0.9f);
  EXPECT_EQ(card_ids("zzz", &provider_), (std::vector<int64_t>{1}));
  EXPECT_EQ(provider_.calls(), 1);
  {
    // The cache file is named after the main database, and this reader is closed at the end of the
    // block, before the next search uses the cache. The row's key is derived from the provider and
    // the query, and its dim is the four components answered.
    auto cache = Conn::open(*conn().main_file_name() + ".qcache", SQLITE_OPEN_READONLY);
    ASSERT_TRUE(cache) << cache.error();
    EXPECT_EQ(cache->first_text("SELECT qhash || '|' || dim FROM vec_qcache"),
              vec::query_cache_key(provider_, "zzz") + "|4");
  }

  provider_.answer("zzz", {{0.0f, 0.0f, 0.0f, 0.0f}});
  EXPECT_EQ(card_ids("zzz", &provider_), (std::vector<int64_t>{1}));
  // No claim search has run before this one, so its hit shows that the row written by the card
  // search serves both.
  EXPECT_EQ(claim_ids("zzz", &provider_), (std::vector<int64_t>{1}));
  EXPECT_EQ(provider_.calls(), 1);
  EXPECT_TRUE(card_ids("nothing", &provider_).empty());
  EXPECT_EQ(provider_.calls(), 2) << "another query is not in the cache";
}

TEST_F(SemClaims, ConfirmationCorrectionAndEventBonuses) {
  add_node("we moved");
  bind_sidecar();
  SidecarClaim confirmed = claim(1, 1, "roof");
  confirmed.user_confirmed = true;
  ASSERT_TRUE(sidecar().claim(confirmed));
  auto got = claims("roof");
  ASSERT_EQ(got.size(), 1u);
  // Claims divide by 35 where cards divide by 40, so a fully covered first hit gives 1/35, about
  // 0.0286; confirmation multiplies it by 1.25 to about 0.0357.
  EXPECT_NEAR(got[0].score, 1.25 / 35.0, 1e-12);
  EXPECT_TRUE(got[0].claim);

  ASSERT_TRUE(sidecar().raw("UPDATE sem_claims SET supersedes_node_id = 7"));
  // The correction bonus is added after that factor: 0.0357 + 0.025 is about 0.0607.
  EXPECT_NEAR(claims("roof")[0].score, 1.25 / 35.0 + 0.025, 1e-12);

  // The full-text table holds its own entry for the claim, so both tables are emptied; otherwise
  // the old entry would outlive its claim.
  ASSERT_TRUE(sidecar().raw("DELETE FROM sem_claims; DELETE FROM sem_claims_fts;"));
  SidecarClaim event = claim(2, 1, "We move to Berlin");
  event.card_type = "event";
  event.event_date_start = "2024-05-01";
  ASSERT_TRUE(sidecar().claim(event));
  // The bonus of 0.03 needs a question about time and an event claim with a start date; the two
  // checks that follow take away one of these conditions each.
  EXPECT_NEAR(claims("When did we move?")[0].score, 1.0 / 35.0 + 0.03, 1e-12);
  EXPECT_NEAR(claims("Did we move?")[0].score, 1.0 / 35.0, 1e-12) << "no temporal lens";
  ASSERT_TRUE(sidecar().raw("UPDATE sem_claims SET event_date_start = ''"));
  EXPECT_NEAR(claims("When did we move?")[0].score, 1.0 / 35.0, 1e-12);
}

TEST_F(SemClaims, ConfidentRules) {
  add_node("a");
  provider_.answer("roof garden invoice", {kUnitQuery});
  provider_.answer("recommend roof garden invoice", {kUnitQuery});
  struct Case {
    const char* name;
    const char* query;  // three groups unless said otherwise
    const char* fact;
    std::optional<float> cosine;
    bool with_provider;
    bool preference, confirmed, corrects;
    bool confident;
  };
  // A cosine of 0.35 is too low by itself but enough beside a covered group, while one covered
  // group of three is too little without a vector. For a confirmed preference one covered group is
  // enough when there is no provider; with a provider a vector hit is needed, and 0.4 then
  // suffices where other claims need 0.42.
  const Case cases[] = {
      {"(b) two of three groups", "roof garden invoice", "roof garden", {}, false, false, false, false, true},
      {"one of three groups alone", "roof garden invoice", "roof", {}, false, false, false, false, false},
      {"(c) vectors at 0.42", "roof garden invoice", "unrelated words", 0.42f, true, false, false, false, true},
      {"vectors at 0.41", "roof garden invoice", "unrelated words", 0.41f, true, false, false, false, false},
      {"(d) both stages and a covered group", "roof garden invoice", "roof", 0.35f, true, false, false, false, true},
      {"(e) a confirmed preference without a provider", "recommend roof garden invoice", "roof", {}, false, true,
       true, false, true},
      {"a confirmed preference with a provider but no vector", "recommend roof garden invoice", "roof", {}, true,
       true, true, false, false},
      {"(e) a confirmed preference at 0.4", "recommend roof garden invoice", "unrelated words", 0.4f, true, true, true,
       false, true},
      {"(f) a confirmed correction", "roof garden invoice", "roof", {}, false, false, true, true, true},
      {"a confirmed claim that corrects nothing", "roof garden invoice", "roof", {}, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    fresh_sidecar();
    bind_sidecar();
    SidecarClaim one = claim(1, 1, c.fact);
    if (c.preference) one.card_type = "preference";
    one.user_confirmed = c.confirmed;
    // Zero means that the claim corrects nothing. The memory has no node 9, so the correction rule
    // does not depend on the corrected node being there.
    one.supersedes_node_id = c.corrects ? 9 : 0;
    ASSERT_TRUE(sidecar().claim(one));
    if (c.cosine) unit_vector("sem_claims_vecs", 1, *c.cosine);
    auto got = claims(c.query, c.with_provider ? &provider_ : nullptr);
    // A claim that is not confident is still returned; the rules decide the flag, not the
    // membership.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].claim, c.confident) << c.name;
  }
}

TEST_F(SemClaims, WithoutAProviderTheNewestConfirmedPreferencesStandIn) {
  add_node("a");
  add_node("b");
  bind_sidecar();
  for (int64_t id = 1; id <= 13; ++id) {
    SidecarClaim c = claim(id, 1, "Likes jazz records");
    c.card_type = "preference";
    c.user_confirmed = true;
    // The leading zero keeps text order equal to date order, so claim 9 counts as older than claim
    // 10 and claim 1 as the oldest.
    c.at_utc = "2025-01-" + std::string(id < 10 ? "0" : "") + std::to_string(id);
    ASSERT_TRUE(sidecar().claim(c));
  }
  SidecarClaim tainted = claim(20, 2, "Likes jazz records");
  tainted.card_type = "preference";
  tainted.user_confirmed = true;
  tainted.tainted_arm = true;
  tainted.at_utc = "2025-02-01";
  ASSERT_TRUE(sidecar().claim(tainted));
  SidecarClaim watch = claim(21, 2, "Likes to watch old films");
  watch.card_type = "preference";
  watch.user_confirmed = true;
  ASSERT_TRUE(sidecar().claim(watch));

  // The jazz claims share no word with the question and come in through the fallback alone, while
  // "watch" finds claim 21. That makes 12 + 1 = 13, below the default k of 20.
  auto got = claims("What should I watch tonight?");
  ASSERT_EQ(got.size(), 13u) << "the 12 newest untainted ones and the full-text hit";
  for (const auto& m : got) {
    EXPECT_GE(m.score, 0.03) << m.record.claim_id;
    EXPECT_NE(m.record.claim_id, 20);
    EXPECT_NE(m.record.claim_id, 1) << "the oldest is the thirteenth";
    EXPECT_EQ(m.claim, m.record.claim_id == 21) << m.record.claim_id;
  }
  EXPECT_EQ(got[0].record.claim_id, 21);
  // Equal scores: the larger node first, then the smaller claim id.
  EXPECT_EQ(got[1].record.claim_id, 2);
  EXPECT_EQ(got[2].record.claim_id, 3);

  // With a provider there is no fallback; a vector hit at 0.38 earns the lens bonus but needs a
  // covered word to be confident.
  provider_.answer("What should I watch tonight?", {kUnitQuery});
  provider_.answer("Which jazz tonight?", {kUnitQuery});
  unit_vector("sem_claims_vecs", 5, 0.38f);
  auto with = claims("What should I watch tonight?", &provider_);
  ASSERT_EQ(with.size(), 2u);
  const auto& vec_only = with[0].record.claim_id == 5 ? with[0] : with[1];
  // 2.4 × 0.38/35 is about 0.0261, times 1.25 for the confirmation about 0.0326, and the lens
  // bonus of 0.035 brings it to about 0.0676. The cosine is widened from a float because the
  // stored component is a float as well.
  EXPECT_NEAR(vec_only.score, 2.4 * static_cast<double>(0.38f) / 35.0 * 1.25 + 0.035, 1e-12);
  EXPECT_FALSE(vec_only.claim);
  auto jazz = claims("Recommend jazz tonight", &provider_);
  EXPECT_TRUE(std::all_of(jazz.begin(), jazz.end(), [](const SemClaimMatch& m) { return m.claim; }));
}

TEST_F(SemClaims, VerificationKeepsOnlyClaimsThatStillPointAtLiveMemory) {
  const int64_t node = add_node("вчера я люблю кофе по утрам");
  const int64_t context = add_node("мы говорили о чае");
  const int64_t gone = add_node("erased words");
  const int64_t other_topic = add_node("roof elsewhere");
  mark(gone, "erased");
  bind_sidecar();
  SidecarClaim span = claim(1, node, "roof coffee");
  // Letter case and the double space differ from the node's text, yet the span counts as found, so
  // both are evened out before the comparison.
  span.evidence_span = "Я люблю  КОФЕ";
  SidecarClaim missing_span = claim(2, node, "roof tea");
  missing_span.evidence_span = "я люблю чай";
  SidecarClaim via_context = claim(3, node, "roof context");
  // These words are not in the claim's own node but in the context node that source() links to it
  // below, and that is enough.
  via_context.evidence_span = "говорили о чае";
  SidecarClaim reused = claim(4, node, "roof reused");
  reused.origin_uid = "uid-of-an-earlier-node";
  SidecarClaim superseded = claim(5, node, "roof superseded");
  // A replaced claim is hidden from a current search and comes back when historical is set.
  superseded.superseded_by_node_id = context;
  SidecarClaim on_gone = claim(6, gone, "roof gone");
  SidecarClaim excluded = claim(7, other_topic, "roof excluded");
  SidecarClaim blank_span = claim(8, node, "roof blank");
  // A span of blanks counts as no evidence given, so there is nothing to look for and the claim
  // stays.
  blank_span.evidence_span = "   ";
  SidecarClaim bad_context = claim(9, node, "roof bad context");
  // The words do occur in the linked node, but that node is erased, so it cannot support the
  // claim.
  bad_context.evidence_span = "erased words";
  // Nothing remains of this fact once its causal clause is cut, so the claim is dropped.
  SidecarClaim only_cause = claim(10, node, " because of roof");
  for (const auto& c : {span, missing_span, via_context, reused, superseded, on_gone, excluded, blank_span,
                        bad_context, only_cause}) {
    ASSERT_TRUE(sidecar().claim(c));
  }
  ASSERT_TRUE(sidecar().source(3, context, uid_of(context)));
  ASSERT_TRUE(sidecar().source(9, gone));
  const IdSet exclude = {other_topic};
  auto ids = [&](bool historical) {
    std::vector<int64_t> out;
    for (const auto& m : claims("roof", nullptr, historical, &exclude)) out.push_back(m.record.claim_id);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(false), (std::vector<int64_t>{1, 3, 8}));
  EXPECT_EQ(ids(true), (std::vector<int64_t>{1, 3, 5, 8}));
  auto all = claim_ids("roof");
  EXPECT_EQ(std::count(all.begin(), all.end(), 7), 1) << "without an exclude set";
}

TEST_F(SemClaims, BrokenRowsAndTablesRemoveOnlyWhatTheyConcern) {
  add_node("roof one");
  add_node("roof two");
  bind_sidecar();
  ASSERT_TRUE(sidecar().card({1, "roof card"}));
  // The row goes into both tables, so the full-text stage finds node 2 and the NULL is met when
  // the card itself is read. That row must be passed over without losing the good one.
  ASSERT_TRUE(sidecar().raw("INSERT INTO sem_cards VALUES(2, '', '', 'roof card', NULL, 'fact', '', '');"
                            "INSERT INTO sem_fts(rowid, text) VALUES(2, 'roof card');"));
  ASSERT_TRUE(sidecar().claim(claim(1, 1, "roof claim")));
  ASSERT_TRUE(sidecar().claim(claim(2, 2, "roof claim")));
  ASSERT_TRUE(sidecar().raw("UPDATE sem_claims SET dk = NULL WHERE claim_id = 2"));
  EXPECT_EQ(card_ids("roof"), (std::vector<int64_t>{1})) << "a card row with a NULL is skipped";
  EXPECT_EQ(claim_ids("roof"), (std::vector<int64_t>{1})) << "a claim row with a NULL is skipped";

  // Without the full-text table only the vector stage is left.
  unit_vector("sem_vecs", 1, 0.5f);
  provider_.answer("roof card", {kUnitQuery});
  ASSERT_TRUE(sidecar().raw("DROP TABLE sem_fts"));
  EXPECT_TRUE(cards("roof").empty());
  auto vector_only = cards("roof card", &provider_);
  ASSERT_EQ(vector_only.size(), 1u);
  EXPECT_NEAR(vector_only[0].score, 2.0 * 0.5 / 40.0, 1e-12);
}

TEST_F(SemClaims, CausalClausesAreCutBeforeCoverage) {
  add_node("a");
  bind_sidecar();
  ASSERT_TRUE(sidecar().claim(claim(1, 1, "Moved to Berlin because of the job")));
  auto got = claims("job Berlin");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Moved to Berlin");
  EXPECT_EQ(got[0].record.fact, "Moved to Berlin");
  // "job" stands in the stored fact, but inside the clause that is cut, so it covers nothing:
  // 0.5/35 is about 0.0143. Measured before the cut, both groups would be covered and the score
  // would be 1/35.
  EXPECT_NEAR(got[0].score, 0.5 / 35.0, 1e-12) << "one of two groups left";
  EXPECT_FALSE(got[0].two_hop);
}

// Recall through the engine's own services: the semantic lane, the card admissions and the
// meaning lines read the fixture sidecar, and a sidecar of another memory changes nothing.
TEST_F(SemCards, RecallUsesTheSidecarOfItsOwnMemoryOnly) {
  // The nodes speak of leaking tiles, roses and an electricity bill. The query asks for roof
  // repair in words that none of them contains, so a match on its words has to come through the
  // sidecar.
  ingest("session", {turn("t1", "core", "say", "Черепица на крыше протекает после дождя"),
                     turn("t2", "core", "say", "Розы в саду цветут"),
                     turn("t3", "core", "say", "Счёт за электричество пришёл")});
  const int64_t roof = id_of("t1");
  const int64_t roses = id_of("t2");
  const int64_t invoice = id_of("t3");
  RecallQuery q;
  q.text = "ремонт кровли";
  q.now = "2025-03-10T12:00:00Z";
  q.skip_kernel = true;  // the kernel stage would admit the card's node before the card stage
  auto recall = [&] { return recall_with_provider(conn(), q, nullptr, *default_recall_services(), clock_); };
  auto tagged_sem = [](const RecallPacket& p) {
    std::vector<int64_t> out;
    for (const auto& h : p.hits) {
      if (std::find(h.tags.begin(), h.tags.end(), "sem") != h.tags.end()) out.push_back(h.id);
    }
    return out;
  };
  const RecallPacket before = recall();

  ASSERT_TRUE(sidecar().meta("origin_first_uid", "uid-of-another-memory"));
  // The card and the claim both match the query's words, so if the binding were ignored they would
  // change the result while the sidecar still names another memory.
  ASSERT_TRUE(sidecar().card({invoice, "Ремонт кровли оплачен по счёту", "did", uid_of(invoice)}));
  SidecarClaim claim;
  claim.claim_id = 1;
  claim.node_id = roses;
  claim.fact = "Кровля над садом ждёт ремонта, потому что протекает";
  claim.user_confirmed = true;
  ASSERT_TRUE(sidecar().claim(claim));
  const RecallPacket foreign = recall();
  EXPECT_EQ(ids_of(foreign.hits), ids_of(before.hits));
  EXPECT_TRUE(tagged_sem(foreign).empty());

  // The rows stay as they are and just the binding changes, so any difference from the foreign
  // result is due to it. The first ingested node supplies the uid that the sidecar must name.
  ASSERT_TRUE(sidecar().meta("origin_first_uid", uid_of(roof)));
  const RecallPacket bound = recall();
  // The claim's node joins the hits as well, as checked below, but the tag marks the card's node
  // alone.
  EXPECT_EQ(tagged_sem(bound), (std::vector<int64_t>{invoice}));
  auto hit = std::find_if(bound.hits.begin(), bound.hits.end(), [&](const Hit& h) { return h.id == invoice; });
  ASSERT_NE(hit, bound.hits.end());
  EXPECT_NE(hit->text.find("[смысл: Ремонт кровли оплачен по счёту]"), std::string::npos) << hit->text;
  // The claim's node joins the hits with its fact, the causal clause cut off.
  auto claimed = std::find_if(bound.hits.begin(), bound.hits.end(), [&](const Hit& h) { return h.id == roses; });
  ASSERT_NE(claimed, bound.hits.end());
  EXPECT_NE(claimed->text.find("[смысл: Кровля над садом ждёт ремонта]"), std::string::npos) << claimed->text;
  EXPECT_TRUE(std::none_of(foreign.hits.begin(), foreign.hits.end(), [&](const Hit& h) { return h.id == roses; }));
}

}  // namespace
}  // namespace tolva::vemora::testing
