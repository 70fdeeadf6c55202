// The window turn: one message of the user through the session to the answer, run on a thread
// of its own that tolva_say starts. It takes the session out of the slot (waiting for a turn
// still finishing), chooses the provider under the quota route, runs the session's turn with the
// callbacks of turn_callbacks.h, reports fallbacks and the model that answered, and after a
// successful answer runs the after-answer steps. Everything it has to say reaches the page as
// events; the turn-busy flag is cleared exactly once, and the session always goes back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/shell_state.h"
#include "app/turn_callbacks.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kCoreNotInitialised = "ядро не инициализировано";
inline constexpr std::string_view kAskingMemory = "спрашиваю память перед ответом…";
inline constexpr std::string_view kNoPermissionPrompts =
    "поддерживается только ACP: этот движок не запрашивает подтверждение инструментов из TOLVA";

// What tolva_say hands the turn's thread: the persona folder as it was when the message came,
// the turn text (the message in the shell contract), the emitter, and the shared state.
struct WindowTurn {
  fs::path persona_dir;
  std::string text;
  TurnEmitter emit;
  ShellState state;
};

// The body of the turn's thread.
void run_window_turn(WindowTurn turn);

}  // namespace tolva::shell
