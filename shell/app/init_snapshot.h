// The start snapshot behind tolva_init: the session's tab, the live preferences and what the
// page shows of personas, topics, keys, mail, Telegram, quota and autonomy. Sources that this
// program does not have yet answer fixed stand-ins of the same shape (standin_* below), so the
// page's start-up works the same. Runs on the command thread; waits for the session at most
// kSessionWait.
#pragma once

#include <nlohmann/json.hpp>

#include "app/shell_state.h"
#include "common/result.h"

namespace tolva::shell {

inline constexpr std::string_view kTurnInFlight = "ходит ответ — повторите через мгновение";

// The snapshot object (keys in alphabetical order; the mail records inside keep their own
// field order), or the error text of steps that need the session: a turn in flight, the
// session wait, opening the session.
Result<nlohmann::ordered_json> init_with_state(ShellState& state);

// The persona id of a folder: its file name when that is valid UTF-8 text, else "vela".
std::string persona_id_of(const fs::path& persona_dir);


}  // namespace tolva::shell
