// Opening the run ledger and the two look-ups the scheduler makes before it claims a slot.
#include "autonomy/run_ledger.h"

#include <limits>
#include <string>

#include "common/sqlite_store.h"
#include "common/time_format.h"

namespace tolva::autonomy {

namespace {

constexpr std::string_view kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA busy_timeout=5000;"
    "CREATE TABLE IF NOT EXISTS schedule_runs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " job_id TEXT NOT NULL,"
    " slot_key TEXT NOT NULL,"
    " started_at TEXT NOT NULL,"
    " finished_at TEXT,"
    " status TEXT NOT NULL,"
    " summary TEXT NOT NULL DEFAULT '',"
    " delivered_tg INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(job_id, slot_key));"
    "CREATE INDEX IF NOT EXISTS idx_sched_runs_job ON schedule_runs(job_id, started_at);"
    "CREATE TABLE IF NOT EXISTS companion_runs ("
    " id TEXT PRIMARY KEY,"
    " from_persona TEXT NOT NULL,"
    " companion_id TEXT NOT NULL,"
    " a2a_task_id TEXT NOT NULL,"
    " a2a_report_id TEXT,"
    " task_text TEXT NOT NULL,"
    " report_text TEXT NOT NULL DEFAULT '',"
    " status TEXT NOT NULL,"
    " tokens_used INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL,"
    " finished_at TEXT);";

}  // namespace

Result<sql::Db> open_db(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kLedgerFile;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  auto db = sql::open_private_store(path, kSchema);
  if (!db) {
    if (db.error().stage == sql::StoreOpenFailure::Stage::schema) return fail("схема autonomy.sqlite: " + db.error().text);
    return fail("открытие " + path.string() + ": " + db.error().text);
  }
  return std::move(*db);
}

bool slot_exists(sql::Db& db, std::string_view job_id, std::string_view slot_key) {
  auto stmt = db.prepare("SELECT 1 FROM schedule_runs WHERE job_id = ?1 AND slot_key = ?2 LIMIT 1");
  if (!stmt) return false;
  stmt->bind_all(job_id, slot_key);
  auto row = stmt->step();
  return row && *row;
}

uint32_t runs_today_count(sql::Db& db, std::string_view job_id, std::string_view day) {
  auto stmt = db.prepare(
      "SELECT COUNT(*) FROM schedule_runs WHERE job_id = ?1 AND started_at LIKE ?2 AND status IN ('ok', 'error')");
  if (!stmt) return 0;
  std::string pattern(day);
  pattern += '%';
  stmt->bind_all(job_id, pattern);
  auto row = stmt->step();
  if (!row || !*row) return 0;
  const int64_t count = stmt->int64(0);
  if (count < 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(count, std::numeric_limits<uint32_t>::max()));
}

void mark_interrupted_runs(const std::filesystem::path& dir, const Clock& clock) {
  auto db = open_db(dir);
  if (!db) return;
  const std::string now = rfc3339_utc_exact(clock.now());
  if (auto runs = db->prepare(
          "UPDATE schedule_runs SET status = 'error', finished_at = ?1, summary = ?2 WHERE status = 'running'")) {
    (void)runs->bind_all(now, kInterruptedRun).run();
  }
  if (auto runs = db->prepare(
          "UPDATE companion_runs SET status = 'error', finished_at = ?1, report_text = ?2 WHERE status = 'running'")) {
    (void)runs->bind_all(now, kInterruptedRun).run();
  }
}

}  // namespace tolva::autonomy
