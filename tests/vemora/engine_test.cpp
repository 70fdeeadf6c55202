// The engine handle on real database files: path forms, private file modes, migration of an older
// layout, the guard triggers, the merge of small full-text segments at open, the ingest
// transaction frame with the digest hook, and recall dated by the handle's clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iomanip>
#include <limits>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "memory_fixture.h"
#include "support/temp_workspace.h"
#include "common/sqlite.h"
#include "vemora/engine.h"
#include "vemora/schema.h"
#include "vemora/topics/schema.h"

namespace tolva::vemora {
namespace {

using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string one_text(Conn& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return {};
  auto row = stmt->step();
  if (!row || !*row) return {};
  return stmt->text(0);
}

std::string schema_dump(Conn& conn) {
  return one_text(conn, "SELECT group_concat(type || ':' || name || ':' || ifnull(sql,''), '\n') FROM "
                        "(SELECT * FROM sqlite_schema ORDER BY name)");
}

constexpr std::string_view kInsertNode =
    "INSERT INTO nodes(uid, at_utc, recorded_at, kind, source_kind, source_ref, text, text_sha256) "
    "VALUES('u1', '2024-05-17T10:00:00Z', '2024-05-17T10:00', 'say', 'session', 'r1', 'hello', 'h')";

TEST(EnginePath, FileForms) {
  struct Case {
    std::string path;
    std::optional<std::string> file;  // expected file path, nullopt: none
    bool invalid = false;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {":memory:", std::nullopt},
      {"/data/mem.db", "/data/mem.db"},
      {"rel/mem.db", "rel/mem.db"},
      {"file:notes/mem.db?mode=ro&cache=shared", "notes/mem.db"},
      {"file:x.db?mode=memory", std::nullopt},
      {"file:x.db?cache=shared&mode=memory", std::nullopt},
      {"file:x.db?mode=memoryx", "x.db"},
      {"file::memory:", std::nullopt},
      {"file:", std::nullopt},
      {"file:///tmp/a%20b.db", "/tmp/a b.db"},
      {"file://localhost/tmp/m.db", "/tmp/m.db"},
      {"file:%d0%b6.db", "ж.db"},
      {"file:a%+f.db", "a\x0f.db"},  // the escape pair reads as an unsigned number
      {"file://host/m.db", std::nullopt, true},
      {"file://", std::nullopt, true},
      {"file:m.db%2", std::nullopt, true},
      {"file:m%00.db", std::nullopt, true},
      {"file:m%zz.db", std::nullopt, true},
      {"file:m%ff.db", std::nullopt, true},  // not UTF-8 once decoded
  };
  for (const auto& c : cases) {
    auto r = database_file_path(c.path);
    if (c.invalid) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), "Invalid path: " + c.path);
      EXPECT_EQ(Engine::open(c.path).error(), "Invalid path: " + c.path);
      continue;
    }
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.file) << c.path;
  }
}

TEST(EngineOpen, CreatesPrivateFilesAndMigratesIdempotently) {
  TempWorkspace ws;
  auto db = ws.path("mem.db");
  mode_t old_mask = ::umask(0);  // whatever the umask, the files end up private
  std::string schema_first;
  {
    auto engine = Engine::open(db.string());
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(engine->path(), db.string());
    ASSERT_TRUE(engine->conn().exec(kInsertNode));
    schema_first = schema_dump(engine->conn());
    EXPECT_EQ(mode_of(db), 0600u);
    EXPECT_EQ(mode_of(db.string() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(db.string() + "-shm"), 0600u);
    EXPECT_EQ(one_text(engine->conn(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(one_text(engine->conn(), "PRAGMA busy_timeout"), "5000");

    auto second = Engine::open(db.string());  // a second handle while the first is open
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(schema_dump(second->conn()), schema_first);
    EXPECT_EQ(one_text(second->conn(), "SELECT text FROM nodes"), "hello");
  }
  ::umask(old_mask);

  // A URI form opens the same file; an in-memory URI touches nothing on disk.
  auto uri = Engine::open("file://" + db.string() + "?cache=private");
  ASSERT_TRUE(uri) << uri.error();
  EXPECT_EQ(one_text(uri->conn(), "SELECT uid FROM nodes"), "u1");
  auto memory = Engine::open("file:" + ws.path("never.db").string() + "?mode=memory");
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_FALSE(std::filesystem::exists(ws.path("never.db")));
}

TEST(EngineOpen, ReportsFileSystemAndSqliteErrors) {
  TempWorkspace ws;
  auto missing_dir = Engine::open(ws.path("no/such/dir/mem.db").string());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), "No such file or directory");

  ws.write("junk.db", std::string(4096, 'x'));
  auto junk = Engine::open(ws.path("junk.db").string());
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), "file is not a database");
}

