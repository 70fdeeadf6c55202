// The shell action journal on real SQLite files: opening and file modes, intents and outcomes,
// recovery after a restart, and delivery into a scripted memory stand-in.
#include "actions/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/sqlite.h"
#include "harness/redaction.h"
#include "recording_memory.h"
#include "support/temp_workspace.h"

namespace tolva::actions {
namespace {

using namespace std::chrono;
using testing::RecordingMemory;
using tolva::testing::TempWorkspace;

// Every expected timestamp in these tests is worked out from this instant. It has no fraction of a
// second, so a clock advance shows up directly: 1500 ms later reads 07:05:42.500.
const TimePoint kStart = sys_days{2025y / 3 / 9} + 7h + 5min + 41s;

// Only the nine permission bits survive the mask, so the result compares directly with values such
// as 0600. A failed stat is reported without stopping the test, and the zeroed struct then gives
// mode 0.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_mode & 0777;
}

class JournalTest : public ::testing::Test {
 protected:
  // Each call makes a new journal on the same path and clock, so a second call is a reopen, or a
  // second connection if the first journal is still alive. The check is EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  ShellActionJournal open_journal() {
    auto j = ShellActionJournal::open(db_path(), clock_);
    EXPECT_TRUE(j) << j.error();
    return std::move(*j);
  }
  fs::path db_path() const { return ws_.path("persona/actions.db"); }

  // An intent and its outcome, in dialog `dialog` with sequence `seq`.
  void done_action(ShellActionJournal& j, const std::string& id, const std::string& dialog, int64_t seq,
                   bool ok = true) {
    // A failed ASSERT leaves only this helper, and the calling test runs on. The "ls " and "out "
    // texts are repeated in the expected record texts further down.
    ASSERT_TRUE(j.record_intent(id, "req-1", dialog, seq, "shell", "1.0", "codex", "ls " + id));
    ASSERT_TRUE(j.record_outcome(id, ok, "out " + id));
  }

  TempWorkspace ws_;
  // Journals see later advances of this clock, so it has to outlive them. As a fixture member it
  // does, because journals are locals of the test bodies.
  ManualClock clock_{kStart};
};

// The fraction is left out when it is zero, and otherwise takes 3, 6 or 9 digits, the fewest that
// lose nothing: 100 µs does not fit in three digits and becomes .000100, while 1 ns needs all
// nine.
TEST(JournalTime, FewestFractionDigits) {
  const std::pair<TimePoint, const char*> cases[] = {
      {kStart, "2025-03-09T07:05:41+00:00"},
      {kStart + 120ms, "2025-03-09T07:05:41.120+00:00"},
      {kStart + 100us, "2025-03-09T07:05:41.000100+00:00"},
      {kStart + 123456us, "2025-03-09T07:05:41.123456+00:00"},
      {kStart + 1ns, "2025-03-09T07:05:41.000000001+00:00"},
  };
  for (const auto& [t, expected] : cases) EXPECT_EQ(journal_time(t), expected);
}

TEST_F(JournalTest, OpenCreatesPrivateFolderAndFilesAndIsRepeatable) {
  {
    // The inner scope closes this journal before the modes are read, so the next open is a true
    // reopen of an existing file. The single row shows whether its data survived.
    auto j = open_journal();
    ASSERT_TRUE(j.record_intent("e1", "r", "d", 1, "ls", "1.0", "codex", "x"));
  }
  EXPECT_EQ(mode_of(ws_.path("persona")), 0700u);
  EXPECT_EQ(mode_of(db_path()), 0600u);
  {
    auto j = open_journal();
    // A second journal on the file keeps the data; its companions exist now and are private too.
    auto rows = j.all_records();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
    // These checks stay inside the scope because SQLite normally deletes both companion files when
    // the last connection closes.
    EXPECT_EQ(mode_of(fs::path(db_path().string() + "-wal")), 0600u);
    EXPECT_EQ(mode_of(fs::path(db_path().string() + "-shm")), 0600u);
  }
  auto db = sql::Db::open(db_path());
  ASSERT_TRUE(db);
  // Ordering by rowid lists the tables as they were created, so the expected list fixes their
  // order too. An AUTOINCREMENT key would add SQLite's own sqlite_sequence table and break the
  // comparison.
  auto st = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  ASSERT_TRUE(st);
  std::vector<std::string> tables;
  while (*st->step()) tables.push_back(st->text(0));
  EXPECT_EQ(tables, (std::vector<std::string>{"shell_actions", "delivery_queue", "delivery_batches"}));
}

