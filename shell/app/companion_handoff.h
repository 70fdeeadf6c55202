// The hand-off of the companion tasks a window turn's answer names: the first two run one after
// the other on a background thread of their own, each announced as "companion_run" when it
// succeeds, then "autonomy" and "quota" once after both. The turn does not wait for them. When
// no thread can be had, the requests are dropped with a warning line.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "app/background_threads.h"
#include "app/turn_callbacks.h"

namespace tolva::shell {

inline constexpr size_t kCompanionTasksPerAnswer = 2;

// Starts the runs for the answer of a turn of the persona in `persona_dir`; nothing when the
// answer names no companion task. A stop request on `quit` (the program quitting) ends them.
void hand_off_companion_tasks(const std::filesystem::path& persona_dir, std::string_view answer,
                              const TurnEmitter& emit, BackgroundThreads& threads, std::stop_token quit);

}  // namespace tolva::shell