// The shape of a memory written before provenance, tiers, the wider CHECK lists and the current
// update guard existed.
void write_older_layout(const std::filesystem::path& db) {
  auto conn = Conn::open(db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(R"sql(
CREATE TABLE nodes(
  id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, at_utc TEXT NOT NULL,
  tz_offset_min INTEGER NOT NULL DEFAULT 0, recorded_at TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN('say','tool_call','tool_result','note','question')),
  author_role TEXT, author_id TEXT, peer TEXT, channel TEXT, session_ref TEXT,
  source_kind TEXT NOT NULL, source_ref TEXT NOT NULL, series TEXT NOT NULL DEFAULT '',
  fam TEXT NOT NULL DEFAULT '', dk INTEGER NOT NULL DEFAULT -1, kernel INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL, text_sha256 TEXT NOT NULL, thash TEXT NOT NULL DEFAULT '', due_at TEXT);
CREATE TABLE links(node_id INTEGER NOT NULL, dst_id INTEGER NOT NULL,
  etype TEXT NOT NULL CHECK(etype IN('NEXT','PARENT','REF','SUPERSEDES')),
  PRIMARY KEY(node_id, dst_id, etype));
CREATE TABLE node_marks(node_id INTEGER NOT NULL,
  mark TEXT NOT NULL CHECK(mark IN('promise','done','superseded','erased')),
  PRIMARY KEY(node_id, mark));
CREATE TRIGGER trg_nodes_immutable_update BEFORE UPDATE ON nodes
  BEGIN SELECT RAISE(ABORT,'old guard') WHERE NEW.text != OLD.text; END;
INSERT INTO nodes(uid, at_utc, recorded_at, kind, source_kind, source_ref, text, text_sha256)
  VALUES('old', '2023-01-01T00:00:00Z', '2023-01-01T00:00', 'say', 'session', 'r', 'old text', 'h');
INSERT INTO node_marks VALUES(1, 'promise'), (1, 'done');
INSERT INTO links VALUES(1, 1, 'REF');
)sql"));
}

