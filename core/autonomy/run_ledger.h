// The run ledger `autonomy.sqlite` of a persona directory: one row per claimed or skipped slot of
// a scheduled job (`schedule_runs`, unique on job and slot, which is what makes a slot run at
// most once) and one row per companion delegation (`companion_runs`). Every operation opens its
// own connection (write-ahead journal, 5 s busy time-out); a connection is used by one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tolva::autonomy {

inline constexpr const char* kLedgerFile = "autonomy.sqlite";

// Opens (creating the directory, the file and the tables when missing); the file and its
// journal files are 0600 from their creation. The set-up runs under the advisory lock
// "autonomy.sqlite.lock", so connections opening a new ledger together all succeed.
Result<sql::Db> open_db(const std::filesystem::path& dir);

// Whether the job already has a row for this slot, whatever its status; false on any error.
bool slot_exists(sql::Db& db, std::string_view job_id, std::string_view slot_key);

// The job's finished runs ("ok" or "error") whose start time begins with `day`; 0 on any error.
uint32_t runs_today_count(sql::Db& db, std::string_view job_id, std::string_view day);

inline constexpr std::string_view kInterruptedRun = "прервано перезапуском";

// Marks the scheduled and companion runs that a stopped program left "running" as "error" with
// kInterruptedRun, finished now; their slots stay used. Failures are ignored: the rows then stay.
void mark_interrupted_runs(const std::filesystem::path& dir, const Clock& clock = system_clock());

}  // namespace tolva::autonomy
