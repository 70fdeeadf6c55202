// The markdown graph on a real memory database: notes stored as nodes, indexed one by one and
// rebuilt whole, with key normalisation, resolution ranking and order-independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/temp_workspace.h"
#include "vemora/engine.h"
#include "vemora/mdgraph/graph.h"

namespace tolva::vemora::md {
namespace {

using tolva::testing::TempWorkspace;

// A memory file with helpers to store note nodes the way ingest does and read the graph back.
class GraphFixture {
 public:
  GraphFixture() : engine_(Engine::open(ws_.path("mem.db").string()).value()) {}
  Conn& conn() { return engine_.conn(); }

  // Inserts the row only and never calls the indexer, so a test can leave a note for a later
  // backfill or rebuild to find. The series also fills source_ref, since ?3 is used twice, and the
  // hash is a constant.
  int64_t store(std::string_view series, std::string_view text, std::string_view source_kind = "file") {
    auto stmt = conn().prepare(
        "INSERT INTO nodes(uid, at_utc, recorded_at, kind, source_kind, source_ref, series, text, text_sha256) "
        "VALUES(?1, '2024-05-17T10:00:00Z', '2024-05-17T10:00', 'note', ?2, ?3, ?3, ?4, 'h')");
    EXPECT_TRUE(stmt);
    // The counter gives each row of one fixture its own uid, even when series and text repeat.
    stmt->bind(1, std::string("u").append(std::to_string(++counter_))).bind(2, source_kind).bind(3, series).bind(4, text);
    EXPECT_TRUE(stmt->run());
    // Must be read before another insert on this connection, which would replace the value.
    return sqlite3_last_insert_rowid(conn().raw());
  }
  // The row is stored first because the index call needs its id. A failed index is recorded as a
  // test failure, yet the id is still returned.
  int64_t store_and_index(std::string_view series, std::string_view text) {
    int64_t id = store(series, text);
    auto s = index_node(conn(), id, series, text);
    EXPECT_TRUE(s) << s.error();
    return id;
  }
  void mark(int64_t id, std::string_view mark) {
    auto stmt = conn().prepare("INSERT INTO node_marks(node_id, mark) VALUES(?1, ?2)");
    stmt->bind(1, id).bind(2, mark);
    EXPECT_TRUE(stmt->run());
  }

  // (src, rel, key) → target (−1 for NULL).
  std::map<std::tuple<int64_t, std::string, std::string>, int64_t> edges() {
    std::map<std::tuple<int64_t, std::string, std::string>, int64_t> out;
    auto stmt = conn().prepare("SELECT src_node_id, rel, target_key, ifnull(target_node_id, -1) FROM doc_edges");
    // Preparing fails while doc_edges does not exist, so a database without graph tables reads as
    // an empty map.
    if (!stmt) return out;
    while (*stmt->step()) out[{stmt->int64(0), stmt->text(1), stmt->text(2)}] = stmt->int64(3);
    return out;
  }
  // Tells three outcomes apart: a node id, -1 for an edge stored without a target, and -2 for no
  // edge. The relation is not compared, so if one source reaches a key through two relations, the
  // first in map order answers.
  int64_t target_of(int64_t src, std::string_view key) {
    for (auto& [k, v] : edges()) {
      if (std::get<0>(k) == src && std::get<2>(k) == key) return v;
    }
    return -2;  // no such edge
  }
  // First column of the first row. A failed prepare and an empty result both give "", so expected
  // values here should be non-empty.
  std::string one(std::string_view sql) {
    auto stmt = conn().prepare(sql);
    if (!stmt || !*stmt->step()) return "";
    return stmt->text(0);
  }