TEST_F(JournalTest, OpenTightensAnOlderFileAndReportsFolderErrors) {
  // SQLite takes an empty file as an empty database, so the open can succeed here. The mode is set
  // explicitly on the next line so that the umask has no say in the starting point.
  fs::path old = ws_.write("old/actions.db", "");
  fs::permissions(old, fs::perms(0644));
  ASSERT_TRUE(ShellActionJournal::open(old, clock_));
  EXPECT_EQ(mode_of(old), 0600u);

  // A regular file stands where a folder is needed, so not even root could create "sub" beneath
  // it. The expected error is the bare system text, without the path.
  ws_.write("plain-file", "x");
  auto refused = ShellActionJournal::open(ws_.path("plain-file/sub/actions.db"), clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory");
}

TEST_F(JournalTest, IntentsAndOutcomesAreStoredMasked) {
  auto j = open_journal();
  // The value after the password flag is replaced and the line break becomes a space, which keeps
  // the stored parameters on one line.
  ASSERT_TRUE(j.record_intent("e1", "req-1", "d1", 7, "shell", "1.0", "codex", "deploy --password hunter2\nnow"));
  ASSERT_TRUE(j.record_intent("e2", "req-1", "d1", 8, "read", "1.0", "codex", "cat /srv/app/.env"));
  // This separates the two times of e1: created_at stays at 41 s, while updated_at becomes 41 +
  // 1.5 = 42.500 s.
  clock_.advance(1500ms);
  ASSERT_TRUE(j.record_outcome("e1", false, R"({"api_key": "abc", "rows": 3})"));

  auto rows = j.all_records();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const ShellActionRecord& r1 = (*rows)[0];
  EXPECT_EQ(r1.safe_params, "deploy --password [REDACTED] now");
  EXPECT_EQ(r1.status, "error");
  // A JSON outcome is masked by key and written out again without spaces, so harmless fields such
  // as rows are kept.
  EXPECT_EQ(r1.outcome, R"({"api_key":"[REDACTED]","rows":3})");
  EXPECT_EQ(r1.created_at, "2025-03-09T07:05:41+00:00");
  EXPECT_EQ(r1.updated_at, "2025-03-09T07:05:42.500+00:00");
  EXPECT_EQ(r1.dialog_seq, 7);
  EXPECT_FALSE(r1.delivered);
  // For a path such as .env the marker replaces the whole parameter text, not just a part of it.
  EXPECT_EQ((*rows)[1].safe_params, std::string(harness::kClosedFileMarker));
  EXPECT_EQ((*rows)[1].status, "intent");
  EXPECT_EQ((*rows)[1].outcome, "");

  // An action is queued for delivery by its outcome, not its intent, so e2 is absent although it
  // has a row.
  auto pending = j.pending_deliveries();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].event_id, "e1");
}

