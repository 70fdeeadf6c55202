// tolva_say: the one place that starts a window turn. It records the answer-style switches that
// came with the message, admits at most one turn at a time through the turn-busy flag, wraps the
// message in the shell contract and starts the turn on a thread of its own (the state's turn
// threads, which the program's exit waits for); the turn's progress and answer reach the page
// only as events. Called on the thread that delivers commands; returns as soon as the turn's
// thread runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/shell_state.h"
#include "app/turn_callbacks.h"

namespace tolva::shell {

inline constexpr std::string_view kTurnAlreadyRunning = "ходит ещё прошлый вопрос — дождитесь ответа";

// Starts the turn of `text` with the given emitter; the busy text when a turn is running (the
// switches have taken effect even then). Once the exit has begun waiting for the turns, or when
// the system refuses the thread, no turn starts and the flag stays free.
Status say_with_emitter(const ShellState& state, std::string text, std::optional<bool> brief, std::optional<bool> tts,
                        TurnEmitter emit);

// The emitter that sends events to the page through the window shell, which outlives every turn.
TurnEmitter window_emitter(WindowShell& window);

// Binds tolva_say (text, brief?, tts?).
void bind_say_command(CommandTable& table);

}  // namespace tolva::shell
