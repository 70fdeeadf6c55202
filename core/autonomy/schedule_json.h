// The JSON forms of triggers, kinds, jobs and the configuration, as autonomy.json and the web
// view's commands carry them: strict readers over parsed trees (which keep duplicate keys and
// positions) and writers in the declared key order. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "autonomy/schedule.h"
#include "common/json_reader.h"
#include "common/result.h"

namespace tolva::autonomy {

// Readers: snake_case names and their camelCase aliases, duplicates under either name refused,
// integers range-checked, a failure anywhere failing the whole read. Positions are included
// when the tree came from text.
Result<ScheduleTrigger> read_trigger(const jsonio::Node& node);
Result<ScheduleJobKind> read_kind(const jsonio::Node& node);
Result<ScheduleJob> read_job(const jsonio::Node& node);
Result<AutonomyConfig> read_config_text(std::string_view text);

// Writers in the declared key order; every field written, absent values as null.
nlohmann::ordered_json trigger_json(const ScheduleTrigger& trigger);
nlohmann::ordered_json kind_json(const ScheduleJobKind& kind);
nlohmann::ordered_json job_json(const ScheduleJob& job);
nlohmann::ordered_json config_json(const AutonomyConfig& config);

}  // namespace tolva::autonomy