TEST(EngineMigrate, BringsOlderLayoutUpToDateAndKeepsRows) {
  TempWorkspace ws;
  auto db = ws.path("old.db");
  write_older_layout(db);
  auto engine = Engine::open(db.string());
  ASSERT_TRUE(engine) << engine.error();
  Conn& c = engine->conn();

  EXPECT_EQ(one_text(c, "SELECT provenance || '|' || origin_tier FROM nodes WHERE uid='old'"), "|head");
  EXPECT_EQ(one_text(c, "SELECT group_concat(mark, ',') FROM (SELECT mark FROM node_marks ORDER BY mark)"),
            "done,promise");
  EXPECT_TRUE(c.exec("INSERT INTO node_marks VALUES(1, 'candidate'), (1, 'private')"));
  EXPECT_FALSE(c.exec("INSERT INTO node_marks VALUES(1, 'bogus')"));
  EXPECT_EQ(one_text(c, "SELECT count(*) FROM links WHERE etype='REF'"), "1");
  EXPECT_TRUE(c.exec("INSERT INTO links VALUES(1, 1, 'session_fork')"));
  // The rebuilt tables keep their indexes: without them recall scans the whole table.
  for (const char* index : {"idx_links_dst", "idx_node_marks_mark", "idx_nodes_dk"}) {
    EXPECT_EQ(one_text(c, "SELECT count(*) FROM sqlite_schema WHERE type='index' AND name='" + std::string(index) + "'"),
              "1")
        << index;
  }
  EXPECT_EQ(one_text(c, "SELECT sql FROM sqlite_schema WHERE name='trg_nodes_immutable_update'"), kUpdateGuardSql);
  for (const char* table : {"node_fts", "node_fts_stem", "entities", "mentions", "ingest_cursor", "series_anchor"}) {
    EXPECT_EQ(one_text(c, "SELECT count(*) FROM sqlite_schema WHERE name='" + std::string(table) + "'"), "1")
        << table;
  }
  // A guard that differs only in internal blanks is replaced as well.
  std::string spaced(kUpdateGuardSql);
  spaced.replace(spaced.find("BEFORE UPDATE"), 13, "BEFORE  UPDATE");
  ASSERT_TRUE(c.exec("DROP TRIGGER trg_nodes_immutable_update; " + spaced));
  ASSERT_TRUE(migrate(c));
  EXPECT_EQ(one_text(c, "SELECT sql FROM sqlite_schema WHERE name='trg_nodes_immutable_update'"), kUpdateGuardSql);
  std::string before = schema_dump(c);
  ASSERT_TRUE(migrate(c));
  EXPECT_EQ(schema_dump(c), before);
}

TEST(EngineMigrate, GuardTriggersRefuseWhatTheyShould) {
  auto engine = Engine::open(":memory:");
  ASSERT_TRUE(engine) << engine.error();
  Conn& c = engine->conn();
  ASSERT_TRUE(c.exec(kInsertNode));
  const std::string guard = "nodes: текст иммутабелен; редакция — только в метку владельца";
  struct Case {
    const char* update;
    bool allowed;
  };
  // In order: each case sees the effects of the earlier allowed ones.
  const Case cases[] = {
      {"UPDATE nodes SET text='changed'", false},
      {"UPDATE nodes SET due_at='2024-06-01', origin_tier='arm'", true},
      {"UPDATE nodes SET peer='bob'", false},  // NULL to a value
      {"UPDATE nodes SET session_ref='s'", false},
      {"UPDATE nodes SET dk=20240517", false},
      {"UPDATE nodes SET uid='other'", false},
      {"UPDATE nodes SET provenance='x'", false},
      {"UPDATE nodes SET text='[REDACTED_BY_OWNER]'", true},
      {"UPDATE nodes SET text='restored'", false},  // a redaction is final
      {"UPDATE nodes SET text='[REDACTED_BY_OWNER]'", true},
  };
  for (const auto& cs : cases) {
    auto s = c.exec(cs.update);
    if (cs.allowed) {
      EXPECT_TRUE(s) << cs.update << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << cs.update;
      EXPECT_EQ(s.error(), guard) << cs.update;
    }
  }
  auto del = c.exec("DELETE FROM nodes");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "nodes immutable: delete forbidden");
  EXPECT_EQ(one_text(c, "SELECT text || '|' || origin_tier FROM nodes"), "[REDACTED_BY_OWNER]|arm");
}

// Records what the engine hands to the digest hook and answers with a chosen message.
class RecordingDigests final : public DigestService {
 public:
  std::optional<std::string> on_forget_many(Conn&, const std::vector<int64_t>& ids) const override {
    calls.push_back(ids);
    return answer;
  }
  mutable std::vector<std::vector<int64_t>> calls;
  std::optional<std::string> answer;
};

