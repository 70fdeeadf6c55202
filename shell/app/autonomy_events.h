// The page's events about autonomous work, all on "tolva-event": the autonomy status, the quota
// snapshot, one scheduled run, one companion run. Their payloads are trees whose keys come out in
// alphabetical order, the status records inside them included. Pure builders, plus the events a
// scheduler pass sends after a tick; safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "autonomy/schedule_tick.h"
#include "autonomy/status.h"
#include "common/clock.h"
#include "quota/quota.h"

namespace tolva::shell {

nlohmann::ordered_json autonomy_event(const autonomy::AutonomyStatus& status);
nlohmann::ordered_json quota_event(const quota::QuotaSnapshot& snapshot);
// "deliveredTg", "status", "summary", "t", "title": the job id stays out.
nlohmann::ordered_json run_event(const autonomy::ExecutedScheduleNotice& notice);
nlohmann::ordered_json companion_run_event(const autonomy::CompanionRunEntry& run);

// After a tick that ran or skipped jobs: "autonomy" and "quota" when they can be built, then one
// "autonomy_run" per notice in the tick's order.
void emit_run_events(const std::filesystem::path& dir, const std::vector<autonomy::ExecutedScheduleNotice>& notices,
                     const std::function<void(const nlohmann::ordered_json&)>& emit,
                     const Clock& clock = system_clock());

// After companion runs: "autonomy" and "quota", each when it can be built.
void emit_status_events(const std::filesystem::path& dir, const std::function<void(const nlohmann::ordered_json&)>& emit,
                        const Clock& clock = system_clock());

}  // namespace tolva::shell
