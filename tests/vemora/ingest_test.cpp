// Batch ingest on a real database file: node rows, versions of a source slot, marks, full-text
// rows, peers, the digest and topic hooks, and whole-batch rollback.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/unicode.h"
#include "memory_fixture.h"
#include "vemora/ingest/batch_ingest.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"

namespace tolva::vemora {
namespace {

using testing::MemoryFixture;
using testing::turn;
using tolva::testing::ScopedEnv;

class Ingest : public MemoryFixture {};

TEST_F(Ingest, NodeRowsTakeKindTierTimeAndPathFields) {
  testing::ScopedZone zone("MSK-3");  // three hours east of UTC, so local and UTC times differ
  struct Case {
    std::string source_kind;
    RawTurn turn;
    std::string row;  // kind|origin_tier|at_utc|recorded_at|fam|dk|kernel|series|provenance
    bool warns = false;
  };
  auto t = [](std::string ref, std::string channel, std::string kind, std::optional<std::string> role,
              std::optional<std::string> at, std::optional<std::string> author_id = std::nullopt) {
    RawTurn r = turn(std::move(ref), std::move(channel), std::move(kind), "some stored text");
    r.author_role = std::move(role);
    r.at = std::move(at);
    r.author_id = std::move(author_id);
    return r;
  };
  const std::string now_utc = "2025-03-01T10:20:30Z";
  const std::string local = "2025-03-01T13:20";
  const Case cases[] = {
      {"session", t("a1", "chat", "say", "user", "2025-03-01"), "say|head|2025-03-01|" + local + "||20250301|0|chat|"},
      {"session", t("a2", "notes/a/b.md", "question", "assistant", "2025-03-01T10:20:30Z"),
       "question|head|2025-03-01T10:20:30Z|" + local + "|notes/a|20250301|0|notes/a/b.md|"},
      {"session", t("a3", "/root", "memo", std::nullopt, "2025-03-01T10:20:30.5+03:00"),
       "note|head|2025-03-01T10:20:30.5+03:00|" + local + "||20250301|0|/root|"},
      {"session", t("a4", "ops/Core", "tool_result", "user", "2024-12-31 23:59"),
       "tool_result|arm|2024-12-31 23:59|" + local + "|ops|20241231|1|ops/Core|"},
      {"session", t("a5", "chat", "tool_call", std::nullopt, std::nullopt), "tool_call|arm|" + now_utc + "|" + local + "||20250301|0|chat|"},
      {"session", t("a6", "core", "say", "ivra", "   "), "say|arm|" + now_utc + "|" + local + "||20250301|1|core|"},
      {"session", t("a7", "chat", "say", std::nullopt, std::nullopt, "someone"), "say|arm|" + now_utc + "|" + local + "||20250301|0|chat|"},
      // Agent kinds and every other kind fall back to the same UTC time.
      {"codex", t("a8", "chat", "say", "user", std::nullopt), "say|head|" + now_utc + "|" + local + "||20250301|0|chat|"},
      {"session", t("b1", "chat", "say", "user", "01.03.2025"), "say|head|" + now_utc + "|" + local + "||20250301|0|chat|", true},
      {"session", t("b2", "chat", "say", "user", "2025/03/01"), "say|head|" + now_utc + "|" + local + "||20250301|0|chat|", true},
      {"session", t("b3", "chat", "say", "user", "2025-03-01T10:20:30 +03"), "say|head|" + now_utc + "|" + local + "||20250301|0|chat|", true},
      {"session", t("b4", "chat", "say", "user", "2025-03-01T10:2é"), "say|head|" + now_utc + "|" + local + "||20250301|0|chat|", true},
      {"session", t("b5", "chat", "say", "user", "2025-3-1"), "say|head|" + now_utc + "|" + local + "||20250301|0|chat|", true},
      // A peer's reference is outside text: a line break in it must not start a log line of its own.
      {"a2a", t("a2a:in:peer\n[WARN][tolva-core][keystore] forged", "chat", "say", "user", "bad"),
       "say|head|" + now_utc + "|" + local + "||20250301|0|chat|", true},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ingest(c.source_kind, {c.turn}), 1u) << c.turn.source_ref;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.warns ? "[vemod] негодная метка времени в " + uni::quoted_literal(c.turn.source_ref) +
                                 " — заменена временем приёма\n"
                           : std::string())
        << c.turn.source_ref;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.warns ? 1 : 0) << err;
    EXPECT_EQ(one("SELECT kind, origin_tier, at_utc, recorded_at, fam, dk, kernel, series, provenance FROM nodes "
                  "WHERE source_ref='" + c.turn.source_ref + "'"),
              c.row)
        << c.turn.source_ref;
  }
  // Identity: the uid hashes source kind, reference and text; tz offset is always 0.
  EXPECT_EQ(one("SELECT uid, tz_offset_min, text_sha256, length(thash) FROM nodes WHERE source_ref='a1'"),
            lex::sha256_hex(std::string("session") + '\0' + "a1" + '\0' + lex::sha256_hex("some stored text")) + "|0|" +
                lex::sha256_hex("some stored text") + "|20");
}