TEST(EngineIngest, TransactionFrameCommitsRollsBackAndCallsDigestHook) {
  TempWorkspace ws;
  auto engine = Engine::open(ws.path("mem.db").string());
  ASSERT_TRUE(engine) << engine.error();
  Conn& c = engine->conn();
  RecordingDigests digests;

  auto failing = run_ingest_transaction(
      c,
      [](Conn& conn, std::vector<int64_t>&) -> Result<size_t> {
        TOLVA_TRY(conn.exec(kInsertNode));
        return fail("boom");
      },
      digests);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "boom");
  EXPECT_TRUE(c.autocommit());
  EXPECT_EQ(one_text(c, "SELECT count(*) FROM nodes"), "0");
  EXPECT_TRUE(digests.calls.empty());

  // A failing digest hook after the commit does not make the stored batch look failed: the count
  // comes back (a retry would store nothing) and the hook's message goes to standard error.
  digests.answer = "digest: store unavailable";
  ::testing::internal::CaptureStderr();
  auto hooked = run_ingest_transaction(
      c,
      [](Conn& conn, std::vector<int64_t>& forgotten) -> Result<size_t> {
        TOLVA_TRY(conn.exec(kInsertNode));
        forgotten.push_back(7);
        return size_t{1};
      },
      digests);
  std::string warning = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hooked) << hooked.error();
  EXPECT_EQ(*hooked, 1u);
  EXPECT_EQ(warning, "[vemod] пакет записан, но сводки не обновлены: digest: store unavailable\n");
  EXPECT_EQ(one_text(c, "SELECT count(*) FROM nodes"), "1");
  ASSERT_EQ(digests.calls.size(), 1u);
  EXPECT_EQ(digests.calls[0], std::vector<int64_t>{7});

  // Another handle holds the write lock (and this one waits 0 ms): the batch fails with SQLite's
  // own text, which callers match to retry, and no transaction is left open.
  auto other = Engine::open(ws.path("mem.db").string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->conn().exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(c.exec("PRAGMA busy_timeout=0"));
  auto locked = run_ingest_transaction(
      c, [](Conn& conn, std::vector<int64_t>&) -> Result<size_t> {
        TOLVA_TRY(conn.exec(kInsertNode));
        return size_t{1};
      },
      digests);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "database is locked");
  EXPECT_TRUE(c.autocommit());
  ASSERT_TRUE(other->conn().exec("ROLLBACK"));
}

// Every field of every hit, scores to the last bit, one line per hit.
std::string packet_text(const RecallPacket& packet) {
  std::ostringstream out;
  out << std::setprecision(17) << packet.mode << "\n";
  for (const Hit& h : packet.hits) {
    out << h.id << "|" << h.uid << "|" << h.at_utc << "|" << h.kind << "|" << h.peer.value_or("∅") << "|"
        << h.source_kind << "|" << h.source_ref << "|" << h.series << "|" << h.due_at.value_or("∅") << "|"
        << h.score << "|" << h.text << "|" << h.author_role.value_or("∅") << "|" << h.origin_tier;
    for (const auto& t : h.tags) out << "|" << t;
    out << "\n";
  }
  return out.str();
}

// Rows of both full-text indexes' segment tables: one or more per segment.
int64_t segment_rows(Conn& conn) {
  return conn.first_int64("SELECT (SELECT count(*) FROM node_fts_data) + (SELECT count(*) FROM node_fts_stem_data)")
      .value_or(-1);
}

