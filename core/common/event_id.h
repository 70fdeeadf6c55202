// Ids of recorded events (journal rows, drafts) that must not repeat within the process. The
// system's secure random source gives them; when it fails, the clock's nanoseconds, the process
// id and a process-wide counter are hashed instead, so ids stay distinct without randomness and
// under a clock that stands still. Safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "common/clock.h"
#include "common/result.h"

namespace tolva {

// Where the random digits come from; random_hex_128 outside tests.
using RandomHexSource = std::function<Result<std::string>()>;

// 32 lower-case hexadecimal digits: the random source's, or the SHA-256 stand-in when it fails.
std::string unique_event_hex(const Clock& clock = system_clock(), const RandomHexSource& random = {});

}  // namespace tolva
