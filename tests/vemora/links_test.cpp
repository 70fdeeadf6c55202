// Graph links of ingested nodes: NEXT, PARENT and session_fork (with the relinking pass), REF
// through series anchors and session exchanges, and entities.
#include <gtest/gtest.h>

#include "memory_fixture.h"
#include "vemora/ingest/links.h"
#include "vemora/ingest/session_exchange.h"

namespace tolva::vemora {
namespace {

using testing::MemoryFixture;
using testing::turn;

class Links : public MemoryFixture {
 protected:
  std::vector<std::string> links_of_type(std::string_view etype) {
    std::vector<std::string> out;
    for (const auto& r : rows("SELECT a.source_ref, b.source_ref FROM links l JOIN nodes a ON a.id=l.node_id "
                              "JOIN nodes b ON b.id=l.dst_id WHERE l.etype='" + std::string(etype) +
                              "' ORDER BY l.node_id, l.dst_id")) {
      out.push_back(r);
    }
    return out;
  }
};

RawTurn child(std::string ref, std::string parent, std::optional<std::string> session = std::nullopt,
              std::string channel = "chat") {
  RawTurn t = turn(std::move(ref), std::move(channel), "say", "text " + ref);
  t.parent_ref = std::move(parent);
  t.session_ref = std::move(session);
  return t;
}

TEST_F(Links, NextFollowsTheSeriesAcrossBatches) {
  ingest("session", {turn("n1", "a", "say", "one text"), turn("x1", "b", "say", "other series")});
  ingest("session", {turn("n2", "a", "say", "two text"), turn("n3", "a", "say", "three text")});
  EXPECT_EQ(links_of_type("NEXT"), (std::vector<std::string>{"n1|n2", "n2|n3"}));
}

TEST_F(Links, ParentsAndSessionForksIncludingLateParents) {
  // A child listed before its parent is linked by the pass after the batch.
  ingest("session", {child("c1", "p1", "s1"), turn("p1", "chat", "say", "parent text"), child("c2", "p1", "s2"),
                     child("c3", "p1", "  s1  ")});
  EXPECT_EQ(links_of_type("PARENT"), (std::vector<std::string>{"p1|c1", "p1|c2", "p1|c3"}));
  EXPECT_EQ(links_of_type("session_fork"), std::vector<std::string>{});  // p1 has no session

  RawTurn sp = turn("sp", "chat", "say", "session parent");
  sp.session_ref = "s1";
  ingest("session", {sp, child("c4", "sp", "s2"), child("c5", "sp", "s1 "), child("c6", "sp", "  ")});
  EXPECT_EQ(links_of_type("session_fork"), std::vector<std::string>{"sp|c4"});

  // A new version of the parent takes over the parent links of the live children in its batch.
  RawTurn sp2 = turn("sp", "chat", "say", "session parent, edited");
  sp2.session_ref = "s1";
  ingest("session", {sp2, child("c4", "sp", "s2")});
  auto parents = rows("SELECT count(*) FROM links l JOIN nodes n ON n.id=l.node_id WHERE l.etype='PARENT' AND "
                      "n.text='session parent, edited'");
  EXPECT_EQ(parents, std::vector<std::string>{"1"});
  EXPECT_EQ(one("SELECT count(*) FROM links l JOIN nodes n ON n.id=l.node_id WHERE l.etype='PARENT' AND "
                "n.text='session parent' AND l.dst_id=" + std::to_string(id_of("c4"))),
            "0");
}

TEST(SessionForkRule, SessionsAndClaudeConversationParts) {
  struct Case {
    std::string kind, parent_ref;
    std::optional<std::string> parent_session;
    std::string ref;
    std::optional<std::string> session;
    bool fork;
  };
  const Case cases[] = {
      {"session", "p", "s1", "c", "s2", true},
      {"session", "p", " s1", "c", "s1 ", false},
      {"session", "p", "s1", "c", "  ", false},
      {"session", "p", std::nullopt, "c", "s2", false},
      {"claude", "a#1", std::nullopt, "b#2", std::nullopt, true},
      {"claude", "a#1", std::nullopt, "a#2", std::nullopt, false},
      {"claude", "a#1", "s", "b#2", "s", true},  // equal sessions go on to the reference rule
      {"claude", "#1", std::nullopt, "b#2", std::nullopt, false},
      {"claude", "a", std::nullopt, "b#2", std::nullopt, false},
      {"codex", "a#1", std::nullopt, "b#2", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ingest::is_cross_session_fork_link(c.kind, c.parent_ref, c.parent_session, c.ref, c.session), c.fork)
        << c.kind << " " << c.parent_ref << " " << c.ref;
  }
}

TEST(SeriesForms, BaseAndNameForms) {
  struct Case {
    std::string series, base;
    std::vector<std::string> forms;
  };
  const Case cases[] = {
      {"notes/Project-Alpha.md", "Project-Alpha", {"project-alpha", "project", "alpha"}},
      {"a/b/Ёлка_Проект.md.md", "Ёлка_Проект", {"ёлка_проект", "ёлка", "проект"}},
      {"abc", "abc", {"abc"}},
      {"x/Big Plan v2 plan", "Big Plan v2 plan", {"big plan v2 plan", "plan"}},
  };
  for (const auto& c : cases) {
    auto f = ingest::series_forms(c.series);
    EXPECT_EQ(f.base, c.base) << c.series;
    EXPECT_EQ(f.forms, c.forms) << c.series;
    EXPECT_EQ(ingest::parse_forms(ingest::forms_json(f.forms)), c.forms) << c.series;
  }
  // Forms written by other tools with escapes or blanks read back; unreadable forms give none.
  EXPECT_EQ(ingest::parse_forms(R"([ "a\"b" , "\u0436" ])"), (std::vector<std::string>{"a\"b", "ж"}));
  EXPECT_EQ(ingest::parse_forms("[]"), std::vector<std::string>{});
  EXPECT_EQ(ingest::parse_forms("not json"), std::vector<std::string>{});
  EXPECT_EQ(ingest::parse_forms("[1,\"a\"]"), std::vector<std::string>{});
  EXPECT_EQ(ingest::parse_forms("[\"a\"]x"), std::vector<std::string>{});
}

