// Topic tabs: the table batch, the seeding of tab 1 and the list, create, rename, exists and
// archive operations. Every operation opens its own connection through open_db.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fault_points.h"
#include "common/files.h"
#include "common/json_record.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "topics/topics.h"
#include "vemora/topics/schema.h"

namespace tolva::topics {

namespace {

constexpr std::string_view kTableBatch =
    "CREATE TABLE IF NOT EXISTS node_topics("
    "node_id INTEGER PRIMARY KEY, session_ref TEXT NOT NULL, topic_no INTEGER NOT NULL, "
    "seg_no INTEGER NOT NULL, pos INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_node_topics_session ON node_topics(session_ref, pos);"
    // The tab list counts each tab's rows and a tab's history reads them; by (session_ref, pos)
    // alone either walks every row of the conversation once per tab (a year of use: 150 tabs over
    // 60,000 rows took over a second per list, and a list ends every turn).
    "CREATE INDEX IF NOT EXISTS idx_node_topics_tab ON node_topics(session_ref, topic_no);"
    "CREATE TABLE IF NOT EXISTS topic_segments("
    "session_ref TEXT NOT NULL, seg_no INTEGER NOT NULL, start_pos INTEGER NOT NULL, "
    "topic_no INTEGER NOT NULL, started_at TEXT NOT NULL, last_at_utc TEXT NOT NULL DEFAULT '', "
    "n INTEGER NOT NULL, terms TEXT NOT NULL, PRIMARY KEY(session_ref, seg_no));"
    "CREATE INDEX IF NOT EXISTS idx_topic_segments_last_at ON topic_segments(last_at_utc);"
    "CREATE TABLE IF NOT EXISTS tolva_topic_tabs("
    "session_ref TEXT NOT NULL, topic_no INTEGER NOT NULL, title TEXT NOT NULL, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY(session_ref, topic_no));"
    // Turns shown in a tab without filed memory nodes: answers from memory alone, which are never
    // stored, and turns whose nodes are not stored or filed yet. after_pos is the conversation's
    // last node position when the turn was shown, which places it among the filed turns.
    "CREATE TABLE IF NOT EXISTS tolva_unfiled_turns("
    "id INTEGER PRIMARY KEY, session_ref TEXT NOT NULL, topic_no INTEGER NOT NULL, "
    "after_pos INTEGER NOT NULL, question TEXT NOT NULL, answer TEXT NOT NULL, at_utc TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_unfiled_turns_tab ON tolva_unfiled_turns(session_ref, topic_no, after_pos);";

// The engine's topic threads made node_topics and topic_segments first in a memory of an earlier
// layout (segments without last_at_utc, which the batch's index needs); their migration brings the
// two tables up to date before the batch runs.
Status run_table_batch(sql::Db& db) {
  if (!vemora::topics::has_column(db)) TOLVA_TRY(vemora::topics::ensure_topic_schema(db));
  return db.exec(kTableBatch);
}

bool tabs_table_exists(sql::Db& db) {
  auto stmt = db.prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='tolva_topic_tabs'");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row && stmt->int64(0) > 0;
}

// The first creation of the tabs: from now on they are the one writer of node_topics and
// topic_segments, so rows the engine's own topic threads wrote before (numbered and worded its
// way) are removed in the same transaction.
Status create_tab_tables(sql::Db& db) {
  TOLVA_TRY_ASSIGN(auto tx, sql::Transaction::begin_immediate(db));
  if (!tabs_table_exists(db)) {
    TOLVA_TRY(run_table_batch(db));
    TOLVA_TRY(db.exec("DELETE FROM node_topics; DELETE FROM topic_segments;"));
  }
  return tx.commit();
}

std::string not_found(int64_t topic_no) { return "тема #" + std::to_string(topic_no) + " не найдена"; }

std::string gkey_of(std::string_view session_ref, int64_t topic_no) {
  return std::string(session_ref) + "#" + std::to_string(topic_no);
}

}  // namespace

namespace {

const jsonio::Record<TopicTab>& tab_record() {
  static const auto record = jsonio::Record<TopicTab>("TopicTab")
                                 .required("session_ref", &TopicTab::session_ref)
                                 .required("topic_no", &TopicTab::topic_no)
                                 .required("gkey", &TopicTab::gkey)
                                 .required("title", &TopicTab::title)
                                 .required("turn_count", &TopicTab::turn_count)
                                 .required("updated_at", &TopicTab::updated_at)
                                 .required("active", &TopicTab::active);
  return record;
}

}  // namespace

nlohmann::ordered_json to_json(const TopicTab& tab) { return tab_record().write(tab); }

nlohmann::ordered_json to_json(const std::vector<TopicTab>& tabs) { return tab_record().write_list(tabs); }

std::string normalize_session_ref(std::string_view session_ref) {
  std::string_view trimmed = uni::trim(session_ref);
  return trimmed.empty() ? std::string(kDefaultSessionRef) : std::string(trimmed);
}

Result<sql::Db> open_db(const fs::path& memory_dir) {
  const fs::path path = memory_dir / "memory.db";
  const fs::path vault = memory_dir / "memory.db.vault";
  const std::string sealed = "open memory.db: память запечатана в memory.db.vault, сессия не открыта";
  // Between sessions the memory lives only in its vault. An empty memory.db made beside it would
  // pass at the next unseal for a newer database left by a crash, and be sealed over the vault.
  // So memory.db is made here only for a memory that has no vault, and SQLite never makes it: a
  // closing session that seals the memory while this open is under way (the tabs are opened from
  // other threads too) leaves this open failed, not a new database beside the vault.
  std::error_code ec;
  auto sealed_away = [&] { return !fs::exists(fs::symlink_status(path, ec)) && fs::is_regular_file(vault, ec); };
  if (sealed_away()) return fail(sealed);
  if (!fs::is_regular_file(vault, ec)) {
    // Created here with mode 0600 when missing, so the database (and the journal files SQLite
    // derives from its mode) is private from its first byte.
    UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat ours {};
    if (made.valid() && ::fstat(made.get(), &ours) == 0 && fs::is_regular_file(vault, ec)) {
      // The first seal of this memory ran since the look above: the file just made goes again,
      // unless an unseal has put the real database in its place meanwhile.
      struct stat now {};
      if (::stat(path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev)
        ::unlink(path.c_str());
      return fail(sealed);
    }
  }
  std::string name = path.string();
  // With URI names allowed, a name starting with "file:" would be read as a URI.
  if (!name.starts_with("/")) name = "./" + name;
  faults::reach("open:", "memory.db");
  auto db = sql::Db::open_with_flags(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return fail(sealed_away() ? sealed : "open memory.db: " + db.error());
  db->set_busy_timeout(5000);
  return db;
}

Result<sql::Db> open_ready(const fs::path& memory_dir, std::string_view session_ref, const Clock& clock) {
  auto db = open_db(memory_dir);
  if (!db) return fail(db.error());
  TOLVA_TRY(ensure_topic_tables(*db, session_ref, clock));
  return db;
}

Status ensure_topic_tables(sql::Db& db, std::string_view session_ref, const Clock& clock) {
  if (!tabs_table_exists(db)) {
    if (auto s = create_tab_tables(db); !s) return fail("init topic tables: " + s.error());
  } else if (auto s = run_table_batch(db); !s) {
    return fail("init topic tables: " + s.error());
  }
  std::string ref = normalize_session_ref(session_ref);
  bool has_open = false;
  if (auto count = db.prepare("SELECT COUNT(*) FROM tolva_topic_tabs WHERE session_ref = ?1 AND archived = 0")) {
    count->bind(1, ref);
    if (auto row = count->step(); row && *row) has_open = count->int64(0) > 0;
  }
  if (has_open) return ok();
  auto seed = db.prepare(
      "INSERT INTO tolva_topic_tabs(session_ref, topic_no, title, created_at, updated_at, archived) "
      "VALUES(?1, 1, ?2, ?3, ?3, 0) ON CONFLICT(session_ref, topic_no) DO UPDATE SET archived = 0");
  if (!seed) return fail("seed default topic: " + seed.error());
  seed->bind_all(ref, kMainTitle, utc_stamp(clock.now()));
  if (auto s = seed->run(); !s) return fail("seed default topic: " + s.error());
  return ok();
}

Result<std::vector<TopicTab>> list_topics(const fs::path& memory_dir, std::string_view session_ref,
                                          int64_t active_topic, const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  auto stmt = db.prepare(
      "SELECT t.topic_no, t.title, t.updated_at, "
      "COALESCE((SELECT COUNT(*) FROM node_topics nt WHERE nt.session_ref = t.session_ref AND "
      "nt.topic_no = t.topic_no), 0) AS cnt "
      "FROM tolva_topic_tabs t WHERE t.session_ref = ?1 AND t.archived = 0 ORDER BY t.topic_no ASC");
  if (!stmt) return fail("prepare list_topics: " + stmt.error());
  stmt->bind(1, ref);
  std::vector<TopicTab> tabs;
  while (true) {
    TOLVA_TRY_ASSIGN(auto row, stmt->step());
    if (!row) break;
    TopicTab tab;
    tab.session_ref = ref;
    tab.topic_no = stmt->int64(0);
    tab.gkey = gkey_of(ref, tab.topic_no);
    tab.title = stmt->text(1);
    tab.updated_at = stmt->text(2);
    int64_t cnt = stmt->int64(3);
    tab.turn_count = cnt > 0 ? static_cast<uint64_t>(cnt) / 2 : 0;
    tab.active = tab.topic_no == active_topic;
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

Result<TopicTab> create_topic(const fs::path& memory_dir, std::string_view session_ref,
                              const std::optional<std::string>& title, const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  // The number is read and used in one write transaction, so two creations never pick the same
  // number.
  auto tx = sql::Transaction::begin_immediate(db);
  if (!tx) return fail("next topic_no: " + tx.error());
  auto next = db.prepare("SELECT COALESCE(MAX(topic_no), 0) + 1 FROM tolva_topic_tabs WHERE session_ref = ?1");
  if (!next) return fail("next topic_no: " + next.error());
  next->bind(1, ref);
  auto row = next->step();
  if (!row) return fail("next topic_no: " + row.error());
  if (!*row) return fail("next topic_no: no row");
  int64_t topic_no = next->int64(0);
  std::string clean = clean_tab_title(title.value_or(""), kNewTopicTitle);
  std::string now = utc_stamp(clock.now());
  auto insert = db.prepare(
      "INSERT INTO tolva_topic_tabs(session_ref, topic_no, title, created_at, updated_at, archived) "
      "VALUES(?1, ?2, ?3, ?4, ?4, 0)");
  if (!insert) return fail("insert topic: " + insert.error());
  insert->bind_all(ref, topic_no, clean, now);
  if (auto s = insert->run(); !s) return fail("insert topic: " + s.error());
  if (auto s = tx->commit(); !s) return fail("insert topic: " + s.error());
  return TopicTab{ref, topic_no, gkey_of(ref, topic_no), clean, 0, now, true};
}

Result<TopicTab> rename_topic(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                              std::string_view title, const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  std::string clean = clean_tab_title(title, "");
  if (clean.empty()) return fail("название темы не может быть пустым");
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  auto update = db.prepare(
      "UPDATE tolva_topic_tabs SET title = ?1, updated_at = ?2 WHERE session_ref = ?3 AND topic_no = ?4 AND "
      "archived = 0");
  if (!update) return fail("rename topic: " + update.error());
  update->bind_all(clean, utc_stamp(clock.now()), ref, topic_no);
  if (auto s = update->run(); !s) return fail("rename topic: " + s.error());
  if (db.changes() == 0) return fail(not_found(topic_no));
  TOLVA_TRY_ASSIGN(auto tabs, list_topics(memory_dir, ref, topic_no, clock));
  for (TopicTab& tab : tabs) {
    if (tab.topic_no == topic_no) return std::move(tab);
  }
  return fail(not_found(topic_no));
}

Result<bool> topic_exists(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                          const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  auto stmt =
      db.prepare("SELECT topic_no FROM tolva_topic_tabs WHERE session_ref = ?1 AND topic_no = ?2 AND archived = 0");
  if (!stmt) return fail("topic_exists: " + stmt.error());
  stmt->bind_all(ref, topic_no);
  auto row = stmt->step();
  if (!row) return fail("topic_exists: " + row.error());
  return *row;
}

Status archive_topic(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                     const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  if (topic_no == 1) return fail("основную тему нельзя закрыть");
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  auto update =
      db.prepare("UPDATE tolva_topic_tabs SET archived = 1, updated_at = ?1 WHERE session_ref = ?2 AND topic_no = ?3");
  if (!update) return fail("archive topic: " + update.error());
  update->bind_all(utc_stamp(clock.now()), ref, topic_no);
  if (auto s = update->run(); !s) return fail("archive topic: " + s.error());
  if (db.changes() == 0) return fail(not_found(topic_no));
  return ok();
}

std::string clean_tab_title(std::string_view title, std::string_view fallback) {
  std::string joined;
  size_t pos = 0;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  while (pos < title.size()) {
    size_t start = pos;
    char32_t cp = utf8::next(title, pos);
    if (uni::is_space(cp)) {
      flush();
    } else {
      word.append(title.substr(start, pos - start));
    }
  }
  flush();
  if (joined.empty()) return std::string(fallback);
  return std::string(utf8::prefix(joined, 48));
}

}  // namespace tolva::topics
