// The autonomy configuration file `autonomy.json` of a persona directory: the keep-alive switch
// and the scheduled jobs. Nothing is held in memory between calls. Every change is one cycle of
// reading, changing and writing under the advisory lock "autonomy.json.lock", so the schedule
// edits, the scheduler's run fields and the keep-alive switch never undo one another, also across
// processes. A file that exists but cannot be parsed is moved aside to
// "autonomy.json.corrupt-<UTC time>" before a save replaces it. Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>

#include "autonomy/schedule.h"
#include "common/result.h"

namespace tolva::autonomy {

namespace fs = std::filesystem;

inline constexpr const char* kConfigFile = "autonomy.json";

// The stored configuration with every job normalised; the default (keep alive, no jobs) when the
// file is missing, unreadable, not UTF-8 or not valid. Never fails.
AutonomyConfig load_config(const fs::path& dir);

// Gives ids to jobs without one, normalises every job and writes the whole file (0600); returns
// the configuration as written.
Result<AutonomyConfig> save_config(const fs::path& dir, AutonomyConfig config);

// One locked cycle: load, let `change` edit the configuration (an error ends the cycle and
// nothing is written), save. Returns the configuration as written.
Result<AutonomyConfig> update_config(const fs::path& dir, const std::function<Status(AutonomyConfig&)>& change);

// The configuration text exactly as the file holds it (two-space indent, no final line break).
std::string config_text(const AutonomyConfig& config);

}  // namespace tolva::autonomy
