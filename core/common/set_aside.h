// Keeping what the owner wrote: a configuration file that exists but cannot be read is moved to
// "<name>.corrupt-<UTC stamp>" beside it before a save replaces it, so its content survives for
// repair by hand. Callers hold the file's lock while they decide and move. Thread-safe.
#pragma once

#include <filesystem>

#include "common/clock.h"
#include "common/result.h"

namespace tolva {

// The aside name of `target` at `now`: "quota-policy.json" → "quota-policy.json.corrupt-20260307T101500Z".
std::filesystem::path aside_path(const std::filesystem::path& target, TimePoint now);

// Renames `target` to its aside name (with "-2", "-3", … appended when a copy of the same second
// is there already) and returns that name; the system's error text on failure.
Result<std::filesystem::path> move_aside(const std::filesystem::path& target, TimePoint now);

}  // namespace tolva
