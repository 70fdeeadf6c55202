// The persona commands of the page: tolva_list_personas and tolva_switch_persona. A switch
// refuses while a reply is produced, holds the session hand-out (turn_guard.h) while it closes
// the old persona's session and opens the new one, and only then names the new folder in
// ShellState; when the new session cannot be opened the old persona's session is reopened, so
// the slot is never left empty by a failed switch. Handlers run on the command thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/shell_state.h"
#include "common/result.h"

namespace tolva::shell {

inline constexpr std::string_view kPersonaRootMissing = "корень личностей не найден";
inline constexpr std::string_view kAgentReplying = "идёт ответ агента — дождитесь завершения";

// The answer {engine, model, mode, name, orbColor, personaId, ready}, or the refusal.
Result<nlohmann::json> switch_persona(ShellState& state, std::string_view id);

// Binds tolva_list_personas and tolva_switch_persona.
void bind_persona_commands(CommandTable& table);

}  // namespace tolva::shell