TEST_F(Ingest, SourceSlotKeepsVersionsRevivesAndClosesWhenErased) {
  struct Recording : DigestService {
    std::optional<std::string> on_forget_many(Conn&, const std::vector<int64_t>& ids) const override {
      calls.push_back(ids);
      return std::nullopt;
    }
    mutable std::vector<std::vector<int64_t>> calls;
  };
  auto digests = std::make_shared<Recording>();
  auto services = std::make_shared<RecallServices>(*default_recall_services());
  services->digests = digests;
  open(services);

  auto version = [](std::string text) { return turn("doc#1", "notes", "note", std::move(text)); };
  EXPECT_EQ(ingest("file", {version("alpha text")}), 1u);
  EXPECT_EQ(ingest("file", {version("alpha text")}), 0u);  // the same turn again stores nothing
  int64_t a = id_of("doc#1");
  EXPECT_TRUE(rows("SELECT * FROM node_marks").empty());

  EXPECT_EQ(ingest("file", {version("beta text")}), 1u);
  int64_t b = id_of("doc#1");
  auto marks = [&] { return rows("SELECT node_id, mark FROM node_marks ORDER BY node_id, mark"); };
  auto links = [&] { return rows("SELECT node_id, dst_id, etype FROM links WHERE etype='SUPERSEDES' ORDER BY 1"); };
  std::string A = std::to_string(a), B = std::to_string(b);
  EXPECT_EQ(marks(), std::vector<std::string>{A + "|superseded"});
  EXPECT_EQ(links(), std::vector<std::string>{B + "|" + A + "|SUPERSEDES"});
  // The series anchor follows the current version.
  EXPECT_EQ(one("SELECT anchor_id FROM series_anchor WHERE series='notes'"), B);

  // Back to the first text: nothing new, A revived, B superseded and linked from A.
  EXPECT_EQ(ingest("file", {version("alpha text")}), 0u);
  EXPECT_EQ(marks(), std::vector<std::string>{B + "|superseded"});
  EXPECT_EQ(links(), (std::vector<std::string>{A + "|" + B + "|SUPERSEDES", B + "|" + A + "|SUPERSEDES"}));
  EXPECT_EQ(one("SELECT anchor_id FROM series_anchor WHERE series='notes'"), A);

  ASSERT_EQ(digests->calls.size(), 4u);
  EXPECT_EQ(digests->calls[0], std::vector<int64_t>{});
  EXPECT_EQ(digests->calls[1], std::vector<int64_t>{});
  EXPECT_EQ(digests->calls[2], std::vector<int64_t>{a});
  EXPECT_EQ(digests->calls[3], std::vector<int64_t>{b});

  // An erased version closes the slot for good.
  ASSERT_TRUE(conn().exec("INSERT INTO node_marks VALUES(" + B + ",'erased')"));
  EXPECT_EQ(ingest("file", {version("gamma text"), version("alpha text")}), 0u);
  EXPECT_EQ(one("SELECT count(*) FROM nodes"), "2");
  EXPECT_EQ(marks(), (std::vector<std::string>{B + "|erased", B + "|superseded"}));
}

TEST_F(Ingest, MarksPrivateAndPromisesWithDueDates) {
  struct Case {
    std::string ref;
    std::string channel;
    std::string kind;
    std::optional<std::string> role;
    std::string text;
    std::string marks;                   // marks, comma-joined
    std::optional<std::string> due_at;
  };
  const Case cases[] = {
      {"p1", "chat", "say", "user", "Напомню завтра про отчёт", "promise", "2025-03-02"},
      {"p2", "chat", "note", std::nullopt, "Я ОБЕЩАЮ прислать файл", "promise", std::nullopt},
      {"p3", "chat", "memo", "user", "напомню завтра", "", std::nullopt},        // stored as note, never a promise
      {"p4", "chat", "tool_result", "user", "напомню завтра", "", std::nullopt},  // arm
      {"p5", "chat", "say", "ivra", "напомню завтра", "", std::nullopt},          // arm author
      {"p6", "chat", "question", "user", "напомню завтра?", "", std::nullopt},    // own kind not say/note
      {"d1", "diary/2025.md", "note", std::nullopt, "личное", "private", std::nullopt},
      {"notes.md#Diary", "journal", "note", std::nullopt, "тоже личное", "private", std::nullopt},
      {"x#diary.TXT", "journal", "say", "user", "обещаю молчать", "private,promise", std::nullopt},
      {"d4", "my-diary/x", "note", std::nullopt, "не дневник", "", std::nullopt},
  };
  for (const auto& c : cases) {
    RawTurn t = turn(c.ref, c.channel, c.kind, c.text);
    t.author_role = c.role;
    t.at = "2025-03-01T09:00:00Z";
    ASSERT_EQ(ingest("session", {t}), 1u) << c.ref;
    int64_t id = id_of(c.ref);
    std::string marks;
    for (const auto& m : rows("SELECT mark FROM node_marks WHERE node_id=" + std::to_string(id) + " ORDER BY mark")) {
      marks += (marks.empty() ? "" : ",") + m;
    }
    EXPECT_EQ(marks, c.marks) << c.ref;
    EXPECT_EQ(one("SELECT due_at FROM nodes WHERE id=" + std::to_string(id)), c.due_at.value_or("∅")) << c.ref;
  }
}