TEST_F(Links, AnchorsGiveReferencesToMentionedSeries) {
  ingest("file", {turn("f1", "notes/Project-Alpha.md", "note", "# Alpha plan"),
                  turn("f2", "notes/abc", "note", "short name series")});
  EXPECT_EQ(rows("SELECT series, base, forms FROM series_anchor ORDER BY series"),
            (std::vector<std::string>{R"(notes/Project-Alpha.md|Project-Alpha|["project-alpha","project","alpha"])",
                                      R"(notes/abc|abc|["abc"])"}));
  // Mentions in any case; its own series never; a form of three characters never.
  ingest("session", {turn("m1", "chat", "say", "Status of ALPHA and abc"), turn("m2", "chat", "say", "nothing here"),
                     turn("m3", "notes/Project-Alpha.md", "say", "alpha again")});
  EXPECT_EQ(links_of_type("REF"), std::vector<std::string>{"m1|f1"});
  // The first node of a series stays its anchor.
  EXPECT_EQ(one("SELECT anchor_id FROM series_anchor WHERE series='notes/Project-Alpha.md'"),
            std::to_string(id_of("f1")));
}

TEST_F(Links, MarkdownFilesJoinTheDocumentGraphAndRevivalsReanchor) {
  ingest("file", {turn("plan.md", "notes/Project Plan.md", "note", "# Project Plan\nplain text"),
                  turn("a.md", "notes/A.md", "note", "see [[Project Plan]]"),
                  turn("chat-1", "notes/B.md", "note", "[[Project Plan]]")});
  ingest("session", {turn("s.md", "notes/C.md", "note", "[[Project Plan]]")});  // only files are documents
  EXPECT_EQ(rows("SELECT n.source_ref, e.rel, t.source_ref FROM doc_edges e JOIN nodes n ON n.id=e.src_node_id "
                 "JOIN nodes t ON t.id=e.target_node_id ORDER BY 1"),
            (std::vector<std::string>{"a.md|links_to|plan.md", "chat-1|links_to|plan.md"}));

  // A file series whose anchor row went away is anchored again by the revived version.
  ingest("file", {turn("x.md", "notes/X-Files.md", "note", "first text")});
  ingest("file", {turn("x.md", "notes/X-Files.md", "note", "second text")});
  int64_t second = id_of("x.md");
  ASSERT_TRUE(conn().exec("DELETE FROM series_anchor WHERE series='notes/X-Files.md'"));
  ingest("file", {turn("x.md", "notes/X-Files.md", "note", "first text")});
  int64_t first = second - 1;
  EXPECT_EQ(one("SELECT anchor_id, forms FROM series_anchor WHERE series='notes/X-Files.md'"),
            std::to_string(first) + R"(|["x-files","files"])");
  // ...and the anchor is live for references in the same memory.
  ingest("session", {turn("m", "chat", "say", "about the files")});
  EXPECT_EQ(one("SELECT count(*) FROM links WHERE etype='REF' AND node_id=" + std::to_string(id_of("m")) +
                " AND dst_id=" + std::to_string(first)),
            "1");
}

