// Candidate loading and the full-text lanes on memories built by ingest: node rows read as
// candidates, the mark test, both full-text searches with their mark exclusions and phrase
// quoting, the rarity verdict of name terms, the trigram expansion of CJK bigrams, stem terms with
// loan variants and the focus terms.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "memory_fixture.h"
#include "vemora/lexicon/chars.h"
#include "vemora/recall/candidate.h"
#include "vemora/recall/fts_search.h"
#include "vemora/recall/query_terms.h"

namespace tolva::vemora::recall {
namespace {

using vemora::testing::MemoryFixture;
using vemora::testing::turn;
using tolva::testing::ScopedEnv;

class RecallCandidates : public MemoryFixture {
 protected:
  int64_t add(std::string ref, std::string text, std::string channel = "chat", std::optional<std::string> role = "user",
              std::optional<std::string> at = "2025-03-01T09:00:00Z") {
    RawTurn t = turn(ref, std::move(channel), "say", std::move(text));
    t.author_role = std::move(role);
    t.at = std::move(at);
    ingest("session", {t});
    return id_of(ref);
  }
  std::vector<int64_t> sorted(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(RecallCandidates, LoadReadsStoredRowsAndSkipsMissingIds) {
  RawTurn a = turn("r1", "notes/kernel.md", "note", "первый текст");
  a.session_ref = "s-1";
  a.peer = "anna";
  a.at = "2024-05-17T08:00:00Z";
  ingest("file", {a});
  const int64_t id1 = id_of("r1");
  const int64_t id2 = add("r2", "второй текст", "chat", std::nullopt);

  EXPECT_TRUE(load(conn(), {}).empty());
  auto got = load(conn(), {id1, 999999, id1, id2});
  ASSERT_EQ(got.size(), 2u);
  const N& n1 = got.at(id1);
  EXPECT_EQ(n1.id, id1);
  EXPECT_EQ(n1.text, "первый текст");
  EXPECT_EQ(n1.source_kind, "file");
  EXPECT_EQ(n1.source_ref, "r1");
  EXPECT_EQ(n1.session_ref, "s-1");
  EXPECT_EQ(n1.series, "notes/kernel.md");
  EXPECT_EQ(n1.fam, "notes");
  EXPECT_EQ(n1.dk, 20240517);
  EXPECT_TRUE(n1.kernel);
  EXPECT_EQ(n1.origin_tier, "head");
  EXPECT_EQ(n1.score, 0.0);
  EXPECT_TRUE(n1.tags.empty());
  const N& n2 = got.at(id2);
  EXPECT_EQ(n2.session_ref, "");  // NULL
  EXPECT_EQ(n2.author_role, std::nullopt);
  EXPECT_EQ(n2.peer, std::nullopt);
  EXPECT_FALSE(n2.kernel);
  EXPECT_FALSE(n2.thash.empty());

  mark(id1, "promise");
  mark(id1, "done");
  EXPECT_TRUE(marked(conn(), id1, "done"));
  EXPECT_FALSE(marked(conn(), id1, "erased"));
  EXPECT_FALSE(marked(conn(), id2, "done"));
}

// The memory schema forbids most malformed rows, so the column rules are shown on a loose table
// of the same shape.
TEST_F(RecallCandidates, LoadColumnTypeRules) {
  auto db = Conn::open(ws_.path("loose.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec(
      "CREATE TABLE nodes(id INTEGER PRIMARY KEY, uid, at_utc, kind, peer, source_kind, source_ref, session_ref,"
      " series, fam, dk, kernel, text, thash, due_at, origin_tier, author_role);"
      "INSERT INTO nodes VALUES(1,'u1','t','say',NULL,'s','r',NULL,'','',-1,2,'x','h',NULL,NULL,NULL);"
      "INSERT INTO nodes VALUES(2,'u2','t','say',NULL,'s','r','x','','',-1,1,'x','h',NULL,'arm',42);"
      "INSERT INTO nodes VALUES(3,'u3','t','say',NULL,'s','r','x','','',-1,0,'x','h',NULL,7,'user');"
      "INSERT INTO nodes VALUES(4,44,'t','say',NULL,'s','r','x','','',-1,0,'x','h',NULL,'head',NULL);"
      "INSERT INTO nodes VALUES(5,'u5','t','say',NULL,'s','r','x','','','20240101',0,'x','h',NULL,'head',NULL);"
      "INSERT INTO nodes VALUES(6,'u6','t','say',3,'s','r','x','','',-1,0,'x','h',NULL,'head',NULL);"));
  auto got = load(*db, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(sorted([&] {
              std::vector<int64_t> ids;
              for (const auto& [id, n] : got) ids.push_back(id);
              return ids;
            }()),
            (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(got.at(1).kernel);  // 2 is not 1
  EXPECT_EQ(got.at(1).origin_tier, "head");
  EXPECT_EQ(got.at(1).session_ref, "");
  EXPECT_TRUE(got.at(2).kernel);
  EXPECT_EQ(got.at(2).origin_tier, "arm");
  EXPECT_EQ(got.at(2).author_role, std::nullopt);  // not text
  EXPECT_EQ(got.at(3).origin_tier, "head");        // not text
  EXPECT_EQ(got.at(3).author_role, "user");
  // No node_marks table here: the mark test answers false instead of failing.
  EXPECT_FALSE(marked(*db, 1, "done"));
}

TEST_F(RecallCandidates, FullTextSearchHonoursMarks) {
  const int64_t plain = add("p", "бюджет проекта на квартал");
  const int64_t superseded = add("s", "бюджет отдела продаж");
  const int64_t erased = add("e", "бюджет удалённый");
  const int64_t done = add("d", "бюджет закрытый");
  const int64_t priv = add("v", "бюджет личный");
  add("o", "совсем другой текст");
  mark(superseded, "superseded");
  mark(erased, "erased");
  mark(done, "done");
  mark(priv, "private");

  const std::vector<std::string> terms{"бюджет"};
  EXPECT_EQ(sorted(fts_ids(conn(), FtsTable::Trigram, terms, true, false)),
            sorted({plain, done, priv}));
  EXPECT_EQ(sorted(fts_ids(conn(), FtsTable::Trigram, terms, true, true)),
            sorted({plain, superseded, done, priv}));
  auto scored = fts_scored(conn(), FtsTable::Trigram, terms, false);
  EXPECT_EQ(scored.size(), 3u);
  for (const auto& [id, score] : scored) EXPECT_GT(score, 0.0) << id;

  // The stem table holds stems: the stem of «бюджет» finds the same nodes, a form does not.
  EXPECT_EQ(sorted(fts_ids(conn(), FtsTable::Stem, {"бюджет"}, false, false)), sorted({plain, done, priv}));
  EXPECT_TRUE(fts_ids(conn(), FtsTable::Stem, {}, false, false).empty());
  EXPECT_TRUE(fts_scored(conn(), FtsTable::Stem, {}, false).empty());
}

TEST_F(RecallCandidates, PrefixMatchingAndBetterMatchesScoreHigher) {
  const int64_t twice = add("a", "deploy deploy");
  const int64_t once = add("b", "deploy and a long tail of other words here");
  const int64_t prefixed = add("c", "deplorable");
  EXPECT_EQ(sorted(fts_ids(conn(), FtsTable::Stem, {"deploy"}, false, false)), sorted({twice, once}));
  EXPECT_EQ(sorted(fts_ids(conn(), FtsTable::Stem, {"deplo"}, true, false)), sorted({twice, once, prefixed}));
  auto scored = fts_scored(conn(), FtsTable::Stem, {"deploy"}, false);
  EXPECT_GT(scored.at(twice), scored.at(once));
  EXPECT_EQ(fts_ids(conn(), FtsTable::Stem, {"deploy"}, false, false).front(), twice);
}

TEST_F(RecallCandidates, QuestionsCannotInjectQueryOperators) {
  EXPECT_EQ(match_expression({"al\"pha", "beta"}, true), "\"alpha\"* OR \"beta\"*");
  EXPECT_EQ(match_expression({"alpha"}, false), "\"alpha\"");

  const int64_t a = add("a", "alpha beta gamma");
  const int64_t b = add("b", "delta epsilon");
  const int64_t literal = add("c", "the column text:omega is written here");
  // Read as operators, each of these would match a or b; read as one phrase, none does. The stem
  // table's tokenizer drops punctuation, so it gets the terms whose words themselves differ.
  const std::vector<std::string> both = {"alpha\" OR \"delta", "NEAR(alpha gamma)", "delta NOT alpha",
                                         "alpha OR delta", "text:delta", "{text}:delta", "text : alpha"};
  const std::vector<std::string> trigram_only = {"^delta", "alp*", "-alpha", "(delta)", "\"\"", "alpha\"*"};
  auto hits_ab = [&](FtsTable table, const std::string& t) {
    auto ids = fts_ids(conn(), table, {t}, false, false);
    auto scored = fts_scored(conn(), table, {t}, false);
    return std::find(ids.begin(), ids.end(), a) != ids.end() || std::find(ids.begin(), ids.end(), b) != ids.end() ||
           scored.contains(a) || scored.contains(b);
  };
  for (const auto& t : both) {
    EXPECT_FALSE(hits_ab(FtsTable::Trigram, t)) << t;
    EXPECT_FALSE(hits_ab(FtsTable::Stem, t)) << t;
  }
  for (const auto& t : trigram_only) EXPECT_FALSE(hits_ab(FtsTable::Trigram, t)) << t;
  // A hostile term beside an ordinary one leaves the statement valid: the ordinary term still finds.
  EXPECT_EQ(fts_ids(conn(), FtsTable::Stem, {"text:delta", "gamma"}, false, false), std::vector<int64_t>{a});
  EXPECT_EQ(fts_ids(conn(), FtsTable::Trigram, {"NEAR(x", "gamma"}, true, false), std::vector<int64_t>{a});
  EXPECT_EQ(fts_ids(conn(), FtsTable::Trigram, {"\"\"", "gamma"}, true, false), std::vector<int64_t>{a});
  EXPECT_EQ(fts_ids(conn(), FtsTable::Stem, {"\"", "gamma"}, false, false), std::vector<int64_t>{a});
  // A term that merely contains what looks like a column filter finds the text that holds it.
  EXPECT_EQ(fts_ids(conn(), FtsTable::Trigram, {"text:omega"}, false, false), std::vector<int64_t>{literal});
  // A stray quote inside a term is dropped, not a syntax error.
  EXPECT_EQ(fts_ids(conn(), FtsTable::Trigram, {"del\"ta"}, false, false), std::vector<int64_t>{b});
}

TEST_F(RecallCandidates, TrigramPrefixPhrasesMatchAsThePlainOnes) {
  // Texts that share beginnings, case, digits and scripts, several of them scoring alike.
  const char* texts[] = {"Ремонт кухни начат", "ремонтник пришёл", "РЕМОНТ окончен", "ок, договорились",
                         "окно в кухне", "12 рублей за метр", "123 рубля", "abc abcd abcde",
                         "xabc", "ab cd", "我们在京都买了相机", "京都的相机", "a b c", "ремонт ремонт ремонт"};
  for (size_t i = 0; i < std::size(texts); ++i) add("t" + std::to_string(i), texts[i]);
  // What the prefix query itself gives, ids in bm25 order.
  auto prefix_query = [&](const std::vector<std::string>& terms) {
    auto stmt = conn().prepare(
        "SELECT rowid FROM node_fts WHERE node_fts MATCH ?1 AND rowid NOT IN (SELECT node_id FROM node_marks "
        "WHERE mark IN ('superseded','erased')) ORDER BY bm25(node_fts) LIMIT 400");
    EXPECT_TRUE(stmt);
    std::vector<int64_t> ids;
    if (!stmt) return ids;
    stmt->bind(1, match_expression(terms, true));
    while (auto row = stmt->step()) {
      if (!*row) break;
      ids.push_back(stmt->int64(0));
    }
    return ids;
  };
  const std::vector<std::vector<std::string>> cases = {
      {"ремонт"}, {"Ремонт", "кухн"}, {"ок"}, {"о"}, {"12"}, {"123", "рубл"}, {"abc"}, {"ab", "abcd"},
      {"京都"}, {"京都的"}, {"a"}, {"ремонт", "окно", "12"}};
  for (const auto& terms : cases) {
    EXPECT_EQ(fts_ids(conn(), FtsTable::Trigram, terms, true, false), prefix_query(terms)) << terms.front();
  }
}

// A word of thousands of letters (a pasted key or blob) in Cyrillic, two bytes a letter, so that a
// cut counted in bytes would show.
std::string cyrillic_blob(size_t chars) {
  std::string word;
  for (size_t i = 0; i < chars; ++i) utf8::append(word, U'а' + static_cast<char32_t>((i * 7 + i / 32) % 32));
  return word;
}

TEST_F(RecallCandidates, TrigramPhrasesKeepTheFirst64TrigramsOfALongWord) {
  const std::string blob = cyrillic_blob(5000);
  const std::string head(utf8::prefix(blob, 66));
  const std::string short_of_head(utf8::prefix(blob, 65));
  // The bound expression: the trigram phrase keeps 66 characters (64 trigrams) of a longer term and
  // takes no asterisk; a term of 66 characters or fewer stays whole, and the stem table keeps the
  // whole term with its asterisk.
  EXPECT_EQ(table_match_expression(FtsTable::Trigram, {blob, "ремонт"}, true), "\"" + head + "\" OR \"ремонт\"");
  EXPECT_EQ(table_match_expression(FtsTable::Trigram, {head}, false), "\"" + head + "\"");
  EXPECT_EQ(table_match_expression(FtsTable::Trigram, {"a\"" + head}, false),
            "\"a" + std::string(utf8::prefix(head, 65)) + "\"");
  EXPECT_EQ(table_match_expression(FtsTable::Stem, {blob}, true), "\"" + blob + "\"*");
  EXPECT_EQ(table_match_expression(FtsTable::Stem, {blob}, false), "\"" + blob + "\"");

  // On a store: the text holding the whole word is found by it, and so is a text that shares only
  // its first 66 characters; one that shares 65 is not.
  const int64_t holder = add("a", "ключ: " + blob + ", запомни");
  const int64_t same_head = add("b", head + "йцукен");
  add("c", short_of_head + "!");
  add("d", "ремонт кухни");
  EXPECT_EQ(sorted(fts_ids(conn(), FtsTable::Trigram, {blob}, true, false)), sorted({holder, same_head}));
  EXPECT_EQ(fts_ids(conn(), FtsTable::Trigram, {blob}, true, false),
            fts_ids(conn(), FtsTable::Trigram, {head}, true, false));
  // The stem index holds the long word's stem as one token, so there only the whole word finds it.
  EXPECT_EQ(fts_ids(conn(), FtsTable::Stem, stem_terms({blob}), false, false), std::vector<int64_t>{holder});
}

TEST_F(RecallCandidates, NameRarityVerdicts) {
  std::vector<RawTurn> turns;
  for (int i = 0; i < 50; ++i) {
    std::string text = "заметка номер " + std::to_string(i);
    if (i < 10) text += " zebra";
    if (i < 2) text += " okapi";
    RawTurn t = turn(std::string("n").append(std::to_string(i)), "chat", "say", text);
    t.author_role = "user";
    turns.push_back(t);
  }
  ingest("session", turns);
  const int64_t max_id = max_node_id(conn());
  ASSERT_EQ(max_id, 50);

  struct Case {
    std::string term;
    int64_t max_id;
    double max_df;
    NameVerdict expected;
  };
  const Case cases[] = {
      {"project", max_id, 0.15, NameVerdict::Boilerplate},
      {"readme", max_id, 0.15, NameVerdict::Boilerplate},
      {"zebra", 39, 0.15, NameVerdict::Distinctive},         // too few nodes to judge
      {"zebra", max_id, 0.15, NameVerdict::Common},          // 10 of 50
      {"zebra", max_id, 0.2, NameVerdict::Distinctive},      // 10/50 is not above 0.2
      {"zebra", max_id, 0.19, NameVerdict::Common},
      {"okapi", max_id, 0.15, NameVerdict::Distinctive},     // 2 of 50
      {"zebra", 100000, 0.15, NameVerdict::Distinctive},     // only ids above 80000 are counted
      {"zz", max_id, 0.01, NameVerdict::Distinctive},        // a two-letter stem is never counted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_term_idf(conn(), c.term, c.max_id, c.max_df), c.expected) << c.term << " " << c.max_id;
  }
}

TEST_F(RecallCandidates, TrigramExpansionOfCjkBigrams) {
  // Index rows straight into node_fts, so document counts can reach the 2,500 limit quickly.
  ASSERT_TRUE(conn().exec("BEGIN"));
  auto ins = conn().prepare("INSERT INTO node_fts(rowid, text) VALUES(?1, ?2)");
  ASSERT_TRUE(ins);
  int64_t rowid = 1;
  auto put = [&](const std::string& text, int copies) {
    for (int i = 0; i < copies; ++i) {
      ins->reset();
      ins->bind(1, rowid++).bind(2, text);
      ASSERT_TRUE(ins->run());
    }
  };
  put("東京X", 2500);
  put("東京Y", 2501);
  put("東京Z", 3);
  put("東京W", 1);
  // Nine bigrams with 17 continuations each: 16 per bigram, 128 in all.
  const std::u32string firsts = U"一二三四五六七八九";
  std::vector<std::string> nine;
  for (char32_t f : firsts) {
    std::string bigram = lex::encode(std::u32string{f, U'山'});
    nine.push_back(bigram);
    for (char32_t c = U'a'; c < U'a' + 17; ++c) put(bigram + lex::encode(std::u32string(1, c)), 1 + (c - U'a'));
  }
  ASSERT_TRUE(conn().exec("COMMIT"));

  auto tokyo = trigram_expansion(conn(), {"東京"});
  EXPECT_EQ(tokyo, (std::vector<std::string>{"東京w", "東京z", "東京x"}));  // rarest first, 2501 left out

  auto many = trigram_expansion(conn(), nine);
  ASSERT_EQ(many.size(), 128u);
  EXPECT_EQ(many.front(), nine[0] + "a");  // rarest first
  EXPECT_EQ(many[15], nine[0] + "p");
  EXPECT_EQ(many[16], nine[1] + "a");
  EXPECT_EQ(many.back(), nine[7] + "p");
  EXPECT_TRUE(trigram_expansion(conn(), {}).empty());
  EXPECT_TRUE(trigram_expansion(conn(), {"東"}).empty());  // fewer than two characters
}

TEST_F(RecallCandidates, FullTextLanesOfCjkAndPlainQuestions) {
  const int64_t tower = add("t", "東京タワーの写真");
  add("o", "other text");
  auto q = question_terms("東京の写真", true);
  ASSERT_TRUE(q.cjk);
  auto lanes = full_text_lanes(conn(), q, q.current, false);
  EXPECT_FALSE(lanes.expansion.empty());
  for (const auto& e : lanes.expansion) {
    EXPECT_TRUE(std::any_of(q.bigrams.begin(), q.bigrams.end(), [&](const auto& g) { return e.starts_with(g); })) << e;
  }
  // Expansion terms already among the final terms are not repeated.
  auto dup = lanes.fts_terms;
  std::sort(dup.begin(), dup.end());
  EXPECT_EQ(std::adjacent_find(dup.begin(), dup.end()), dup.end());
  EXPECT_NE(std::find(lanes.fts_ids.begin(), lanes.fts_ids.end(), tower), lanes.fts_ids.end());
  EXPECT_TRUE(lanes.trigram_scores.contains(tower));

  auto plain = question_terms("покажи бюджет", true);
  EXPECT_FALSE(plain.cjk);
  EXPECT_TRUE(plain.bigrams.empty());
  auto plain_lanes = full_text_lanes(conn(), plain, plain.current, false);
  EXPECT_TRUE(plain_lanes.expansion.empty());
  EXPECT_TRUE(plain_lanes.trigram_scores.empty());
}

TEST(RecallTerms, FillerFiltersStemsAndGroups) {
  EXPECT_EQ(question_terms("вот просто короче", true).current, question_terms("вот просто короче", true).initial);
  EXPECT_EQ(question_terms("короче бюджет", true).current, std::vector<std::string>{"бюджет"});
  auto kept = question_terms("вот бюджет", false);
  EXPECT_NE(std::find(kept.current.begin(), kept.current.end(), "вот"), kept.current.end());
  EXPECT_EQ(focus_terms(kept, kept.current, stem_terms(kept.current)), std::vector<std::string>{"бюджет"});

  // Stem, then the stem's loan variants, without repeats across terms.
  EXPECT_EQ(stem_terms({"серверы", "server"}), (std::vector<std::string>{"сервер", "server"}));
  EXPECT_EQ(stem_terms({"deployments"}), (std::vector<std::string>{"deploy", "депло"}));
  EXPECT_EQ(term_group("deploying"), (std::vector<std::string>{"deploying", "deploy", "депло"}));
}

TEST(RecallTerms, FocusTerms) {
  const QuestionTerms plain;  // not a CJK question
  struct Case {
    std::vector<std::string> final_terms;
    std::vector<std::string> stems;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // A ten-letter Russian word gives its stem; three letters stay as they are; stop words go.
      {{"документация", "api", "и", "the"}, {}, {"документац", "api"}},
      {{"вот", "бюджет"}, {}, {"бюджет"}},  // filler words never become focus terms
      {{"ai", "ml"}, {}, {}},              // two letters are too short outside CJK questions
      // Only stop words: the fallback takes the final terms, then the stem terms.
      {{"очень", "сейчас"}, {"сейчас", "очен"}, {"очень", "сейчас", "очен"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(focus_terms(plain, c.final_terms, c.stems), c.expected) << c.final_terms.front();
  }
  auto cjk = question_terms("ai 東京", true);
  auto focus = focus_terms(cjk, cjk.current, stem_terms(cjk.current));
  EXPECT_NE(std::find(focus.begin(), focus.end(), "ai"), focus.end());
  EXPECT_NE(std::find(focus.begin(), focus.end(), "東京"), focus.end());
}

}  // namespace
}  // namespace tolva::vemora::recall
