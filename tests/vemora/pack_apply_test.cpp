// Writing plans into a real pack file and forgetting nodes: the full build and its counters, an
// unchanged digest costing no write, a changed one rewritten under its id, stale ones deleted
// only inside the scope, a failure halfway rolled back whole, and the upkeep after ingest
// forgets nodes, with and without a stored cutoff.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "pack_fixture.h"
#include "support/error_of.h"
#include "vemora/digest/pack_apply.h"
#include "vemora/digest/pack_digests.h"
#include "vemora/digest/pack_store.h"
#include "vemora/digest/planning.h"

namespace tolva::vemora::testing {
namespace {

using digest::ApplyReport;
using digest::DigestPlan;
using digest::TextSet;

class PackApply : public PackFixture {
 protected:
  // Two sessions: s1 with topics 1 and 2, s2 without topics; the user's words only (the
  // assistant's answers are 'arm' and never digested).
  void SetUp() override {
    PackFixture::SetUp();
    a1 = add_node("s1", "2025-01-01T10:00:00Z", "Решили хранить отчёты в Postgres");
    a2 = add_node("s1", "2025-01-01T10:01:00Z", "Отчёты нужны каждую неделю");
    add_node("s1", "2025-01-01T10:02:00Z", "Хорошо, отчёты будут в Postgres", "say", "arm");
    b1 = add_node("s1", "2025-01-01T11:00:00Z", "Теперь про отпуск в августе");
    c1 = add_node("s2", "2025-01-02T09:00:00Z", "Купить билеты на поезд");
    c2 = add_node("s2", "2025-01-02T09:05:00Z", "Купить билеты на поезд");
    topic(a1, 1);
    topic(a2, 1);
    topic(b1, 2, 1);
  }

  ApplyReport build(std::string_view cutoff = "2030") {
    auto report = digest::build_pack(conn(), cutoff);
    EXPECT_TRUE(report) << report.error();
    return report ? *report : ApplyReport{};
  }

  Status forget(std::vector<int64_t> ids) { return digest::on_forget_many(conn(), ids); }

  std::string digest_id(std::string_view gkey) {
    auto rows = pack_rows("SELECT id FROM digests WHERE gkey='" + std::string(gkey) + "'");
    return rows.empty() ? "<none>" : rows.front();
  }

  Conn pack() {
    auto rw = digest::open_rw(conn());
    EXPECT_TRUE(rw && *rw);
    return std::move(**rw);
  }

