// The hand-off of the companion tasks a window turn's answer names: the first two run one after
// the other on a background thread of their own, each announced as "companion_run" when it
// succeeds, then "autonomy" and "quota" once after both. The turn does not wait for them. When
// no thread can be had, the requests are dropped with a warning line. The runs may take minutes:
// once the window has switched to another persona they finish unannounced, as the window would
// show this persona's runs and status as the other's.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "app/background_threads.h"
#include "app/shell_state.h"
#include "app/turn_callbacks.h"

namespace tolva::shell {

inline constexpr size_t kCompanionTasksPerAnswer = 2;

// Starts the runs for the answer of a turn of the persona in `persona_dir`; nothing when the
// answer names no companion task. A stop request on `quit` (the program quitting) ends them.
// `active_folder` is the window's persona folder, read each time a run is to be announced.
void hand_off_companion_tasks(const std::filesystem::path& persona_dir, std::string_view answer,
                              const TurnEmitter& emit, BackgroundThreads& threads, std::stop_token quit,
                              std::shared_ptr<const Guarded<std::filesystem::path>> active_folder);

}  // namespace tolva::shell