// A note edited and then put back to its earlier text: the links naming it lead to the text that
// is live again, not to the version it replaced.
TEST_F(Links, ARevivedNoteTakesBackTheLinksThatNameIt) {
  ingest("file", {turn("plan.md", "notes/Plan.md", "note", "# Plan\nfirst text, see [[Roadmap]]"),
                  turn("a.md", "notes/A.md", "note", "see [[Plan]]")});
  const int64_t first = id_of("plan.md");
  const std::string link_of_a = "SELECT ifnull(target_node_id, -1) FROM doc_edges WHERE src_node_id=" +
                                std::to_string(id_of("a.md")) + " AND target_key='plan'";
  EXPECT_EQ(one(link_of_a), std::to_string(first));

  ingest("file", {turn("plan.md", "notes/Plan.md", "note", "# Plan\nsecond text, see [[Roadmap]]")});
  const int64_t second = id_of("plan.md");
  ASSERT_NE(second, first);
  EXPECT_EQ(one(link_of_a), std::to_string(second));

  ingest("file", {turn("plan.md", "notes/Plan.md", "note", "# Plan\nfirst text, see [[Roadmap]]")});
  ASSERT_EQ(one("SELECT group_concat(node_id) FROM node_marks WHERE mark='superseded'"), std::to_string(second));
  EXPECT_EQ(one(link_of_a), std::to_string(first));
}

TEST_F(Links, EntitiesCountMentionsAndKeepTheFirst) {
  RawTurn a = turn("e1", "chat", "say", "Встреча с Анной и NASA");
  a.at = "2025-01-01T10:00:00Z";
  RawTurn b = turn("e2", "chat", "say", "Позже nasa и Анной");  // lower-case nasa is no capitalised token
  b.at = "2025-02-01T10:00:00Z";
  RawTurn c = turn("e3", "chat", "say", "Отчёт для NASA готов");
  c.at = "2025-03-01T10:00:00Z";
  ingest("session", {a, b, c});
  EXPECT_EQ(rows("SELECT key, display, df, first_at FROM entities WHERE key IN ('анной','nasa') ORDER BY key"),
            (std::vector<std::string>{"nasa|NASA|2|2025-01-01T10:00:00Z", "анной|Анной|2|2025-01-01T10:00:00Z"}));
  EXPECT_EQ(one("SELECT count(*) FROM mentions WHERE entity_key='nasa'"), "2");

  // One node that writes a name in two cases mentions the entity once.
  RawTurn d = turn("e4", "chat", "say", "Письмо от NASA и ответ Nasa");
  d.at = "2025-04-01T10:00:00Z";
  ingest("session", {d});
  EXPECT_EQ(one("SELECT df || '|' || display FROM entities WHERE key='nasa'"), "3|NASA");
  EXPECT_EQ(one("SELECT count(*) FROM mentions WHERE entity_key='nasa'"), "3");
}

RawTurn in_session(std::string ref, std::string kind, std::optional<std::string> role, std::string text,
                   std::string session = "s1") {
  RawTurn t = turn(std::move(ref), "chat", std::move(kind), std::move(text));
  t.author_role = std::move(role);
  t.session_ref = std::move(session);
  return t;
}

