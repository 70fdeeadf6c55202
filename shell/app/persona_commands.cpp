// Listing and switching personas.
#include "app/persona_commands.h"

#include <system_error>

#include "app/identity_file.h"
#include "app/key_scope.h"
#include "app/model_choice.h"
#include "app/persona_list.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "session/topic_switch.h"

namespace tolva::shell {

namespace {

std::string invalid_persona_name(std::string_view id) {
  return "недопустимое имя персоны: " + uni::quoted_literal(id);
}

std::string persona_not_found(std::string_view id) { return "персона " + uni::quoted_literal(id) + " не найдена"; }

// Moves the opened session to the heap, because the slot hands sessions around by pointer.
Result<SessionPtr> open_session(const fs::path& folder) {
  TOLVA_TRY_ASSIGN(auto opened, session::Session::open(folder));
  return std::make_unique<session::Session>(std::move(opened));
}

// Name, colour, engine and model are read from the given folder; the mode comes from the shared
// state, so it carries over from one persona to the next.
nlohmann::json switch_answer(const ShellState& state, const fs::path& folder, std::string_view id) {
  const IdentitySummary identity = read_identity(folder);
  const EngineModel choice = read_engine_model(folder);
  nlohmann::json answer;
  answer["engine"] = choice.engine;
  answer["model"] = choice.model;
  answer["mode"] = state.mode->get();
  answer["name"] = identity.name;
  answer["orbColor"] = identity.orb_color;
  answer["personaId"] = std::string(id);
  answer["ready"] = true;
  return answer;
}

CommandResult list_personas_command(CommandContext& context, const CommandArgs&) {
  const fs::path active = context.state->persona_dir->get();
  return to_json(list_personas_inner(active));
}

CommandResult switch_persona_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto id, args.required<std::string>("id"));
  TOLVA_TRY_ASSIGN(auto answer, switch_persona(*context.state, id));
  // Plain json holds its keys sorted, and the ordered copy keeps that order.
  return nlohmann::ordered_json(answer);
}

}  // namespace

Result<nlohmann::json> switch_persona(ShellState& state, std::string_view id) {
  // The id becomes a path component below, so it is checked before a path is built from it.
  if (!keystore::valid_name(id)) return fail(invalid_persona_name(id));
  const fs::path old_folder = state.persona_dir->get();
  const auto root = data_root_of(old_folder);
  if (!root) return fail(std::string(kPersonaRootMissing));
  const fs::path target = *root / "personas" / std::string(id);

  std::error_code error;
  // With an error code the test answers false instead of throwing, so a folder that cannot be read
  // is also reported as not found.
  if (!fs::is_regular_file(target / "identity.yaml", error)) return fail(persona_not_found(id));
  if (state.turn_in_flight->load()) return fail(std::string(kAgentReplying));

  auto lease = take_session(state);
  if (!lease) return fail(lease.error());
  // A turn may have begun between the first check and the taking of the session, so the flag is
  // read again.
  if (state.turn_in_flight->load()) return fail(std::string(kAgentReplying));  // the lease puts it back

  // Noted before the session is closed, because the way back needs both: with tab 3 open, a failed
  // switch reopens the old folder and moves from tab 1 to 3.
  const bool had_session = lease->has_session();
  const int64_t old_topic = had_session ? lease->get()->topic_no : 1;
  lease->take().reset();
  state.provider_pool->evict_persona(old_folder);

  auto opened = open_session(target);
  if (!opened) {
    // Back to where the switch started: the old persona's session in the slot, on the tab the
    // window still shows (a session opens on the first tab), so the next message is filed there.
    if (had_session) {
      if (auto reopened = open_session(old_folder)) {
        if (old_topic != 1) (void)session::switch_topic(**reopened, old_topic);
        lease->put(std::move(*reopened));
      }
    }
    return fail(opened.error());
  }
  lease->put(std::move(*opened));
  // Set only after the new session is in the slot; the refusals above therefore leave the old
  // folder named.
  state.persona_dir->set(target);
  notify_wake(*state.telegram_wake);
  notify_wake(*state.scheduler_wake);
  // Ends the hand-out before the answer is built, which reads files and needs no session.
  lease->release();
  return switch_answer(state, target, id);
}

void bind_persona_commands(CommandTable& table) {
  table.bind({"tolva_list_personas", Runs::main, true, "", list_personas_command});
  table.bind({"tolva_switch_persona", Runs::main, true, "", switch_persona_command});
}

}  // namespace tolva::shell