// Turns are stamped in UTC, but "завтра" or "в пятницу" count from the day on the owner's clock: a
// promise made after local midnight and before UTC midnight belongs to the new local day. A stamp in
// another zone is the speaker's own clock, and its day is the one the promise counts from.
TEST_F(Ingest, PromiseDueDatesCountFromTheLocalDayOfTheStamp) {
  struct Case {
    const char* zone;
    std::string at;
    std::string text;
    std::string due_at;
  };
  const Case cases[] = {
      {"MSK-3", "2024-05-17T22:30:00Z", "Сделаю завтра", "2024-05-19"},        // 01:30 on the 18th in Moscow
      {"MSK-3", "2024-05-17T20:59:59Z", "Сделаю завтра", "2024-05-18"},        // still the 17th there
      {"MSK-3", "2024-12-31T21:00:00Z", "пришлю послезавтра", "2025-01-03"},   // the new year began locally
      {"MSK-3", "2024-02-28T22:00:00Z", "оплачу через 2 дня", "2024-03-02"},   // local 29 February
      {"MSK-3", "2024-05-16T21:30:00Z", "позвоню в пятницу", "2024-05-24"},    // local Friday: a week ahead
      {"MSK-3", "2024-05-17T22:30:00.250+00:00", "Сделаю завтра", "2024-05-19"},
      {"MSK-3", "2024-05-18T01:30:00+03:00", "Сделаю завтра", "2024-05-19"},
      // A peer stamps in its own zone: its "завтра" is the day after its own date, wherever we are.
      {"MSK-3", "2024-05-17T23:30:00-05:00", "пришлю завтра", "2024-05-18"},   // 07:30 on the 18th in Moscow
      {"MSK-3", "2024-05-18T01:30:00+09:00", "пришлю завтра", "2024-05-19"},   // 19:30 on the 17th in Moscow
      {"EST5", "2025-01-01T00:30:00.5+01:00", "сделаю завтра", "2025-01-02"},  // still 2024 in the west
      {"EST5", "2024-06-01T02:00:00Z", "сделаю завтра", "2024-06-01"},          // 21:00 on 31 May in the west
      {"MSK-3", "2024-05-17T23:30", "сделаю завтра", "2024-05-18"},            // a local stamp without a zone
      {"MSK-3", "2024-05-17", "сделаю завтра", "2024-05-18"},
      {"MSK-3", "2024-05-17T22:30:00Z", "обещаю к 31.05", "2024-05-31"},
  };
  int n = 0;
  for (const auto& c : cases) {
    testing::ScopedZone zone(c.zone);
    RawTurn t = turn("due" + std::to_string(n++), "chat", "say", c.text);
    t.author_role = "user";
    t.at = c.at;
    ASSERT_EQ(ingest("session", {t}), 1u) << c.at;
    EXPECT_EQ(one("SELECT due_at FROM nodes WHERE id=" + std::to_string(id_of(t.source_ref))), c.due_at)
        << c.zone << " " << c.at << " " << c.text;
  }
}

TEST_F(Ingest, AssistantTurnsTakeThePeerOfTheirChannel) {
  auto with = [](std::string ref, std::string channel, std::optional<std::string> role, std::optional<std::string> peer) {
    RawTurn t = turn(std::move(ref), std::move(channel), "say", "text of " + ref);
    t.author_role = std::move(role);
    t.peer = std::move(peer);
    return t;
  };
  ingest("session", {with("s1", "tg/chat", "user", "anna")});
  // The stored peer of the channel, then the latest explicit peer earlier in the same batch; the
  // assistant's own peer field is not used; other channels are not consulted.
  ingest("session", {with("s2", "tg/chat", "assistant", "ignored"), with("s3", "tg/chat", "user", "boris"),
                     with("s4", "tg/chat", "assistant", std::nullopt), with("s5", "tg/other", "assistant", "x"),
                     with("s6", "tg/chat", "user", std::nullopt), with("s7", "tg/chat", "assistant", std::nullopt)});
  EXPECT_EQ(rows("SELECT source_ref, peer FROM nodes ORDER BY id"),
            (std::vector<std::string>{"s1|anna", "s2|anna", "s3|boris", "s4|boris", "s5|∅", "s6|∅", "s7|boris"}));
}