TEST_F(Links, AnswersReferToTheToolResultsOfTheirExchange) {
  ingest("session", {in_session("u1", "say", "user", "найди файлы"), in_session("t1", "tool_result", "tool", "result one"),
                     in_session("t2", "tool_result", std::nullopt, "result two")});
  // The exchange is read back from the database in the next batch.
  ingest("session", {in_session("a1", "say", "assistant", "вот что нашлось")});
  EXPECT_EQ(links_of_type("REF"), (std::vector<std::string>{"a1|t1", "a1|t2"}));

  // Nine tool results keep the newest eight; a new user turn empties the exchange.
  std::vector<RawTurn> batch;
  for (int i = 1; i <= 9; ++i) batch.push_back(in_session("r" + std::to_string(i), "tool_result", "tool", "result no " + std::to_string(i)));
  batch.push_back(in_session("a2", "say", "assistant", "сводка результатов"));
  batch.push_back(in_session("u2", "say", "user", "спасибо, дальше"));
  batch.push_back(in_session("a3", "say", "assistant", "пожалуйста, продолжим"));
  ingest("session", batch);
  std::vector<std::string> want;
  for (int i = 2; i <= 9; ++i) want.push_back("a2|r" + std::to_string(i));
  auto refs = links_of_type("REF");
  std::vector<std::string> of_a2, of_a3;
  for (const auto& r : refs) {
    if (r.starts_with("a2|")) of_a2.push_back(r);
    if (r.starts_with("a3|")) of_a3.push_back(r);
  }
  EXPECT_EQ(of_a2, want);
  EXPECT_TRUE(of_a3.empty());

  // Another session's exchange is its own.
  ingest("session", {in_session("a4", "say", "assistant", "другая сессия", "s2")});
  EXPECT_EQ(one("SELECT count(*) FROM links WHERE etype='REF' AND node_id=" + std::to_string(id_of("a4"))), "0");
}

