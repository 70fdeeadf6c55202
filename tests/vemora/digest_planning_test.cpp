// Digest planning on a real memory file: which nodes a digest may take, how they are grouped by
// session and topic, the marks planning gives them (from node_marks, node_roles, due_at, kernel
// and the semantic sidecar's cards), the two restrictions, strict reading of the rows, and the
// id sets with their switch from point probes to one full scan.
#include <gtest/gtest.h>

#include "pack_fixture.h"
#include "support/error_of.h"
#include "support/sem_sidecar.h"
#include "vemora/digest/card_map.h"
#include "vemora/digest/id_sets.h"
#include "vemora/digest/planning.h"

namespace tolva::vemora::testing {
namespace {

using digest::DigestPlan;
using digest::TextSet;

// Gives the planning tests two helpers: one runs the planner on the fixture's memory file, the
// other flattens its plans to strings, so a single comparison covers group order, source order and
// roles together.
class DigestPlanning : public PackFixture {
 protected:
  // The default cutoff sorts after every 2025 time stamp written here, so it excludes nothing. A
  // null set means no restriction, while an empty set is a restriction that nothing meets.
  std::vector<DigestPlan> plan(std::string_view cutoff = "2030", const TextSet* sessions = nullptr,
                               const TextSet* gkeys = nullptr) {
    auto plans = digest::plan_scoped(conn(), cutoff, sessions, gkeys);
    EXPECT_TRUE(plans) << plans.error();
    // A value-returning function can't use ASSERT, so a failed planning is recorded above and
    // becomes an empty list. Tests check the size before they index into it.
    return plans ? *plans : std::vector<DigestPlan>{};
  }

