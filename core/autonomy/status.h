// The autonomy status shown by the web view: the keep-alive switch, how many jobs are switched on,
// every job, and the newest twelve scheduled and companion runs. Built afresh from
// `autonomy.json` and the run ledger at every call; nothing is kept. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "autonomy/schedule.h"
#include "common/result.h"

namespace tolva::autonomy {

struct ScheduleRunEntry {
  int64_t id = 0;
  std::string job_id;
  std::string slot_key;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string status;
  std::string summary;
  bool delivered_tg = false;
};

struct CompanionRunEntry {
  std::string id;
  std::string from_persona;
  std::string companion_id;
  std::string a2a_task_id;
  std::optional<std::string> a2a_report_id;
  std::string task_text;
  std::string report_text;
  std::string status;
  uint64_t tokens_used = 0;
  std::string created_at;
  std::optional<std::string> finished_at;
};

struct AutonomyStatus {
  bool keep_alive_on_close = true;
  uint64_t active_count = 0;
  std::vector<ScheduleJob> schedules;
  std::vector<ScheduleRunEntry> recent_runs;
  std::vector<CompanionRunEntry> companion_runs;
};

// The configuration as `load_config` gives it and the newest twelve rows of each ledger table
// (scheduled runs by row number, companion runs by start time); a row whose stored values have
// other types than its fields is left out. Fails with the ledger's or the database's error text.
Result<AutonomyStatus> status_info(const std::filesystem::path& dir);

// The web view's forms: camelCase keys in declared order, the jobs in their file form.
nlohmann::ordered_json run_entry_json(const ScheduleRunEntry& run);
nlohmann::ordered_json companion_entry_json(const CompanionRunEntry& run);
nlohmann::ordered_json status_json(const AutonomyStatus& status);

}  // namespace tolva::autonomy