TEST_F(JournalTest, OutcomeErrorsAndOverwrites) {
  auto j = open_journal();
  // An outcome never creates a row of its own: without an earlier intent the call fails and names
  // the id.
  auto missing = j.record_outcome("nope", true, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "не найдено намерение для event_id=nope");

  ASSERT_TRUE(j.record_intent("e1", "r", "d", 1, "ls", "1.0", "codex", "a"));
  auto twice = j.record_intent("e1", "r", "d", 2, "ls", "1.0", "codex", "b");
  ASSERT_FALSE(twice);
  // Calling rfind with position 0 is a "starts with" test. The rest of SQLite's message is left
  // open.
  EXPECT_EQ(twice.error().rfind("record_intent: UNIQUE constraint failed", 0), 0u) << twice.error();

  ASSERT_TRUE(j.record_outcome("e1", true, "first"));
  // A later outcome replaces both the status and the text of the first. The queue must still hold
  // one entry afterwards, or the action would be delivered twice.
  ASSERT_TRUE(j.record_outcome("e1", false, "second"));
  auto rows = j.all_records();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].status, "error");
  EXPECT_EQ((*rows)[0].outcome, "second");
  // The value "a" shows that the refused second intent left the existing row alone.
  EXPECT_EQ((*rows)[0].safe_params, "a");
  auto pending = j.pending_deliveries();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), 1u);
}

TEST_F(JournalTest, RestartTurnsIntentsIntoNeedsCheckUntilAnOutcomeArrives) {
  {
    auto j = open_journal();
    // This intent gets no outcome before the journal closes, as when a process stops in the middle
    // of an action.
    ASSERT_TRUE(j.record_intent("left", "r", "d", 1, "rm", "1.0", "codex", "rm tmp"));
    done_action(j, "done", "d", 2);
  }
  auto j = open_journal();
  // Recovery is a separate step that opening a journal does not perform. It returns the number of
  // rows it changed, here 1, since "done" already has its outcome.
  auto changed = j.recover_pending_intents();
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  auto rows = j.all_records();
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].status, "needs_check");
  EXPECT_EQ((*rows)[0].outcome, std::string(kRecoveryNote));
  EXPECT_EQ((*rows)[1].status, "ok");

  RecordingMemory memory;
  // Only "done" goes out. A needs_check row is not queued, because its real result is still
  // unknown.
  ASSERT_TRUE(j.deliver_to_vemo(memory, "d"));
  ASSERT_EQ(memory.calls.size(), 1u);
  EXPECT_EQ(memory.calls[0].turns[0].source_ref, "shell_action:done");
  EXPECT_EQ(*j.recover_pending_intents(), 0);

  // A late outcome is accepted on a needs_check row and queues it, so the next delivery sends it
  // as a record of its own.
  ASSERT_TRUE(j.record_outcome("left", true, "removed"));
  ASSERT_TRUE(j.deliver_to_vemo(memory, "d"));
  ASSERT_EQ(memory.calls.size(), 2u);
  EXPECT_EQ(memory.calls[1].turns[0].source_ref, "shell_action:left");
}