// Another connection to the database that runs `begin` (which takes a lock) and commits 300 ms
// later; the constructor returns once the lock is held.
class LockHolder {
 public:
  LockHolder(const std::string& db, std::string begin) {
    std::promise<void> locked;
    auto held = locked.get_future();
    thread_ = std::thread([db, begin = std::move(begin), locked = std::move(locked)]() mutable {
      sql::Db other = *sql::Db::open(db);
      EXPECT_TRUE(other.exec(begin));
      locked.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(other.exec("COMMIT"));
    });
    held.wait();
  }
  ~LockHolder() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Two openers of one memory at once (two sessions of one persona, two companion runs) meet each
// other's locks while the journal mode is set: the open waits them out instead of failing. On a
// new, empty file both read its header before either writes the journal mode, and SQLite refuses
// the one that then cannot take the write lock at once, without its busy time-out.
TEST(EngineOpen, WaitsForAnotherConnectionsLockInsteadOfFailing) {
  const struct {
    const char* name;
    const char* lock;
  } cases[] = {
      {"written", "CREATE TABLE held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES(1);"},
      {"new and empty", "BEGIN IMMEDIATE;"},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    const std::string db = ws.path("mem.db").string();
    ASSERT_TRUE(create_private_file(db));
    LockHolder holder(db, c.lock);
    auto engine = Engine::open(db);
    holder.join();
    ASSERT_TRUE(engine) << c.name << ": " << engine.error();
    EXPECT_EQ(one_text(engine->conn(), "PRAGMA journal_mode"), "wal") << c.name;
  }
}

// A memory whose update guard is missing (a new file, a layout from before the guard) opened
// while another connection writes: the guard's batch reads the schema before it writes, and a
// reader that must become a writer is refused at once instead of waiting, so the open failed
// with "database is locked" when two openers met at the first start.
TEST(EngineOpen, GuardMigrationWaitsForAnotherWriter) {
  TempWorkspace ws;
  const std::string db = ws.path("mem.db").string();
  {
    auto first = Engine::open(db);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->conn().exec("DROP TRIGGER trg_nodes_immutable_update"));
  }
  LockHolder holder(db, "BEGIN IMMEDIATE; CREATE TABLE held(x);");
  auto engine = Engine::open(db);
  holder.join();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(one_text(engine->conn(), "SELECT sql FROM sqlite_schema WHERE name='trg_nodes_immutable_update'"),
            kUpdateGuardSql);
  EXPECT_TRUE(engine->conn().autocommit());
}

// Two openers of a memory of an earlier layout both see a column missing; the one that adds it
// second found it there and failed with "duplicate column name". Here the other opener has added
// the column but not yet committed when this one looks.
TEST(EngineOpen, ColumnMigrationsLookAgainOnceTheyHoldTheWriteLock) {
  const struct {
    const char* name;
    const char* remove_column;
    const char* add_column;
    Status (*migrate)(Conn& conn);
  } cases[] = {
      {"nodes.provenance", "DROP TRIGGER trg_nodes_immutable_update; ALTER TABLE nodes DROP COLUMN provenance;",
       "ALTER TABLE nodes ADD COLUMN provenance TEXT NOT NULL DEFAULT '';", [](Conn& conn) { return migrate(conn); }},
      {"topic_segments.last_at_utc",
       "DROP INDEX idx_topic_segments_last_at; ALTER TABLE topic_segments DROP COLUMN last_at_utc;",
       "ALTER TABLE topic_segments ADD COLUMN last_at_utc TEXT NOT NULL DEFAULT '';",
       [](Conn& conn) { return topics::ensure_topic_schema(conn); }},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    const std::string db = ws.path("mem.db").string();
    {
      auto first = Engine::open(db);
      ASSERT_TRUE(first) << first.error();
      ASSERT_TRUE(topics::ensure_topic_schema(first->conn()));
      ASSERT_TRUE(first->conn().exec(c.remove_column)) << c.name;
    }
    // Past the journal-mode switch, which already waits for the other opener's lock.
    auto conn = Conn::open(db, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("PRAGMA busy_timeout=5000;"));
    LockHolder holder(db, std::string("BEGIN IMMEDIATE; ") + c.add_column);
    const Status migrated = c.migrate(*conn);
    holder.join();
    EXPECT_TRUE(migrated) << c.name << ": " << (migrated ? "" : migrated.error());
  }
}

