// The turn runner of the Telegram bridge: one message through the conversation session the
// window uses, under the same turn-busy flag, quota route, warm providers and prompt builder,
// asking for a silent, brief answer and refusing every permission prompt at once. It waits for a
// window turn at most 20 s and for the session at most 15 s (neither once the program quits: it
// begins no turn and opens no session then); past that it runs on a session of its own, which
// afterwards joins the slot only when the slot is empty and nobody holds it. It tells the window
// of usage, new drafts and topics through the emitter. Runs on the bridge loop's thread; shares
// only what ShellState shares.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "app/shell_state.h"
#include "app/turn_callbacks.h"
#include "common/result.h"
#include "telegram/bridge_persona.h"
#include "telegram/update_batch.h"

namespace tolva::shell {

inline constexpr std::string_view kAssistantBusy = "помощница сейчас занята другим диалогом — повторите через минуту";
inline constexpr std::string_view kTelegramPersonaChanged = "персона сменилась — повторите сообщение";
inline constexpr std::string_view kTelegramQuitting = "программа завершает работу — сообщение ждёт следующего запуска";

struct RunnerSettings {
  std::chrono::milliseconds busy_wait{20'000};  // for a window turn to end
  std::chrono::milliseconds busy_step{100};
  std::chrono::nanoseconds session_wait = kSessionWait;  // for the session to come back
  // The turn's engines end when it is asked (the bridge loop's stop); unset, at the pool's quit.
  std::stop_token stop;
};

// The answer and the drafts the turn added, or the error text of the busy wait, of opening a
// session or of the turn.
Result<telegram::TurnAnswer> run_telegram_turn(const ShellState& state, const TurnEmitter& emit,
                                               const telegram::BridgePersona& persona, std::string_view text,
                                               const RunnerSettings& settings = {});

}  // namespace tolva::shell
