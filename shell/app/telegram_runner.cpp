// One Telegram turn on the window's session.
#include "app/telegram_runner.h"

#include <optional>
#include <thread>

#include "app/after_answer.h"
#include "app/session_return.h"
#include "app/shell_contract.h"
#include "app/turn_model.h"
#include "engines/warm_providers.h"
#include "session/turn.h"

namespace tolva::shell {

namespace {

// Holds the turn-busy flag from a successful claim to the end of the turn.
class BusyClaim {
 public:
  explicit BusyClaim(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  ~BusyClaim() { flag_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Waits in steps for a window turn to end and claims the flag.
bool claim_turn_flag(const ShellState& state, const RunnerSettings& settings) {
  const auto deadline = std::chrono::steady_clock::now() + settings.busy_wait;
  for (;;) {
    bool idle = false;
    if (state.turn_in_flight->compare_exchange_strong(idle, true)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(settings.busy_step);
  }
}

Result<SessionPtr> open_session(const std::filesystem::path& folder) {
  TOLVA_TRY_ASSIGN(session::Session opened, session::Session::open(folder));
  return std::make_unique<session::Session>(std::move(opened));
}

// The session of the turn: the slot's, a fresh one when the slot was empty, or one opened aside
// when another holder kept the slot's past the wait.
Result<SessionLease> lease_session(const ShellState& state, const telegram::BridgePersona& persona,
                                   const RunnerSettings& settings) {
  auto lease = take_session_wait_inner(state.session, state.session_busy, settings.session_wait);
  if (!lease) {
    TOLVA_TRY_ASSIGN(SessionPtr own, open_session(persona.folder));
    return SessionLease::opened_aside(state.session, state.session_busy, std::move(own));
  }
  if (!lease->has_session()) {
    TOLVA_TRY_ASSIGN(SessionPtr fresh, open_session(persona.folder));
    lease->put(std::move(fresh));
  } else if (lease->get()->root != persona.folder) {
    // The window switched persona after this message came: its session goes back untouched.
    return fail(std::string(kPersonaChanged));
  }
  return std::move(*lease);
}

providers::PermissionHandler refuse_every_prompt() {
  return std::make_shared<const std::function<bool(const providers::PermissionPrompt&)>>(
      [](const providers::PermissionPrompt&) { return false; });
}

Result<telegram::TurnAnswer> run_on_session(const ShellState& state, const TurnEmitter& emit,
                                            const telegram::BridgePersona& persona, std::string_view text,
                                            session::Session& session) {
  const RoutedModel routed = route_turn_model(persona.root, persona.folder, persona.id);
  engines::ResilientChoice choice =
      engines::resilient_provider_for(state.provider_pool, persona.root, persona.folder, persona.id,
                                      routed.spec ? std::optional<std::string_view>(*routed.spec) : std::nullopt);
  const providers::ModelProvider& provider = *choice.provider;
  provider.set_permission_handler(refuse_every_prompt());
  const std::set<std::string> drafts_before = pending_draft_ids(persona.folder);
  const std::string prompt = format_shell_contract_prompt("chat", false, true, text);

  auto outcome = session::turn(session, provider, prompt);
  provider.set_permission_handler(nullptr);
  TOLVA_TRY(outcome);

  std::string answer = std::move(outcome->turn.reply);
  (void)session::commit_pending_ingest(session, std::move(outcome->pending));
  record_usage(persona.folder, "telegram", choice.primary, prompt, answer, routed.rerouted, emit);
  std::vector<mail::MailDraft> drafts = create_and_announce_drafts(persona.folder, answer, drafts_before, emit);
  refresh_topics(session, emit);
  return telegram::TurnAnswer{std::move(answer), std::move(drafts)};
}

}  // namespace

Result<telegram::TurnAnswer> run_telegram_turn(const ShellState& state, const TurnEmitter& emit,
                                               const telegram::BridgePersona& persona, std::string_view text,
                                               const RunnerSettings& settings) {
  if (!claim_turn_flag(state, settings)) return fail(std::string(kAssistantBusy));
  const BusyClaim busy(state.turn_in_flight);
  TOLVA_TRY_ASSIGN(SessionLease lease, lease_session(state, persona, settings));
  SessionReturnGuard guard(std::move(lease), persona.folder, state.persona_dir);
  return run_on_session(state, emit, persona, text, guard.session());
}

}  // namespace tolva::shell