// A memory stored turn by turn holds one small segment per batch in each full-text index; the
// next open merges them, and recall answers exactly as before. A writer on another connection
// makes the open leave them alone at once rather than wait for the write lock.
TEST(EngineOpen, MergesTheSmallFullTextSegmentsOfBatches) {
  TempWorkspace ws;
  const std::string db = ws.path("mem.db").string();
  const std::vector<std::string> questions = {"отчёт по бюджету проекта", "когда созвон с Мариной?",
                                              "deploy schedule for the release"};
  const char* subjects[] = {"отчёт по бюджету", "созвон с Мариной", "deploy schedule", "план проекта",
                            "release notes", "бюджет на квартал"};
  std::vector<std::string> before;
  int64_t rows_before = 0;
  {
    auto engine = Engine::open(db);
    ASSERT_TRUE(engine) << engine.error();
    for (int i = 0; i < 40; ++i) {
      RawTurn turn{.source_ref = "t" + std::to_string(i), .channel = "chat/" + std::to_string(i % 3), .kind = "say",
                   .author_role = "user", .at = "2025-03-01T10:" + std::to_string(10 + i) + ":00Z",
                   .text = std::string(subjects[i % 6]) + ", заметка номер " + std::to_string(i)};
      ASSERT_TRUE(engine->ingest_batch("session", {turn}));
    }
    for (const auto& q : questions) before.push_back(packet_text(engine->recall(RecallQuery{.text = q, .now = "2025-03-02T00:00:00Z"})));
    rows_before = segment_rows(engine->conn());
  }

  {
    sql::Db writer = *sql::Db::open(db);
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    auto engine = Engine::open(db);
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(segment_rows(engine->conn()), rows_before);
    EXPECT_EQ(one_text(engine->conn(), "PRAGMA busy_timeout"), "5000");
    ASSERT_TRUE(writer.exec("ROLLBACK"));
  }

  auto engine = Engine::open(db);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_LT(segment_rows(engine->conn()), rows_before / 2);
  EXPECT_EQ(one_text(engine->conn(), "PRAGMA busy_timeout"), "5000");
  for (size_t i = 0; i < questions.size(); ++i) {
    EXPECT_NE(before[i], "plain\n") << questions[i];
    EXPECT_EQ(packet_text(engine->recall(RecallQuery{.text = questions[i], .now = "2025-03-02T00:00:00Z"})), before[i])
        << questions[i];
  }
}

TEST(EngineIngest, EmptyBatchCommitsAndRecallAnswersPlain) {
  auto digests = std::make_shared<RecordingDigests>();
  auto services = std::make_shared<RecallServices>(*default_recall_services());
  services->digests = digests;
  auto engine = Engine::open(":memory:", services);
  ASSERT_TRUE(engine);
  auto count = engine->ingest_batch("session", {});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0u);
  ASSERT_EQ(digests->calls.size(), 1u);
  EXPECT_TRUE(digests->calls[0].empty());

  MemoryEngine& memory = *engine;
  auto packet = memory.recall(RecallQuery{.text = "что было?"});
  EXPECT_EQ(packet.mode, "plain");
  EXPECT_TRUE(packet.hits.empty());
}

// A query that names no "now" is dated by the handle's own clock, never the system's: a two-hour
// window holds the note of the last hour, and moving the clock back moves the window with it.
class EngineRecallClock : public vemora::testing::MemoryFixture {};

TEST_F(EngineRecallClock, AQueryWithoutNowIsDatedByTheHandlesClock) {
  using vemora::testing::fixed_time;  // 2025-03-01T10:20:30Z
  auto note = [](std::string ref, std::string at) {
    return vemora::testing::user_turn(ref, "chat", "заметка про ремонт крыши, " + ref, "s-" + ref, std::move(at));
  };
  ingest("session", {note("fresh", "2025-03-01T09:50:00Z"), note("early", "2025-03-01T06:30:00Z")});
  ScopedEnv window("VEMO_RECENT", "2h");
  ScopedEnv no_as_of("VEMO_ASOF_TS", nullptr);
  MemoryEngine& memory = *engine_;
  auto refs = [&] {
    std::vector<std::string> out;
    auto packet = memory.recall(RecallQuery{.text = "ремонт крыши"});
    EXPECT_EQ(packet.mode, "recent");
    for (const auto& h : packet.hits) out.push_back(h.source_ref);
    return out;
  };
  EXPECT_EQ(refs(), std::vector<std::string>{"fresh"});
  clock_.set(fixed_time() - std::chrono::hours{3});
  EXPECT_EQ(refs(), std::vector<std::string>{"early"});
}