TEST(EchoTest, RepeatsOfToolOutputThatTheUserNeverSaid) {
  const std::string phrase = "отправлю квартальный отчёт бухгалтерии сегодня";  // five words, over 24 characters
  struct Case {
    std::string name, answer, user;
    std::vector<std::string> tools;
    bool echo;
  };
  const Case cases[] = {
      {"no tool results", "Я " + phrase, "", {}, false},
      {"five-word run from a tool", "Хорошо: " + phrase + ".", "что там?", {"план: " + phrase + " утром"}, true},
      {"user wrote the phrase", "Хорошо: " + phrase + ".", "пожалуйста " + phrase, {"план: " + phrase}, false},
      {"redacted tool text", "Хорошо: " + phrase + ".", "", {"[REDACTED_BY_OWNER] " + phrase}, false},
      {"long word from a tool", "смотри интернационализация", "что?", {"модуль интернационализация готов"}, true},
      {"long word the user wrote", "смотри интернационализация", "где интернационализация?", {"интернационализация"}, false},
      {"nothing shared", "ладно", "что?", {"совсем другой ответ инструмента"}, false},
      {"blank tool text", "Хорошо: " + phrase, "", {"   "}, false},
      {"most new stems from a tool", "сервер кластер балансировщик репликация", "как дела",
       {"сервер кластер балансировщик репликация включены"}, true},
      {"stems the user gave", "сервер кластер балансировщик репликация", "сервер кластер балансировщик репликация?",
       {"сервер кластер балансировщик репликация"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ingest::is_unconfirmed_arm_echo(c.answer, c.user, c.tools), c.echo) << c.name;
  }
  EXPECT_EQ(ingest::norm_tokens("--a_b-- c,d  _-_ ж-"), (std::vector<std::string>{"a_b", "c", "d", "ж"}));
}

TEST_F(Links, EchoedPromisesAreNotRecorded) {
  const std::string phrase = "отправлю квартальный отчёт бухгалтерии сегодня";
  ingest("session", {in_session("u1", "say", "user", "что в плане?"),
                     in_session("t1", "tool_result", "tool", "план: " + phrase),
                     in_session("a1", "say", "assistant", "В плане: " + phrase),
                     in_session("a2", "say", "assistant", "Я сделаю это завтра")});
  auto promise_of = [&](std::string ref) {
    return one("SELECT count(*) FROM node_marks WHERE mark='promise' AND node_id=" + std::to_string(id_of(ref)));
  };
  EXPECT_EQ(promise_of("a1"), "0");
  EXPECT_EQ(promise_of("a2"), "1");
}

// A memory of its own outside a test fixture, to set two of them side by side.
class Memory : public MemoryFixture {
 public:
  Memory() { SetUp(); }
  void TestBody() override {}
  using MemoryFixture::conn;
  using MemoryFixture::id_of;
  using MemoryFixture::ingest;
  using MemoryFixture::one;
  using MemoryFixture::open;
  using MemoryFixture::rows;
  std::string file() const { return ws_.path("mem.db").string(); }
};

// The rows that links, anchors and versions leave in a memory, for comparing two memories.
std::vector<std::string> graph_rows(Memory& m) {
  std::vector<std::string> out;
  for (const char* sql : {"SELECT node_id, dst_id, etype FROM links ORDER BY 1, 2, 3",
                          "SELECT rowid, series, anchor_id, base, forms FROM series_anchor ORDER BY rowid",
                          "SELECT node_id, mark FROM node_marks ORDER BY 1, 2", "SELECT id, uid FROM nodes ORDER BY id"}) {
    for (auto& r : m.rows(sql)) out.push_back(std::string(sql).substr(7, 12) + ": " + r);
  }
  return out;
}

// One engine keeps its anchors from batch to batch; the other is opened afresh for every batch, so
// it reads them each time. Through new series, new versions, a revival, writes by another
// connection and by the engine's own, both memories must stay the same.
TEST(KeptAnchorsTest, GiveTheMemoryThatReadingThemEveryBatchGives) {
  Memory kept, fresh;
  auto file = [](std::string ref, std::string series, std::string text) { return turn(ref, series, "note", text); };
  auto say = [](std::string ref, std::string text) { return turn(ref, "chat", "say", text); };
  const std::vector<std::pair<std::string, std::vector<RawTurn>>> batches = {
      {"file", {file("a.md", "notes/Project-Alpha.md", "# Alpha plan"), file("b.md", "notes/Big Plan.md", "big")}},
      {"session", {say("m1", "about project-alpha and the big plan")}},
      {"file", {file("a.md", "notes/Project-Alpha.md", "# Alpha plan, second version")}},
      {"session", {say("m2", "alpha again")}},
      {"file", {file("a.md", "notes/Project-Alpha.md", "# Alpha plan")}},  // the first version revives
      {"session", {say("m3", "alpha once more, and Plan")}},
  };
  auto run = [&](const std::pair<std::string, std::vector<RawTurn>>& batch) {
    kept.ingest(batch.first, batch.second);
    // Opening the engine again gives it no kept anchors.
    fresh.open(default_recall_services());
    fresh.ingest(batch.first, batch.second);
  };
  for (const auto& batch : batches) {
    run(batch);
    ASSERT_EQ(graph_rows(kept), graph_rows(fresh)) << batch.second.front().source_ref;
  }

  // Another connection adds a series; then the engine's own connection drops an anchor.
  for (Memory* m : {&kept, &fresh}) {
    auto other = Engine::open(m->file());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->ingest_batch("file", {file("z.md", "notes/Zeta-Notes.md", "zeta")}));
  }
  run({"session", {say("m4", "the zeta-notes and alpha")}});
  ASSERT_EQ(graph_rows(kept), graph_rows(fresh));
  for (Memory* m : {&kept, &fresh}) {
    ASSERT_TRUE(m->conn().exec("DELETE FROM series_anchor WHERE series='notes/Zeta-Notes.md'"));
  }
  run({"session", {say("m5", "zeta-notes once more")}});
  EXPECT_EQ(graph_rows(kept), graph_rows(fresh));
  EXPECT_EQ(kept.one("SELECT count(*) FROM links WHERE etype='REF' AND node_id=" + std::to_string(kept.id_of("m5"))),
            "0");
}

TEST_F(Links, ABatchThatRollsBackLeavesNoKeptAnchors) {
  ingest("file", {turn("a.md", "notes/Project-Alpha.md", "note", "# Alpha")});
  ASSERT_TRUE(conn().exec("CREATE TEMP TRIGGER fault BEFORE INSERT ON mentions WHEN NEW.entity_key='boom' "
                          "BEGIN SELECT RAISE(ABORT,'injected fault'); END"));
  // The new series is anchored before the second turn fails the batch.
  ASSERT_FALSE(engine_->ingest_batch("file", {turn("z.md", "notes/Zeta-Notes.md", "note", "zeta"),
                                               turn("k.md", "notes/K.md", "note", "then Boom")}));
  ingest("session", {turn("m", "chat", "say", "zeta-notes and alpha")});
  EXPECT_EQ(links_of_type("REF"), std::vector<std::string>{"m|a.md"});
}

}  // namespace
}  // namespace tolva::vemora