TEST_F(JournalTest, RecordOfABatchOfThree) {
  auto j = open_journal();
  // The actions are recorded as 11, 10, 12, so the expected order e-a, e-b, e-c can only come from
  // sorting by dialog sequence.
  done_action(j, "e-b", "dlg", 11);
  done_action(j, "e-a", "dlg", 10, false);
  ASSERT_TRUE(j.record_intent("e-c", "req-1", "dlg", 12, "write", "1.0", "claude", "--token abc"));
  ASSERT_TRUE(j.record_outcome("e-c", true, ""));
  clock_.advance(250ms);

  RecordingMemory memory({size_t{1}});
  auto delivered = j.deliver_to_vemo(memory, "dlg");
  ASSERT_TRUE(delivered) << delivered.error();
  // The result is the count that memory reported, not the number of actions: three actions
  // travelled as one turn.
  EXPECT_EQ(*delivered, 1u);
  ASSERT_EQ(memory.calls.size(), 1u);
  EXPECT_EQ(memory.calls[0].source_kind, "session");
  ASSERT_EQ(memory.calls[0].turns.size(), 1u);
  const vemora::RawTurn& t = memory.calls[0].turns[0];
  EXPECT_EQ(t.source_ref, "shell_action:e-a+e-b+e-c");
  EXPECT_EQ(t.channel, "tolva-app");
  EXPECT_EQ(t.kind, "shell.action");
  // An empty outcome still leaves "ok: " with its trailing space at the end of the text.
  EXPECT_EQ(t.text,
            "[цепочка dlg] [codex #10] shell(ls e-a) -> error: out e-a ; [codex #11] shell(ls e-b) -> ok: out e-b ; "
            "[claude #12] write(--token [REDACTED]) -> ok: ");
  EXPECT_EQ(t.author_role, "assistant");
  // The record carries a single author although e-c ran under claude. The executor of each action
  // is kept in the text.
  EXPECT_EQ(t.author_id, "codex");
  EXPECT_EQ(t.peer, std::nullopt);
  EXPECT_EQ(t.session_ref, "dlg");
  EXPECT_EQ(t.parent_ref, std::nullopt);
  // This is the time of delivery: the outcomes were recorded at 41 s, and the clock then moved on
  // by 250 ms.
  EXPECT_EQ(t.at, "2025-03-09T07:05:41.250+00:00");

  auto rows = j.all_records();
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) EXPECT_TRUE(r.delivered) << r.event_id;
  // With every row marked as delivered, a repeat returns 0 and does not call memory at all.
  auto again = j.deliver_to_vemo(memory, "dlg");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(memory.calls.size(), 1u);
}

TEST_F(JournalTest, BatchesOfAtMostOneHundredInSequenceOrder) {
  auto j = open_journal();
  std::vector<int> seqs(150);
  for (int i = 0; i < 150; ++i) seqs[i] = i + 1;
  // The fixed seed makes runs repeatable. The expected ids are built by counting, so the test
  // holds for any shuffle.
  std::shuffle(seqs.begin(), seqs.end(), std::mt19937(7));
  for (int s : seqs) done_action(j, std::string("e").append(std::to_string(s)), "d", s);

  RecordingMemory memory;
  auto first = j.deliver_to_vemo(memory, "d");
  ASSERT_TRUE(first) << first.error();
  auto second = j.deliver_to_vemo(memory, "d");
  ASSERT_TRUE(second);
  ASSERT_EQ(memory.calls.size(), 2u);

  auto ids_of = [](const vemora::RawTurn& t) { return t.source_ref.substr(std::string("shell_action:").size()); };
  std::string expected_first, expected_second;
  // The split falls after sequence 100: e1 to e100 go into the first record and e101 to e150 into
  // the second. The order is numeric, so e2 comes before e10.
  for (int s = 1; s <= 150; ++s) {
    std::string& target = s <= 100 ? expected_first : expected_second;
    if (!target.empty()) target += "+";
    target.append("e").append(std::to_string(s));
  }
  EXPECT_EQ(ids_of(memory.calls[0].turns[0]), expected_first);
  EXPECT_EQ(ids_of(memory.calls[1].turns[0]), expected_second);
  auto pending = j.pending_deliveries();
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

TEST_F(JournalTest, OneRecordPerDialogUnderItsOwnDialogId) {
  auto j = open_journal();
  done_action(j, "a1", "chat-a", 1);
  done_action(j, "draft1", "draft-42", 2);  // a mail send journals under its draft id
  done_action(j, "a2", "chat-a", 3);

  // The scripted answers 2 and 1 differ from the one turn sent per call, so a result of 3 shows
  // that delivery adds up what memory reports.
  RecordingMemory memory({size_t{2}, size_t{1}});
  // The dialog argument does not filter the queue: the action of draft-42 is delivered by this
  // call as well.
  auto delivered = j.deliver_to_vemo(memory, "chat-a");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, 3u);
  ASSERT_EQ(memory.calls.size(), 2u);
  const vemora::RawTurn& a = memory.calls[0].turns[0];
  const vemora::RawTurn& b = memory.calls[1].turns[0];
  // Grouping by dialog comes before sequence order, so a1 and a2 share a record although draft1
  // lies between them.
  EXPECT_EQ(a.source_ref, "shell_action:a1+a2");
  EXPECT_EQ(a.session_ref, "chat-a");
  EXPECT_EQ(a.text.rfind("[цепочка chat-a] ", 0), 0u);
  EXPECT_EQ(b.source_ref, "shell_action:draft1");
  EXPECT_EQ(b.session_ref, "draft-42");
  EXPECT_EQ(b.text, "[цепочка draft-42] [codex #2] shell(ls draft1) -> ok: out draft1");
}