TEST(RecallServicesDefaults, EnvironmentOptionsAndAbsentTables) {
  struct Case {
    const char* filter;
    const char* session;
    const char* id;
    bool present;
    bool boost;
    std::optional<std::string> want_session;
    std::optional<int64_t> want_topic;
  };
  const Case cases[] = {
      {nullptr, "s", "1", false, false, std::nullopt, std::nullopt},
      {" Filter ", "  ", " +42 ", true, false, std::nullopt, 42},
      {"BOOST", " s1 ", "-3", true, true, " s1 ", -3},
      {"on", nullptr, "+-3", true, false, std::nullopt, std::nullopt},
      {"on", nullptr, "12x", true, false, std::nullopt, std::nullopt},
      {"maybe", "s", "1", false, false, std::nullopt, std::nullopt},
      {" Boost ", nullptr, nullptr, true, true, std::nullopt, std::nullopt},
      {"FILTER", nullptr, " 12 ", true, false, std::nullopt, 12},
      {"2", "s", "7", false, false, std::nullopt, std::nullopt},
      {"   ", "s", "7", false, false, std::nullopt, std::nullopt},
      {"yes", " \t ", "+7", true, false, std::nullopt, 7},
      {"1", "s", "+", true, false, "s", std::nullopt},
      {"on", "s", "9223372036854775808", true, false, "s", std::nullopt},
      {"on", "s", "-9223372036854775808", true, false, "s", std::numeric_limits<int64_t>::min()},
      {"on", "\xff\xfe", "1 2", true, false, std::nullopt, std::nullopt},  // a session that is not UTF-8
  };
  for (const auto& c : cases) {
    ScopedEnv f("VEMO_TOPIC_FILTER", c.filter);
    ScopedEnv s("VEMO_TOPIC_SESSION", c.session);
    ScopedEnv i("VEMO_TOPIC_ID", c.id);
    auto opts = TopicOpts::from_env();
    ASSERT_EQ(opts.has_value(), c.present) << (c.filter ? c.filter : "(unset)");
    if (!opts) continue;
    EXPECT_EQ(opts->boost, c.boost);
    EXPECT_EQ(opts->session, c.want_session);
    EXPECT_EQ(opts->topic_id, c.want_topic);
  }
  {
    ScopedEnv pack("VEMO_PACK", " Yes ");
    EXPECT_TRUE(digest_enabled_from_env());
  }
  {
    ScopedEnv pack("VEMO_PACK", "filter");
    EXPECT_FALSE(digest_enabled_from_env());
  }

  auto engine = Engine::open(":memory:");
  ASSERT_TRUE(engine);
  Conn& c = engine->conn();
  const auto& svc = *default_recall_services();
  EXPECT_TRUE(table_exists(c, "nodes"));
  EXPECT_FALSE(table_exists(c, "node_topics"));
  EXPECT_FALSE(svc.topics->context(c, TopicOpts{}, "q"));
  EXPECT_FALSE(svc.digests->open_view(c));
  EXPECT_TRUE(svc.semantic->search_cards(c, "q", std::nullopt, nullptr, 5).empty());
  {
    ScopedEnv topics("VEMO_TOPICS", nullptr);
    EXPECT_FALSE(*svc.topics->ingest_enabled(c));
    ASSERT_TRUE(c.exec("CREATE TABLE node_topics(node_id INTEGER, session_ref TEXT, topic_no INTEGER)"));
    EXPECT_TRUE(*svc.topics->ingest_enabled(c));
  }
  ScopedEnv off("VEMO_TOPICS", " OFF ");
  EXPECT_FALSE(*svc.topics->ingest_enabled(c));
}

}  // namespace
}  // namespace tolva::vemora