  // "gkey: id:role id:role ..." per plan.
  std::vector<std::string> outline(const std::vector<DigestPlan>& plans) {
    // Plans and sources keep the order the planner gave them. Sorting here would hide a wrong
    // order from the tests.
    std::vector<std::string> out;
    for (const auto& p : plans) {
      std::string line = p.gkey + ":";
      for (const auto& s : p.sources) line += " " + std::to_string(s.node_id) + ":" + s.role;
      out.push_back(std::move(line));
    }
    return out;
  }
};

// Each rejected row fails on its own condition: role, kind, session, time, redacted text, mark or
// cutoff. Notes and questions still count as plain members.
TEST_F(DigestPlanning, TakesOnlyEligibleNodesBelowTheCutoff) {
  const int64_t kept = add_node("s1", "2025-01-01T10:00:00Z", "обычная реплика пользователя");
  add_node("s1", "2025-01-01T10:01:00Z", "ответ ассистента", "say", "arm");
  add_node("s1", "2025-01-01T10:02:00Z", "вызов инструмента", "tool_call");
  const int64_t note = add_node("s1", "2025-01-01T10:03:00Z", "заметка", "note");
  const int64_t question = add_node("s1", "2025-01-01T10:04:00Z", "вопрос?", "question");
  add_node("", "2025-01-01T10:05:00Z", "вне сессии");
  // An absent session is a case of its own: in SQL, NULL does not compare equal to the empty
  // string used in the row above.
  add({.session = std::nullopt, .at = "2025-01-01T10:06:00Z", .text = "без сессии"});
  add_node("s1", "", "без времени");
  add_node("s1", "2025-01-01T10:07:00Z", "[REDACTED_BY_OWNER]");
  mark(add_node("s1", "2025-01-01T10:08:00Z", "стёртая"), "erased");
  mark(add_node("s1", "2025-01-01T10:09:00Z", "заменённая"), "superseded");
  // The cutoff is exclusive: a node stamped with exactly the cutoff time stays out.
  add_node("s1", "2025-01-02T00:00:00Z", "ровно на границе");

  auto plans = plan("2025-01-02T00:00:00Z");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(outline(plans), (std::vector<std::string>{"s1#*: " + std::to_string(kept) + ":member " +
                                                      std::to_string(note) + ":member " + std::to_string(question) +
                                                      ":member"}));
  // The span comes from the nodes taken, not from the whole session: it ends at 10:04 although
  // rejected rows run on to 10:09 and beyond.
  EXPECT_EQ(plans[0].first_at, "2025-01-01T10:00:00Z");
  EXPECT_EQ(plans[0].last_at, "2025-01-01T10:04:00Z");
  // -1 is the topic number of a "#*" group, the one for nodes without a topic.
  EXPECT_EQ(plans[0].topic_no, -1);
}

TEST_F(DigestPlanning, GroupsBySessionAndTopicInKeyOrder) {
  // Session s2 is stored before s1, so the expected s1-first order can't come from insertion
  // order.
  const int64_t a1 = add_node("s2", "2025-01-01T10:00:00Z", "первая тема сессии два");
  const int64_t a2 = add_node("s2", "2025-01-01T10:01:00Z", "вторая тема сессии два");
  const int64_t a3 = add_node("s2", "2025-01-01T10:02:00Z", "без темы в сессии два");
  const int64_t b1 = add_node("s1", "2025-01-01T09:00:00Z", "тема десять сессии один");

  // Without node_topics every group is a session's "#*" group.
  EXPECT_EQ(outline(plan()), (std::vector<std::string>{
                                 "s1#*: " + std::to_string(b1) + ":member",
                                 "s2#*: " + std::to_string(a1) + ":member " + std::to_string(a2) + ":member " +
                                     std::to_string(a3) + ":member"}));

  // These rows must come after the first plan() call, which covers the case without topics. Node
  // a3 gets no row on purpose.
  topic(a1, 2, 0);
  topic(a2, 10, 1);
  topic(b1, 10, 0);
  auto plans = plan();
  // Keys in byte order: '*' sorts before the digits, and "10" before "2". A node without a topic
  // row joins its session's "#*" group.
  EXPECT_EQ(outline(plans), (std::vector<std::string>{"s1#10: " + std::to_string(b1) + ":member",
                                                      "s2#*: " + std::to_string(a3) + ":member",
                                                      "s2#10: " + std::to_string(a2) + ":member",
                                                      "s2#2: " + std::to_string(a1) + ":member"}));
  // The topic number is an integer even though groups sort by key text, so 10 comes before 2 here.
  EXPECT_EQ(plans[1].topic_no, -1);
  EXPECT_EQ(plans[2].topic_no, 10);
  EXPECT_EQ(plans[3].topic_no, 2);
}

// A node can qualify for several marks, and the cases fix which one wins: promise over decision,
// and decision over kernel. A kernel mark has no role of its own and shows as "member".
TEST_F(DigestPlanning, MarksPromisesDecisionsAndKernelNodes) {
  struct Case {
    std::string name;
    int64_t kernel;
    // Absent stores NULL, and "" stores an empty string. Having a value is what makes a promise,
    // so even the empty string counts.
    std::optional<std::string> due_at;
    std::string rows;  // node_marks and node_roles rows, SQL with {id}
    std::string card_role;
    std::string card_kind;  // empty: no card
    std::string want;
  };
  // Order matters: ids follow it, and the expected drops below name #9 to #12 by position. "done"
  // counts as a promise mark just as "promise" does, and the role match is case-sensitive, so
  // "Did" stays a member.
  const Case cases[] = {
      {"plain", 0, std::nullopt, "", "", "", "member"},
      {"empty due_at", 0, "", "", "", "", "promise"},
      {"promise mark", 0, std::nullopt, "INSERT INTO node_marks VALUES({id}, 'promise')", "", "", "promise"},
      {"done and did", 0, std::nullopt,
       "INSERT INTO node_marks VALUES({id}, 'done'); INSERT INTO node_roles VALUES({id}, 'did')", "", "", "promise"},
      {"did role", 0, std::nullopt, "INSERT INTO node_roles VALUES({id}, 'did')", "", "", "decision"},
      {"asks role", 0, std::nullopt, "INSERT INTO node_roles VALUES({id}, 'asks')", "", "", "member"},
      {"card role did", 0, std::nullopt, "", "did", "fact", "decision"},
      {"card kind decision", 0, std::nullopt, "", "", "decision", "decision"},
      {"card role Did", 0, std::nullopt, "", "Did", "fact", "member"},
      {"kernel 1", 1, std::nullopt, "", "", "", "member"},
      {"kernel 2", 2, std::nullopt, "", "", "", "member"},
      {"kernel -1", -1, std::nullopt, "", "", "", "member"},
      {"kernel and did", 1, std::nullopt, "INSERT INTO node_roles VALUES({id}, 'did')", "", "", "decision"},
  };
  // Must exist before the loop, since several cases insert into it.
  exec("CREATE TABLE node_roles(node_id INTEGER NOT NULL, role TEXT NOT NULL)");
  auto sidecar = tolva::testing::SemSidecarWriter::create(ws_.path("mem.db.sem.db"));
  ASSERT_TRUE(sidecar) << sidecar.error();
  std::map<int64_t, std::string> want;
  // Starting the minutes at 10 keeps them two digits wide (10 to 22 for the 13 cases), so the time
  // stamps sort as text in insertion order.
  int n = 0;
  for (const auto& c : cases) {
    const int64_t id = add({.at = "2025-01-01T10:" + std::to_string(10 + n++) + ":00Z",
                            .text = "реплика " + c.name,
                            .kernel = c.kernel,
                            .due_at = c.due_at});
    std::string sql = c.rows;
    // Replaces every placeholder, since "done and did" has two. It ends because a decimal id never
    // contains "{id}".
    for (size_t at; (at = sql.find("{id}")) != std::string::npos;) sql.replace(at, 4, std::to_string(id));
    if (!sql.empty()) exec(sql);
    if (!c.card_kind.empty()) {
      ASSERT_TRUE(sidecar->card({.node_id = id, .fact = "факт", .role = c.card_role, .kind = c.card_kind}));
    }
    want[id] = c.want;
  }
  // Binding ties the sidecar to this memory through the uid of its first node. Without it the
  // cards are ignored and the two decisions that rest on a card alone would come back as members.
  ASSERT_TRUE(sidecar->bind(one("SELECT uid FROM nodes ORDER BY id LIMIT 1")));

  // Unrestricted (full scans) and restricted to the session (point probes) agree.
  const TextSet sessions = {"s1"};
  // The cast gives both list elements one type; a bare nullptr beside &sessions would leave the
  // loop's list type undeducible.
  for (const TextSet* only : {static_cast<const TextSet*>(nullptr), &sessions}) {
    auto plans = plan("2030", only);
    ASSERT_EQ(plans.size(), 1u);
    // An id that no case created looks up an empty string here, so an unexpected source fails the
    // comparison too.
    for (const auto& s : plans[0].sources) EXPECT_EQ(s.role, want[s.node_id]) << s.node_id;
    // The kernel node (#10) is listed in no section and protected from decay, while texts with an
    // earlier one's stems (so its thash) are dropped as repeats: #9 after #7, #11 and #12 after #10.
    EXPECT_EQ(plans[0].text.find("(#10)"), std::string::npos) << plans[0].text;
    // Only the node layer is compared, because the decay list can also hold entries for cards,
    // such as the one of dropped node #9.
    std::vector<int64_t> dropped;
    for (const auto& d : plans[0].decay) {
      if (d.layer == "node") dropped.push_back(d.ref_id);
    }
    EXPECT_EQ(dropped, (std::vector<int64_t>{9, 11, 12}));
  }
}

// Node c has a topic, so its group is "s3#1" and session s3 has no "#*" group. The key restriction
// below relies on that.
TEST_F(DigestPlanning, RestrictionsChooseSessionsOrGroups) {
  const int64_t a = add_node("s1", "2025-01-01T10:00:00Z", "реплика один");
  const int64_t b = add_node("s2", "2025-01-01T10:00:00Z", "реплика два");
  const int64_t c = add_node("s3", "2025-01-01T10:00:00Z", "реплика три");
  topic(c, 1);

  const TextSet none;
  EXPECT_TRUE(plan("2030", &none).empty());
  EXPECT_TRUE(plan("2030", nullptr, &none).empty());

  // A session that doesn't exist is simply not matched; it causes no error.
  const TextSet sessions = {"s3", "s1", "nope"};
  EXPECT_EQ(outline(plan("2030", &sessions)), (std::vector<std::string>{"s1#*: " + std::to_string(a) + ":member",
                                                                       "s3#1: " + std::to_string(c) + ":member"}));
  // "s3#*" matches nothing, so only s2 remains. Adding the session set, which lacks s2, then
  // leaves no group at all.
  const TextSet keys = {"s2#*", "s3#*"};
  EXPECT_EQ(outline(plan("2030", nullptr, &keys)), (std::vector<std::string>{"s2#*: " + std::to_string(b) + ":member"}));
  // Both given: both apply.
  EXPECT_EQ(outline(plan("2030", &sessions, &keys)), std::vector<std::string>{});
}

TEST(DigestPlanningReads, ANullHashFailsThePlanningAndAnEmptySessionSetReadsNothing) {
  // A bare database with a hand-written schema, whose thash and text columns accept the NULLs this
  // test needs.
  auto db = Conn::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE nodes(id INTEGER PRIMARY KEY, uid TEXT, at_utc TEXT, kind TEXT, session_ref TEXT, "
                       "text TEXT, thash TEXT, kernel INTEGER, due_at TEXT, origin_tier TEXT);"
                       "CREATE TABLE node_marks(node_id INTEGER, mark TEXT);"
                       "INSERT INTO nodes VALUES(1, 'u1', '2025-01-01', 'say', 's1', 'текст', NULL, 0, NULL, 'head');"));
  // One unreadable row fails the whole planning instead of being skipped.
  EXPECT_EQ(tolva::testing::error_of(digest::plan_scoped(*db, "2030", nullptr, nullptr)),
            "Invalid column type Null at index: 3, name: thash");
  // A NULL text never reaches the read: the filter's comparison with the redaction marker is
  // NULL for it, so the row is not selected.
  ASSERT_TRUE(db->exec("UPDATE nodes SET thash='h', text=NULL"));
  auto none_read = digest::plan_scoped(*db, "2030", nullptr, nullptr);
  ASSERT_TRUE(none_read) << none_read.error();
  EXPECT_TRUE(none_read->empty());