TEST_F(JournalTest, FailedIngestKeepsRowsQueuedAndResendsTheSameRecord) {
  auto j = open_journal();
  done_action(j, "e1", "d", 1);
  // A string in the script makes that ingest call fail with this text. It is not a busy error, and
  // the call count below shows that it was not retried.
  RecordingMemory memory({std::string("no such table: nodes")});
  auto failed = j.deliver_to_vemo(memory, "d");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: nodes");
  EXPECT_EQ(j.pending_deliveries()->size(), 1u);

  // Both the later time and the new action would alter the record if it were rebuilt. Equal
  // references, text and time show that the first batch was stored and sent again.
  clock_.advance(1s);
  done_action(j, "e2", "d", 2);
  ASSERT_TRUE(j.deliver_to_vemo(memory, "d"));
  // The calls are the failed one, the resend of e1, and then e2 in a record of its own.
  ASSERT_EQ(memory.calls.size(), 3u);
  EXPECT_EQ(memory.calls[1].turns[0].source_ref, memory.calls[0].turns[0].source_ref);
  EXPECT_EQ(memory.calls[1].turns[0].text, memory.calls[0].turns[0].text);
  EXPECT_EQ(memory.calls[1].turns[0].at, memory.calls[0].turns[0].at);
  EXPECT_EQ(memory.calls[2].turns[0].source_ref, "shell_action:e2");
  EXPECT_TRUE(j.pending_deliveries()->empty());
}

TEST_F(JournalTest, FailedMarkResendsExactlyTheStoredRecordFirst) {
  auto j = open_journal();
  done_action(j, "e1", "d", 1);
  done_action(j, "e2", "d", 2);
  auto db = sql::Db::open(db_path());
  ASSERT_TRUE(db);
  // The trigger lets ingest succeed but aborts the update that marks rows delivered, which leaves
  // a record in memory while the journal still counts its rows as queued.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF delivered ON shell_actions "
                       "BEGIN SELECT RAISE(ABORT, 'mark refused'); END;"));

  RecordingMemory memory;
  auto failed = j.deliver_to_vemo(memory, "d");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "mark refused");
  ASSERT_EQ(memory.calls.size(), 1u);

  ASSERT_TRUE(db->exec("DROP TRIGGER refuse_mark"));
  // e3 and the five extra seconds must not leak into the resent record, so memory sees an
  // identical e1+e2 again before e3 follows separately.
  done_action(j, "e3", "d", 3);
  clock_.advance(5s);
  auto delivered = j.deliver_to_vemo(memory, "d");
  ASSERT_TRUE(delivered) << delivered.error();
  ASSERT_EQ(memory.calls.size(), 3u);
  const vemora::RawTurn& first = memory.calls[0].turns[0];
  const vemora::RawTurn& resent = memory.calls[1].turns[0];
  EXPECT_EQ(resent.source_ref, "shell_action:e1+e2");
  EXPECT_EQ(resent.text, first.text);
  EXPECT_EQ(resent.at, first.at);
  EXPECT_EQ(resent.author_id, first.author_id);
  EXPECT_EQ(resent.session_ref, first.session_ref);
  EXPECT_EQ(memory.calls[2].turns[0].source_ref, "shell_action:e3");
  EXPECT_TRUE(j.pending_deliveries()->empty());

  // A stored batch is needed only until its rows are marked, so none may remain after a complete
  // delivery.
  auto st = db->prepare("SELECT count(*) FROM delivery_batches");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 0);
}

