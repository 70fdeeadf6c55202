/*
 * Runs session tests against a freshly summoned persona, with a model and a memory whose answers
 * the test scripts. Both doubles record what they were asked before they answer. SetUp summons and
 * opens the session, and turn_ok then runs a turn and commits its pending ingest at once, so
 * stored rows can be read straight afterwards. The reading helpers go to the journal file and the
 * database themselves, not through the session.
 */
#include "turn_fixture.h"

#include "common/sqlite.h"

namespace tolva::session::testing {

Result<std::string> ScriptedModel::next(std::string_view system, std::string_view user, bool streamed) const {
  calls.push_back({std::string(system), std::string(user), streamed});
  // An empty script is no error: a fixed answer is given, so tests that don't care about the
  // wording need not queue one.
  if (answers_.empty()) return std::string("ответ");
  Result<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

Result<std::string> ScriptedModel::complete(std::string_view system, std::string_view user) const {
  return next(system, user, false);
}

Result<std::string> ScriptedModel::complete_stream(std::string_view system, std::string_view user,
                                                   const providers::DeltaCallback& on_delta) const {
  auto answer = next(system, user, true);
  if (answer) {
    providers::stream_chunks(*answer, on_delta);
  } else {
    // A scripted failure can come after part of the answer has been streamed, so the pieces go out
    // before the error is returned.
    providers::stream_chunks(pieces_before_failure, on_delta);
  }
  return answer;
}

vemora::RecallPacket ScriptedMemory::recall(const vemora::RecallQuery& query) {
  queries.push_back(query);
  if (!answer) return {"plain", {}};
  return {"past", answer(query)};
}

void TurnTest::SetUp() {
  summon_ok(form());
  reopen();
}

void TurnTest::reopen() {
  // The old session is destroyed before the new one opens, so the two never hold the same persona
  // at once.
  session_.reset();
  auto opened = Session::open(persona(), clock_);
  ASSERT_TRUE(opened) << opened.error();
  session_.emplace(std::move(*opened));
  // A new session has no tie to the memory lent to the former one, so it is lent again at each
  // reopening.
  if (lend_memory_) session_->recall_from(memory_);
}

Turn TurnTest::turn_ok(const providers::ModelProvider& provider, const std::string& question) {
  auto done = turn(session(), provider, question);
  EXPECT_TRUE(done) << done.error();
  if (!done) return {};
  // An ordinary turn stores two nodes, a memory-only provider's turn none. Only the pending part
  // is moved away, so the turn can still be returned.
  EXPECT_EQ(commit_ok(std::move(done->pending)), provider.is_memory_only() ? 0u : 2u);
  return done->turn;
}

size_t TurnTest::commit_ok(PendingIngest pending) {
  auto stored = commit_pending_ingest(session(), std::move(pending));
  EXPECT_TRUE(stored) << stored.error();
  return stored.value_or(0);
}

std::vector<journal::JournalEntry> TurnTest::journal() const {
  auto entries = journal::read_entries(root() / "journal" / "ada.journal.yaml");
  EXPECT_TRUE(entries) << entries.error();
  return entries.value_or(std::vector<journal::JournalEntry>{});
}

std::vector<journal::JournalEntry> TurnTest::turn_entries() const {
  auto entries = journal();
  EXPECT_FALSE(entries.empty());
  // Drops the act that the summoning in SetUp wrote, so the tests can count turn entries from
  // zero. The check for emptiness guards front().
  if (!entries.empty() && entries.front().kind == "summon-act") entries.erase(entries.begin());
  return entries;
}

std::vector<NodeRow> TurnTest::nodes() const {
  auto db = sql::Db::open(persona() / "memory.db");
  EXPECT_TRUE(db) << db.error();
  std::vector<NodeRow> rows;
  if (!db) return rows;
  auto stmt = db->prepare("SELECT id, kind, text, source_kind, source_ref FROM nodes ORDER BY id");
  EXPECT_TRUE(stmt) << stmt.error();
  // Ends at the last row and also on a step error, which is not reported; a failed prepare skips
  // the loop.
  while (stmt) {
    auto row = stmt->step();
    if (!row || !*row) break;
    rows.push_back({stmt->int64(0), stmt->text(1), stmt->text(2), stmt->text(3), stmt->text(4)});
  }
  return rows;
}

std::vector<std::pair<int64_t, int64_t>> TurnTest::filing() const {
  auto db = sql::Db::open(persona() / "memory.db");
  EXPECT_TRUE(db) << db.error();
  std::vector<std::pair<int64_t, int64_t>> rows;
  if (!db) return rows;
  auto stmt = db->prepare("SELECT node_id, topic_no FROM node_topics ORDER BY node_id");
  EXPECT_TRUE(stmt) << stmt.error();
  while (stmt) {
    auto row = stmt->step();
    if (!row || !*row) break;
    rows.emplace_back(stmt->int64(0), stmt->int64(1));
  }
  return rows;
}

// Uses a connection of its own, so a test can alter the database while the session is open.
void TurnTest::exec_sql(const std::string& sql) const {
  auto db = sql::Db::open(persona() / "memory.db");
  ASSERT_TRUE(db) << db.error();
  auto s = db->exec(sql);
  ASSERT_TRUE(s) << s.error();
}

}  // namespace tolva::session::testing