  // No query runs for an empty session set: even a database without nodes answers with no plans.
  ASSERT_TRUE(db->exec("DROP TABLE nodes"));
  // With the table dropped, any query on nodes would fail, so success shows that none ran. The
  // last check plans without a restriction on the same database and does fail.
  const TextSet none;
  auto plans = digest::plan_scoped(*db, "2030", &none, nullptr);
  ASSERT_TRUE(plans) << plans.error();
  EXPECT_TRUE(plans->empty());
  EXPECT_EQ(tolva::testing::error_of(digest::plan_scoped(*db, "2030", nullptr, nullptr)), "no such table: nodes");
}

TEST(DigestIdSets, PointProbesUpTo256CandidatesThenOneFullScan) {
  auto db = Conn::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  // Ids 1..300 are marked; candidates run from 1 on, so the full scan also yields non-candidates.
  ASSERT_TRUE(db->exec("CREATE TABLE marks(node_id INTEGER);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                       "INSERT INTO marks SELECT i FROM n;"
                       "INSERT INTO marks VALUES('not a number');"));
  // Returns count + 1 ids, because 1000 is added to the run from 1 to count.
  auto candidates = [](int64_t count) {
    IdSet ids;
    for (int64_t i = 1; i <= count; ++i) ids.insert(i);
    ids.insert(1000);  // never marked
    return ids;
  };
  // Two forms of one question: the first lists every marked id, the second tests the single id
  // bound to ?1.
  const std::string_view all = "SELECT node_id FROM marks";
  const std::string_view one = "SELECT 1 FROM marks WHERE node_id=?1";
  IdSet c256 = candidates(255);  // 256 with the unmarked one
  IdSet c257 = candidates(256);
  // 256 candidates are probed one by one; 1 to 255 are found and 1000 is not, which gives 255.
  EXPECT_EQ(digest::ids_with_for(*db, all, one, &c256).size(), 255u);
  // One candidate more switches to the scan, whose result is not cut down to the candidates: 257
  // to 300 come back as well. Callers must not treat it as a subset. The row holding text is left
  // out, hence 300 and not 301.
  EXPECT_EQ(digest::ids_with_for(*db, all, one, &c257).size(), 300u);  // the scan: every marked id
  EXPECT_EQ(digest::ids_with_for(*db, all, one, nullptr).size(), 300u);
  const IdSet empty;
  EXPECT_TRUE(digest::ids_with_for(*db, all, one, &empty).empty());
  // A statement that fails to prepare yields an empty set, not an error; the same holds for a
  // broken probe below.
  EXPECT_TRUE(digest::ids_with(*db, "SELECT nothing FROM nowhere").empty());
  EXPECT_TRUE(digest::ids_with_for(*db, all, "SELECT broken", &c256).empty());
}

TEST_F(DigestPlanning, CardMapReadsTheSidecarOnlyWhenItBelongsToThisMemory) {
  const int64_t id = add_node("s1", "2025-01-01T10:00:00Z", "реплика");
  auto sidecar = tolva::testing::SemSidecarWriter::create(ws_.path("mem.db.sem.db"));
  ASSERT_TRUE(sidecar);
  ASSERT_TRUE(sidecar->card({.node_id = id, .fact = "факт", .role = "did", .kind = "fact"}));
  // A card for a node this memory doesn't have, to tell a lookup by candidates from a full read.
  ASSERT_TRUE(sidecar->card({.node_id = 999, .fact = "чужой", .role = "", .kind = "fact"}));
  const IdSet candidates = {id};
  EXPECT_TRUE(digest::load_card_map(conn(), &candidates).empty());  // not bound yet
  ASSERT_TRUE(sidecar->bind(one("SELECT uid FROM nodes ORDER BY id LIMIT 1")));
  auto probed = digest::load_card_map(conn(), &candidates);
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[id].role, "did");
  EXPECT_EQ(probed[id].fact, "факт");
  // Without candidates every card is loaded, including the one for 999: ids are not checked
  // against the nodes table.
  EXPECT_EQ(digest::load_card_map(conn(), nullptr).size(), 2u);
}

}  // namespace
}  // namespace tolva::vemora::testing