  int64_t a1 = 0, a2 = 0, b1 = 0, c1 = 0, c2 = 0;
};

TEST_F(PackApply, FullBuildWritesEveryGroupAndARebuildWritesNothing) {
  ApplyReport r = build();
  EXPECT_EQ(r.written, 3u);
  EXPECT_EQ(r.unchanged, 0u);
  EXPECT_EQ(r.deleted, 0u);
  EXPECT_EQ(r.decay_written, 1u);  // the repeated ticket line of s2
  EXPECT_EQ(r.decay_cleared, 0u);
  EXPECT_EQ(pack_rows("SELECT gkey, session_ref, topic_no, n_src, anchor_id FROM digests ORDER BY gkey"),
            (std::vector<std::string>{"s1#1|s1|1|2|" + std::to_string(a1), "s1#2|s1|2|1|" + std::to_string(b1),
                                      "s2#*|s2|-1|2|" + std::to_string(c1)}));
  EXPECT_EQ(pack_rows("SELECT layer, ref_id, reason FROM pack_decay"),
            (std::vector<std::string>{"node|" + std::to_string(c2) + "|dup"}));
  EXPECT_EQ(pack_rows("SELECT v FROM pack_meta WHERE k='cutoff'"), (std::vector<std::string>{"2030"}));
  EXPECT_EQ(pack_rows("SELECT count(*) FROM digests d JOIN digest_fts f ON f.rowid=d.id"),
            (std::vector<std::string>{"3"}));
  // The indexed text is the digest text followed by its stems.
  auto fts = pack_rows("SELECT f.search_text FROM digest_fts f JOIN digests d ON d.id=f.rowid WHERE d.gkey='s1#2'");
  ASSERT_EQ(fts.size(), 1u);
  EXPECT_EQ(fts[0], "[выжимка s1#2 2025-01-01…2025-01-01: реплик 1, без повторов 1] Темы: август, отпуск. "
                    "Источников: 1. 2025 август без выжимк источник отпуск повтор реплик тем");

  const auto before = pack_state();
  r = build();
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(r.unchanged, 3u);
  EXPECT_EQ(pack_state(), before);

  // A later cutoff takes in a later node: that group is rewritten under its id, the others stay.
  const std::string s2_id = digest_id("s2#*");
  add_node("s2", "2031-01-01T00:00:00Z", "И забронировать гостиницу");
  r = build("2032");
  EXPECT_EQ(r.written, 1u);
  EXPECT_EQ(r.unchanged, 2u);
  EXPECT_EQ(digest_id("s2#*"), s2_id);
  EXPECT_EQ(pack_rows("SELECT count(*) FROM digest_src WHERE digest_id=" + s2_id), (std::vector<std::string>{"3"}));
  EXPECT_EQ(pack_rows("SELECT v FROM pack_meta WHERE k='cutoff'"), (std::vector<std::string>{"2032"}));
}

TEST_F(PackApply, StaleDigestsGoOnlyInsideTheScope) {
  build();
  Conn p = pack();
  auto plans = digest::plan_scoped(conn(), "2030", nullptr, nullptr);
  ASSERT_TRUE(plans);
  std::vector<DigestPlan> only_s2 = {plans->back()};
  ApplyReport r;
  const TextSet scope = {"s1#1"};
  ASSERT_TRUE(digest::apply(p, {only_s2, &scope, std::nullopt, {}}, r));
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_EQ(r.unchanged, 1u);
  EXPECT_EQ(pack_rows("SELECT gkey FROM digests ORDER BY gkey"), (std::vector<std::string>{"s1#2", "s2#*"}));
  EXPECT_EQ(pack_rows("SELECT count(*) FROM digest_src"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(pack_rows("SELECT count(*) FROM digest_fts"), (std::vector<std::string>{"2"}));

  // Without a scope every digest that is not planned goes, its decay rows with it.
  ApplyReport all;
  ASSERT_TRUE(digest::apply(p, {{}, nullptr, std::nullopt, {}}, all));
  EXPECT_EQ(all.deleted, 2u);
  EXPECT_EQ(all.decay_cleared, 1u);
  EXPECT_EQ(pack_rows("SELECT (SELECT count(*) FROM digests) || (SELECT count(*) FROM digest_src) || "
                      "(SELECT count(*) FROM digest_fts) || (SELECT count(*) FROM pack_decay)"),
            (std::vector<std::string>{"0000"}));
}

TEST_F(PackApply, AFailureHalfwayRollsTheWholeRunBack) {
  build();
  const auto before = pack_state();
  Conn p = pack();
  // The last plan's decay insert fails after earlier plans were written in the same run.
  ASSERT_TRUE(p.exec("CREATE TRIGGER boom BEFORE INSERT ON pack_decay BEGIN SELECT RAISE(ABORT, 'запись сорвана'); END"));
  ASSERT_TRUE(p.exec("UPDATE digests SET src_hash='old'"));  // every plan now counts as changed
  const auto changed = pack_state();
  auto plans = digest::plan_scoped(conn(), "2031", nullptr, nullptr);
  ASSERT_TRUE(plans);
  ApplyReport r;
  auto done = digest::apply(p, {*plans, nullptr, std::string("2031"), {c2}}, r);
  EXPECT_EQ(tolva::testing::error_of(done), "запись сорвана");
  EXPECT_EQ(r.written, 3u);  // the counters keep what was added before the failure
  EXPECT_TRUE(p.autocommit());
  EXPECT_EQ(pack_state(), changed);
  EXPECT_NE(changed, before);
}

TEST_F(PackApply, ForgettingWithoutAPackOrIdsDoesNothing) {
  EXPECT_TRUE(forget({}));
  EXPECT_TRUE(forget({a1}));
  EXPECT_FALSE(std::filesystem::exists(pack_path()));
  auto memory = Engine::open(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_TRUE(digest::on_forget_many(memory->conn(), {1}));
}

TEST_F(PackApply, ForgettingANodeOfAGroupReplansItInPlace) {
  build();
  const std::string id = digest_id("s1#1");
  const auto other_groups = pack_rows("SELECT * FROM digests WHERE gkey != 's1#1' ORDER BY id");
  mark(a2, "superseded");
  ASSERT_TRUE(forget({a2}));
  EXPECT_EQ(digest_id("s1#1"), id);
  EXPECT_EQ(pack_rows("SELECT node_id, role FROM digest_src WHERE digest_id=" + id),
            (std::vector<std::string>{std::to_string(a1) + "|member"}));
  auto text = pack_rows("SELECT text FROM digests WHERE id=" + id);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_NE(text[0].find("реплик 1,"), std::string::npos) << text[0];
  auto fts = pack_rows("SELECT search_text FROM digest_fts WHERE rowid=" + id);
  ASSERT_EQ(fts.size(), 1u);
  EXPECT_TRUE(fts[0].starts_with(text[0] + " ")) << fts[0];
  EXPECT_EQ(pack_rows("SELECT * FROM digests WHERE gkey != 's1#1' ORDER BY id"), other_groups);

  // Forgetting the group's last node deletes its digest and nothing else.
  mark(a1, "erased");
  ASSERT_TRUE(forget({a1}));
  EXPECT_EQ(pack_rows("SELECT gkey FROM digests ORDER BY gkey"), (std::vector<std::string>{"s1#2", "s2#*"}));
  EXPECT_TRUE(pack_rows("SELECT * FROM digest_src WHERE digest_id=" + id).empty());
  EXPECT_TRUE(pack_rows("SELECT * FROM digest_fts WHERE rowid=" + id).empty());
}

TEST_F(PackApply, WithoutACutoffForgettingDeletesTheTouchedSessionsDigests) {
  build();
  { Conn p = pack(); ASSERT_TRUE(p.exec("DELETE FROM pack_meta WHERE k='cutoff'")); }
  mark(b1, "superseded");
  ASSERT_TRUE(forget({b1}));
  // b1's session s1 loses both its digests; s2 keeps its own.
  EXPECT_EQ(pack_rows("SELECT gkey FROM digests"), (std::vector<std::string>{"s2#*"}));
  EXPECT_EQ(pack_rows("SELECT count(*) FROM digest_src"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(pack_rows("SELECT count(*) FROM digest_fts"), (std::vector<std::string>{"1"}));
}

TEST_F(PackApply, ForgettingANodeNoDigestUsesDeletesOnlyItsDecayRows) {
  build();
  const int64_t lone = add_node("s9", "2025-01-03T09:00:00Z", "Отдельная сессия без выжимки");
  {
    Conn p = pack();
    ASSERT_TRUE(p.exec("DELETE FROM pack_meta WHERE k='cutoff';"
                       "INSERT INTO pack_decay VALUES('node', " + std::to_string(lone) + ", 1, 'dup'), ('sem', " +
                       std::to_string(lone) + ", 1, 'low'), ('event', " + std::to_string(lone) + ", 1, 'dup');"));
  }
  auto before = pack_rows("SELECT * FROM digests ORDER BY id");
  ASSERT_TRUE(forget({lone}));
  EXPECT_EQ(pack_rows("SELECT layer, ref_id FROM pack_decay ORDER BY layer"),
            (std::vector<std::string>{"node|" + std::to_string(c2)}));
  EXPECT_EQ(pack_rows("SELECT * FROM digests ORDER BY id"), before);
}

TEST_F(PackApply, IngestHandsTheNodesItForgotToThePack) {
  build();
  const std::string id = digest_id("s2#*");
  digest::PackDigests digests;
  auto count = run_ingest_transaction(
      conn(),
      [&](Conn& c, std::vector<int64_t>& forgotten) -> Result<size_t> {
        TOLVA_TRY(c.exec("INSERT INTO node_marks VALUES(" + std::to_string(c2) + ", 'superseded')"));
        forgotten.push_back(c2);
        return size_t{0};
      },
      digests);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(digest_id("s2#*"), id);
  EXPECT_EQ(pack_rows("SELECT node_id FROM digest_src WHERE digest_id=" + id),
            (std::vector<std::string>{std::to_string(c1)}));
  EXPECT_TRUE(pack_rows("SELECT * FROM pack_decay").empty());
}

// Another writer forgets a node while this writer waits for the pack: the waiting writer's plan
// must come from the memory as it is once it holds the pack, or it writes the node back in.
TEST_F(PackApply, AWriterWaitingForThePackPlansFromTheMemoryAsItThenIs) {
  struct Case {
    const char* name;
    std::function<Status(Conn&)> write;
  };
  const Case cases[] = {
      {"upkeep after a forget", [this](Conn& c) { return digest::on_forget_many(c, {a1}); }},
      {"full build", [](Conn& c) -> Status {
         TOLVA_TRY(digest::build_pack(c, "2030"));
         return ok();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(pack_path().string() + suffix);
    exec("DELETE FROM node_marks");
    build();
    mark(a1, "superseded");
    auto writer = Engine::open(ws_.path("mem.db").string());
    ASSERT_TRUE(writer) << writer.error();
    Conn holder = pack();
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
    std::promise<Status> done;
    std::thread waiting([&] { done.set_value(c.write(writer->conn())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer is now waiting for the pack
    mark(a2, "superseded");
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    waiting.join();
    auto status = done.get_future().get();
    EXPECT_TRUE(status) << status.error();
    EXPECT_EQ(pack_rows("SELECT count(*) FROM digest_src WHERE node_id IN (" + std::to_string(a1) + ", " +
                        std::to_string(a2) + ")"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(pack_rows("SELECT gkey FROM digests ORDER BY gkey"), (std::vector<std::string>{"s1#2", "s2#*"}));
  }
}

}  // namespace
}  // namespace tolva::vemora::testing