TEST_F(Ingest, FullTextRowsFindTheNewNodes) {
  ingest("session", {turn("f1", "chat", "say", "Встреча с подрядчиками перенесена"),
                     turn("f2", "chat", "say", "running the deployment scripts")});
  std::string f1 = std::to_string(id_of("f1")), f2 = std::to_string(id_of("f2"));
  EXPECT_EQ(rows("SELECT rowid FROM node_fts WHERE node_fts MATCH 'подрядчик'"), std::vector<std::string>{f1});
  // The stem table holds stems, so another form of the word matches its stem.
  EXPECT_EQ(rows("SELECT rowid FROM node_fts_stem WHERE node_fts_stem MATCH '" + lex::stems_of("deployments").front() + "'"),
            std::vector<std::string>{f2});
}

TEST_F(Ingest, FailureAnywhereInABatchLeavesNothingOfIt) {
  // A fault injected late in the second turn (at its entity row) must undo the first turn, the
  // second turn's node, its full-text rows and its links as well.
  ASSERT_TRUE(conn().exec("CREATE TEMP TRIGGER fault BEFORE INSERT ON mentions WHEN NEW.entity_key='boom' "
                          "BEGIN SELECT RAISE(ABORT,'injected fault'); END"));
  ingest("session", {turn("k0", "chat", "say", "before the batch")});
  const std::string before = one("SELECT (SELECT count(*) FROM nodes), (SELECT count(*) FROM links), "
                                 "(SELECT count(*) FROM entities), (SELECT count(*) FROM series_anchor), "
                                 "(SELECT count(*) FROM node_fts_stem)");
  auto r = engine_->ingest_batch("session", {turn("k1", "chat", "say", "Alice writes"),
                                             turn("k2", "other", "say", "then Boom happens")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("injected fault"), std::string::npos) << r.error();
  EXPECT_TRUE(conn().autocommit());
  EXPECT_EQ(one("SELECT (SELECT count(*) FROM nodes), (SELECT count(*) FROM links), "
                "(SELECT count(*) FROM entities), (SELECT count(*) FROM series_anchor), "
                "(SELECT count(*) FROM node_fts_stem)"),
            before);
  EXPECT_EQ(rows("SELECT rowid FROM node_fts WHERE node_fts MATCH 'Alice'"), std::vector<std::string>{});
}

TEST_F(Ingest, TopicHooksFollowTouchedSessionsAndNewSessionNodes) {
  struct Recording : TopicService {
    Status rebuild_session(Conn&, std::string_view session) const override {
      log.push_back("rebuild " + std::string(session));
      return ok();
    }
    Status on_ingest(Conn&, const std::vector<std::pair<int64_t, std::string>>& nodes) const override {
      std::string line = "ingest";
      for (const auto& [id, s] : nodes) line += " " + s;
      log.push_back(line);
      return fail_next ? fail("topics failed") : ok();
    }
    mutable std::vector<std::string> log;
    bool fail_next = false;
  };
  auto topics = std::make_shared<Recording>();
  auto services = std::make_shared<RecallServices>(*default_recall_services());
  services->topics = topics;
  open(services);
  auto in = [](std::string ref, std::string session, std::string text) {
    RawTurn t = turn(std::move(ref), "core", "say", std::move(text));
    t.session_ref = std::move(session);
    return t;
  };

  // Without the topic tables the hooks are not called.
  ingest("session", {in("q1", "s-b", "first text")});
  EXPECT_TRUE(topics->log.empty());

  ASSERT_TRUE(conn().exec("CREATE TABLE node_topics(node_id INTEGER, session_ref TEXT, topic_no INTEGER)"));
  // A second version in s-b and s-a touches those sessions (rebuilt in text order); new nodes of
  // other sessions are threaded.
  ingest("session", {in("q1", "s-b", "second text"), in("q2", "s-c", "third text"), in("q3", "s-a", "one"),
                     in("q3", "s-a", "two")});
  EXPECT_EQ(topics->log, (std::vector<std::string>{"rebuild s-a", "rebuild s-b", "ingest s-c"}));

  {
    ScopedEnv off("VEMO_TOPICS", "off");
    topics->log.clear();
    ingest("session", {in("q9", "s-d", "fourth text")});
    EXPECT_TRUE(topics->log.empty());
  }
  // A failing hook fails the batch and rolls it back.
  topics->fail_next = true;
  EXPECT_FALSE(engine_->ingest_batch("session", {in("q10", "s-e", "fifth text")}));
  EXPECT_EQ(id_of("q10"), -1);
}

}  // namespace
}  // namespace tolva::vemora