// The first turns of a new persona may open its new journal at the same moment (a tracker, the
// Telegram bridge, the tool server): every opener succeeds and every intent is kept.
TEST(JournalSetUp, OpenersOfANewJournalTogetherAllSucceed) {
  ManualClock clock(kStart);
  constexpr int kOpeners = 6;
  for (int round = 0; round < 40; ++round) {
    // Each round needs a fresh workspace, since only the first opening of a path has to create the
    // folder and tables. Many rounds give the race more chances to show.
    TempWorkspace ws;
    const fs::path path = ws.path("persona/actions.db");
    {
      // A jthread joins when destroyed, so the end of this block waits for every opener before the
      // rows are counted.
      std::vector<std::jthread> openers;
      for (int t = 0; t < kOpeners; ++t) {
        // The loop variable is captured by value because it changes while the threads run. The
        // rest is captured by reference and outlives the join.
        openers.emplace_back([&, t] {
          auto j = ShellActionJournal::open(path, clock);
          ASSERT_TRUE(j) << "round " << round << ": " << j.error();
          EXPECT_TRUE(j->record_intent("e" + std::to_string(t), "r", "d", t, "ls", "1.0", "codex", "x"));
        });
      }
    }
    auto j = ShellActionJournal::open(path, clock);
    ASSERT_TRUE(j) << j.error();
    auto rows = j->all_records();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), size_t{kOpeners}) << "round " << round;
  }
}

// Two journal objects on one file, each on its own thread, as a tracker and the Telegram bridge
// would be: WAL and the busy timeout serialise their writes, and nothing is lost. The threads keep
// within one action of each other, so each step's writes meet the other's. (Left to run freely,
// one thread could write all its actions while the other slept in SQLite's busy wait, which takes
// the lock only when it happens to wake while the lock is free: on a disk slow enough that 120
// commits took longer than the busy time-out, the sleeper gave up.)
TEST_F(JournalTest, TwoJournalsOnOneFileFromTwoThreads) {
  // Both journals are opened before the threads start, so only the writes compete here, not the
  // set-up.
  auto first = open_journal();
  auto second = open_journal();
  std::atomic<int> done_a{0}, done_b{0};
  auto write_many = [](ShellActionJournal& j, const std::string& prefix, std::atomic<int>& own,
                       const std::atomic<int>& other) {
    for (int i = 0; i < 60; ++i) {
      // Before action i a thread waits until the other has finished i actions. The limit is
      // renewed for each action, so a stalled partner slows the test but cannot hang it.
      const auto patience = steady_clock::now() + seconds(30);
      while (other.load() < i && steady_clock::now() < patience) std::this_thread::sleep_for(microseconds(200));
      std::string id = prefix + std::to_string(i);
      EXPECT_TRUE(j.record_intent(id, "r", prefix, i, "ls", "1.0", "codex", "p"));
      EXPECT_TRUE(j.record_outcome(id, true, "o"));
      // The counter moves on even after a failed check, so that one failure does not hold up the
      // other thread.
      own.store(i + 1);
    }
  };
  {
    std::jthread a([&] { write_many(first, "a", done_a, done_b); });
    std::jthread b([&] { write_many(second, "b", done_b, done_a); });
  }
  auto rows = first.all_records();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 120u);
  RecordingMemory memory;
  // The second journal also delivers rows written through the first. Each dialog has 60 actions,
  // below the batch limit of 100, so each fits in one record.
  auto delivered = second.deliver_to_vemo(memory, "a");
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(memory.calls.size(), 2u);  // one record per dialog
}

}  // namespace
}  // namespace tolva::actions