 private:
  // Declared before the engine because members are built in this order and destroyed in reverse:
  // the path exists before the database opens, and the engine goes away before the workspace.
  TempWorkspace ws_;
  Engine engine_;
  int counter_ = 0;
};

TEST(MdGraph, KeysAndSeries) {
  struct Case {
    const char* text;
    const char* key;
    const char* stem;
  };
  // In the first row "./" goes, letters are lowered, the double blank becomes one and ".MD" is
  // cut, giving "notes/project plan"; the stem is what follows the last slash. Blanks are trimmed
  // only at the ends of the whole key, so a tab after a slash stays as one blank at the start of
  // the stem.
  const Case cases[] = {
      {"./Notes/Project  Plan.MD", "notes/project plan", "project plan"},
      {"memory://notes/project plan.md", "notes/project plan", "project plan"},
      {" notes/project plan ", "notes/project plan", "project plan"},
      {"memory://Docs/Readme.markdown", "docs/readme", "readme"},
      {"./././/x/Y.md", "x/y", "y"},
      {".md", "", ""},
      {"ab", "ab", "ab"},
      {"Заметки/\tПЛАН\u00a0Б.md", "заметки/ план б", " план б"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_key(c.text), c.key) << c.text;
    EXPECT_EQ(stem_key(c.text), c.stem) << c.text;
  }
  for (const char* yes : {"notes/A.MD", "x.Markdown", "a.md"}) EXPECT_TRUE(is_markdown_series(yes)) << yes;
  for (const char* no : {"notes/a.mdx", "md", "a.txt", ""}) EXPECT_FALSE(is_markdown_series(no)) << no;
}

TEST(MdGraph, FirstGraphDocumentCreatesTablesAndIndexesEarlierOnes) {
  GraphFixture g;
  int64_t plain = g.store_and_index("notes/Project Plan.md", "# Project Plan\nplain text");
  // A heading and plain text hold neither link nor observation, so indexing this note creates no
  // tables.
  EXPECT_FALSE(doc_tables_exist(g.conn()));
  g.store("notes/other.txt", "[[Project Plan]]");  // not markdown
  g.store("chat", "[[Project Plan]]", "session");  // not a file
  int64_t linker = g.store_and_index("notes/A.md", "- [idea] cache it #perf\nsee [[Project Plan]]");
  ASSERT_TRUE(doc_tables_exist(g.conn()));
  // The first markdown note and the linker. The two rows stored between them hold links too, but
  // fail on extension or source kind.
  EXPECT_EQ(g.one("SELECT count(*) FROM doc_docs"), "2");
  EXPECT_EQ(g.one("SELECT path || '|' || stem || '|' || title FROM doc_docs WHERE node_id=" + std::to_string(plain)),
            "notes/project plan|project plan|project plan");
  EXPECT_EQ(g.one("SELECT category || '|' || text || '|' || tags FROM doc_observations"), "idea|cache it|perf");
  EXPECT_EQ(g.target_of(linker, "project plan"), plain);
  EXPECT_EQ(g.one("SELECT value FROM doc_meta WHERE key='backfilled_v0250'"), "1");
  // The display column keeps the link's spelling, while the edge is looked up by the normalised
  // key "project plan".
  EXPECT_EQ(g.one("SELECT target_display FROM doc_edges"), "Project Plan");
}

TEST(MdGraph, ResolutionRankingSelfLinksAndSupersession) {
  GraphFixture g;
  int64_t a = g.store_and_index("notes/plan.md", "[[notes/plan]] [[plan]]");  // links to itself
  EXPECT_EQ(g.target_of(a, "notes/plan"), -1);
  int64_t b = g.store_and_index("archive/plan.md", "# Roadmap\n[[notes/plan]] [[plan]] [[roadmap]]");
  EXPECT_EQ(g.target_of(b, "notes/plan"), a);  // full path picks the matching path
  EXPECT_EQ(g.target_of(b, "plan"), -1);       // the best match is itself: left unresolved
  EXPECT_EQ(g.target_of(a, "plan"), b);        // taken over by the newer document
  EXPECT_EQ(g.target_of(b, "roadmap"), -1);    // only its own title names it
  // A bare lookup has no source document, so the self-link rule does not apply: b answers
  // "roadmap" here although its own edge for that key stays at -1.
  EXPECT_EQ(resolve_key(g.conn(), "Roadmap.md"), b);
  EXPECT_EQ(resolve_key(g.conn(), "./PLAN"), b);
  EXPECT_EQ(resolve_key(g.conn(), "unknown"), std::nullopt);

  // A superseded document no longer resolves; edges keep their target until the key is indexed
  // again.
  g.mark(b, "superseded");
  // The mark was written straight to node_marks with no reindexing, so the lookup must check marks
  // when it is called. With b out, a is the remaining stem match.
  EXPECT_EQ(resolve_key(g.conn(), "plan"), a);
  EXPECT_EQ(resolve_key(g.conn(), "roadmap"), std::nullopt);
  EXPECT_EQ(g.target_of(a, "plan"), b);
  // Indexing this note answers the key "plan" again, which moves the old edge of a from b to c.
  int64_t c = g.store_and_index("plan.md", "fresh");
  EXPECT_EQ(g.target_of(a, "plan"), c);
  // A redacted document stops resolving too.
  ASSERT_TRUE(g.conn().exec("UPDATE nodes SET text='[REDACTED_BY_OWNER]' WHERE id=" + std::to_string(c)));
  EXPECT_EQ(resolve_key(g.conn(), "plan"), a);
}

TEST(MdGraph, IncrementalIndexingEqualsRebuildInEveryOrder) {
  struct Note {
    const char* series;
    const char* text;
  };
  // Keys that several documents answer at different ranks: a path, a stem shared by two folders,
  // a title that collides with another document's path.
  const std::vector<Note> notes = {
      {"notes/A.md", "[[plan]] [[notes/plan]] [[Roadmap]] [[archive/plan|old]] [[b/plan]]"},
      {"notes/plan.md", "- [todo] ship #q3\n[[roadmap]]"},
      {"archive/plan.md", "# Roadmap\n- rel: [[notes/a]]"},
      {"roadmap.md", "[[plan]] [[Project Plan]]"},
      {"b/Project Plan.md", "---\ntitle: Plan\n---\n[[roadmap]]"},
  };
  std::vector<size_t> order(notes.size());
  // Starts in ascending order, which next_permutation needs in order to visit all 5! = 120 orders
  // before it returns false.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  int permutations = 0;
  do {
    // A new database for each order. Node ids follow insertion order, so edge maps are compared
    // within one order and not between orders.
    GraphFixture g;
    for (size_t i : order) g.store_and_index(notes[i].series, notes[i].text);
    auto incremental = g.edges();
    // Guards the comparison below, since two empty maps would also be equal.
    ASSERT_FALSE(incremental.empty());
    auto count = rebuild_all(g.conn());
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, notes.size());
    EXPECT_EQ(g.edges(), incremental) << "order starting with " << notes[order[0]].series;
    ++permutations;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(permutations, 120);
}

TEST(MdGraph, RebuildPagesThroughLargeMemories) {
  GraphFixture g;
  // Nothing in this test is indexed on storing, so the rebuild alone has to fill these tables.
  ASSERT_TRUE(create_doc_tables(g.conn()));
  // More documents than one page of ids, and more distinct keys than one page of keys.
  for (int i = 0; i < 300; ++i) {
    // Each note links to the next by stem: doc0 to doc1, and so on up to doc299, whose target
    // doc300 does not exist. That leaves 299 of the 300 edges resolved.
    g.store("n/doc" + std::to_string(i) + ".md", "[[doc" + std::to_string(i + 1) + "]]");
  }
  // Its link would resolve, so counting this note would give 301 documents and 300 resolved edges.
  int64_t erased = g.store("n/gone.md", "[[doc1]]");
  g.mark(erased, "erased");
  auto count = rebuild_all(g.conn());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 300u);
  EXPECT_EQ(g.one("SELECT count(*) FROM doc_edges WHERE target_node_id IS NOT NULL"), "299");
  EXPECT_EQ(g.one("SELECT count(*) FROM doc_docs WHERE node_id=" + std::to_string(erased)), "0");

  auto ids = md_ids_after(g.conn(), 0, MdIdFilter::All);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 128u);
  EXPECT_TRUE(std::is_sorted(ids->begin(), ids->end()));
  // An unknown id is not an error: the call succeeds and holds an empty result, hence the two
  // separate checks.
  auto doc = node_doc(g.conn(), 999999);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(*doc);
}

TEST(MdGraph, RebuildWithoutGraphContentCreatesNothing) {
  GraphFixture g;
  // Brackets in running text are no observation without a list marker, and single ones are no
  // link.
  g.store("a.md", "plain [text] without links");
  auto has = has_graph_docs(g.conn());
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
  EXPECT_EQ(rebuild_all(g.conn()).value(), 0u);
  EXPECT_FALSE(doc_tables_exist(g.conn()));
  g.store("b.md", "- [idea] x");
  // True though b.md was only stored, so the answer comes from the stored notes and not from graph
  // tables. One observation is enough, without a link.
  EXPECT_TRUE(has_graph_docs(g.conn()).value());
}

}  // namespace
}  // namespace tolva::vemora::md
