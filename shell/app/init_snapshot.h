// The start snapshot behind tolva_init: the session's tab, the live preferences and what the
// page shows of personas, topics, keys, mail, Telegram, quota and autonomy. Runs on the command
// thread. While the window's own turn streams its answer it refuses at once. Otherwise it
// opens the session when nobody has one and waits for it at most kSessionWait, except while a
// turn beside the window runs (a Telegram message's or a scheduled job's): that turn holds the
// session, or is about to, for as long as its model answers, and the page is not left without
// its first state meanwhile, so the snapshot then only peeks at the session's tab.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell_state.h"
#include "common/result.h"

namespace tolva::shell {

inline constexpr std::string_view kTurnInFlight = "ходит ответ — повторите через мгновение";

// The snapshot object (keys in alphabetical order; the mail records inside keep their own
// field order), or the error text of the steps that need the session: the window's turn in
// flight, the session wait, opening the session.
Result<nlohmann::ordered_json> init_with_state(ShellState& state);


}  // namespace tolva::shell
