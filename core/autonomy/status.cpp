// Assembling the autonomy status. Each query also asks SQLite for the stored type of every
// column, so that a row holding a value of another type than its field (SQLite allows a text in
// an INTEGER column) is left out of its list instead of being shown as a made-up number; a row
// whose text is not UTF-8 is left out too, as no JSON could carry it. A read error ends that list
// with the rows read so far.
#include "autonomy/status.h"

#include <algorithm>
#include <string_view>

#include "autonomy/config_store.h"
#include "autonomy/run_ledger.h"
#include "common/json_record.h"
#include "common/unicode.h"
#include "autonomy/schedule_json.h"

namespace tolva::autonomy {

namespace {

// 'i' integer, 't' text, 'o' text or null; one letter per column. A text must be UTF-8.
bool values_fit(sql::Statement& stmt, int first_type_column, std::string_view expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string stored = stmt.text(first_type_column + static_cast<int>(i));
    switch (expected[i]) {
      case 'i':
        if (stored != "integer") return false;
        break;
      case 't':
        if (stored != "text") return false;
        break;
      default:
        if (stored != "text" && stored != "null") return false;
    }
    if (stored == "text" && !utf8::is_valid(stmt.text(static_cast<int>(i)))) return false;
  }
  return true;
}

// The rows of a query that selects its values and then the typeof() of each, one type letter per
// value in `types`; rows whose stored types differ are skipped, the others made into entries.
template <class Entry, class MakeEntry>
Result<std::vector<Entry>> typed_rows(sql::Db& db, std::string_view sql, std::string_view types,
                                      MakeEntry make_entry) {
  TOLVA_TRY_ASSIGN(auto stmt, db.prepare(sql));
  std::vector<Entry> out;
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) break;
    if (!values_fit(stmt, static_cast<int>(types.size()), types)) continue;
    out.push_back(make_entry(stmt));
  }
  return out;
}

Result<std::vector<ScheduleRunEntry>> recent_runs(sql::Db& db) {
  return typed_rows<ScheduleRunEntry>(
      db,
      "SELECT id, job_id, slot_key, started_at, finished_at, status, summary, delivered_tg,"
      " typeof(id), typeof(job_id), typeof(slot_key), typeof(started_at), typeof(finished_at),"
      " typeof(status), typeof(summary), typeof(delivered_tg)"
      " FROM schedule_runs ORDER BY id DESC LIMIT 12",
      "itttotti", [](const sql::Statement& row) {
        return ScheduleRunEntry{row.int64(0), row.text(1), row.text(2), row.text(3),
                                row.optional_text(4), row.text(5), row.text(6), row.int64(7) != 0};
      });
}

Result<std::vector<CompanionRunEntry>> companion_runs(sql::Db& db) {
  return typed_rows<CompanionRunEntry>(
      db,
      "SELECT id, from_persona, companion_id, a2a_task_id, a2a_report_id, task_text, report_text, status,"
      " tokens_used, created_at, finished_at,"
      " typeof(id), typeof(from_persona), typeof(companion_id), typeof(a2a_task_id), typeof(a2a_report_id),"
      " typeof(task_text), typeof(report_text), typeof(status), typeof(tokens_used), typeof(created_at),"
      " typeof(finished_at)"
      " FROM companion_runs ORDER BY created_at DESC LIMIT 12",
      "ttttotttito", [](const sql::Statement& row) {
        return CompanionRunEntry{row.text(0), row.text(1), row.text(2), row.text(3),
                                 row.optional_text(4), row.text(5), row.text(6), row.text(7),
                                 static_cast<uint64_t>(std::max<int64_t>(row.int64(8), 0)), row.text(9),
                                 row.optional_text(10)};
      });
}

}  // namespace

Result<AutonomyStatus> status_info(const std::filesystem::path& dir) {
  AutonomyConfig config = load_config(dir);
  TOLVA_TRY_ASSIGN(auto db, open_db(dir));
  TOLVA_TRY_ASSIGN(auto runs, recent_runs(db));
  TOLVA_TRY_ASSIGN(auto companions, companion_runs(db));
  AutonomyStatus status;
  status.keep_alive_on_close = config.keep_alive_on_close;
  status.active_count = static_cast<uint64_t>(
      std::count_if(config.schedules.begin(), config.schedules.end(), [](const ScheduleJob& j) { return j.enabled; }));
  status.schedules = std::move(config.schedules);
  status.recent_runs = std::move(runs);
  status.companion_runs = std::move(companions);
  return status;
}

namespace {

const jsonio::Record<ScheduleRunEntry>& run_entry_record() {
  static const auto record = jsonio::Record<ScheduleRunEntry>("ScheduleRunEntry")
                                 .required("id", &ScheduleRunEntry::id)
                                 .required("jobId", &ScheduleRunEntry::job_id)
                                 .required("slotKey", &ScheduleRunEntry::slot_key)
                                 .required("startedAt", &ScheduleRunEntry::started_at)
                                 .required("finishedAt", &ScheduleRunEntry::finished_at)
                                 .required("status", &ScheduleRunEntry::status)
                                 .required("summary", &ScheduleRunEntry::summary)
                                 .required("deliveredTg", &ScheduleRunEntry::delivered_tg);
  return record;
}

const jsonio::Record<CompanionRunEntry>& companion_entry_record() {
  static const auto record = jsonio::Record<CompanionRunEntry>("CompanionRunEntry")
                                 .required("id", &CompanionRunEntry::id)
                                 .required("fromPersona", &CompanionRunEntry::from_persona)
                                 .required("companionId", &CompanionRunEntry::companion_id)
                                 .required("a2aTaskId", &CompanionRunEntry::a2a_task_id)
                                 .required("a2aReportId", &CompanionRunEntry::a2a_report_id)
                                 .required("taskText", &CompanionRunEntry::task_text)
                                 .required("reportText", &CompanionRunEntry::report_text)
                                 .required("status", &CompanionRunEntry::status)
                                 .required("tokensUsed", &CompanionRunEntry::tokens_used)
                                 .required("createdAt", &CompanionRunEntry::created_at)
                                 .required("finishedAt", &CompanionRunEntry::finished_at);
  return record;
}

}  // namespace

nlohmann::ordered_json run_entry_json(const ScheduleRunEntry& run) { return run_entry_record().write(run); }

nlohmann::ordered_json companion_entry_json(const CompanionRunEntry& run) { return companion_entry_record().write(run); }

nlohmann::ordered_json status_json(const AutonomyStatus& status) {
  static const auto record =
      jsonio::Record<AutonomyStatus>("AutonomyStatus")
          .required("keepAliveOnClose", &AutonomyStatus::keep_alive_on_close)
          .required("activeCount", &AutonomyStatus::active_count)
          .written("schedules",
                   [](const AutonomyStatus& s) {
                     nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
                     for (const ScheduleJob& job : s.schedules) jobs.push_back(job_json(job));
                     return jobs;
                   })
          .required("recentRuns", &AutonomyStatus::recent_runs, run_entry_record())
          .required("companionRuns", &AutonomyStatus::companion_runs, companion_entry_record());
  return record.write(status);
}

}  // namespace tolva::autonomy
