// One Telegram turn on the window's session.
#include "app/telegram_runner.h"

#include <optional>

#include "app/after_answer.h"
#include "app/background_turn.h"
#include "app/session_return.h"
#include "app/shell_contract.h"
#include "app/turn_model.h"
#include "engines/warm_providers.h"
#include "session/turn.h"

namespace tolva::shell {

namespace {

Result<telegram::TurnAnswer> run_on_session(const ShellState& state, const TurnEmitter& emit,
                                            const telegram::BridgePersona& persona, std::string_view text,
                                            const std::stop_token& stop, session::Session& session) {
  const RoutedModel routed = route_turn_model(persona.root, persona.folder, persona.id);
  engines::EngineOptions options;
  options.limits.stop = stop;
  engines::ResilientChoice choice =
      engines::resilient_provider_for(state.provider_pool, persona.root, persona.folder, persona.id,
                                      routed.spec ? std::optional<std::string_view>(*routed.spec) : std::nullopt,
                                      options);
  const providers::ModelProvider& provider = *choice.provider;
  provider.set_permission_handler(providers::deny_all_permissions());
  const std::set<std::string> drafts_before = pending_draft_ids(persona.folder);
  const std::string prompt = format_shell_contract_prompt("chat", false, true, text);

  auto outcome = session::turn(session, provider, prompt);
  provider.set_permission_handler(nullptr);
  TOLVA_TRY(outcome);
  // An answer read out of local memory quotes earlier answers; their tags ask for nothing now.
  const bool from_memory_only = answered_from_local_memory(provider, choice.provider->report_slot());

  std::string answer = std::move(outcome->turn.reply);
  (void)session::commit_pending_ingest(session, std::move(outcome->pending));
  record_usage(persona.folder, "telegram", choice.primary, prompt, answer, routed.rerouted, emit);
  const std::string_view requests = from_memory_only ? std::string_view() : std::string_view(answer);
  std::vector<mail::MailDraft> drafts = create_and_announce_drafts(persona.folder, requests, drafts_before, emit);
  refresh_topics(session, emit);
  return telegram::TurnAnswer{std::move(answer), std::move(drafts), from_memory_only};
}

}  // namespace

Result<telegram::TurnAnswer> run_telegram_turn(const ShellState& state, const TurnEmitter& emit,
                                               const telegram::BridgePersona& persona, std::string_view text,
                                               const RunnerSettings& settings) {
  TurnBusyFlag busy(state.turn_in_flight);
  // Once the program quits no turn begins: the session borrowed for it would open the memory
  // again beside the exit's seal. The batch leaves such a message for the next start.
  if (!busy.take(settings.busy_wait, settings.busy_step, settings.stop) || settings.stop.stop_requested()) {
    return fail(std::string(settings.stop.stop_requested() ? kTelegramQuitting : kAssistantBusy));
  }
  auto borrowed =
      borrow_shared_session(state, persona.folder, settings.session_wait, kTelegramPersonaChanged, settings.stop);
  if (settings.stop.stop_requested()) return fail(std::string(kTelegramQuitting));
  TOLVA_TRY_ASSIGN(SessionLease lease, std::move(borrowed));
  SessionReturnGuard guard(std::move(lease), persona.folder, state.persona_dir);
  return run_on_session(state, emit, persona, text, settings.stop, guard.session());
}

}  // namespace tolva::shell
