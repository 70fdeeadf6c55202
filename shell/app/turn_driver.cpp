#include "app/turn_driver.h"

#include <chrono>
#include <stop_token>
#include <utility>

#include "app/after_answer.h"
#include "app/key_scope.h"
#include "app/session_return.h"
#include "app/turn_model.h"
#include "engines/warm_providers.h"
#include "providers/echo_model.h"
#include "providers/model_catalogue.h"
#include "session/turn.h"

namespace tolva::shell {

using nlohmann::ordered_json;

namespace {

void emit_error(const TurnEmitter& emit, std::string_view text) {
  (*emit)(ordered_json{{"t", "error"}, {"text", std::string(text)}});
}

void emit_notice(const TurnEmitter& emit, std::string_view text) {
  (*emit)(ordered_json{{"t", "notice"}, {"text", std::string(text)}});
}

std::string request_id() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "req-" + std::to_string(ms);
}

// The provider of the turn, with what the driver reports about it afterwards.
struct ChosenProvider {
  providers::ProviderPtr provider;
  std::optional<std::string> label;
  engines::SharedReport report;
  bool quota_rerouted = false;
};

ChosenProvider choose_provider(const WindowTurn& turn, const std::optional<fs::path>& root,
                               const std::string& persona_id) {
  ChosenProvider chosen;
  if (!root) {
    chosen.provider = std::make_unique<providers::EchoModel>();
    return chosen;
  }
  const RoutedModel routed = route_turn_model(*root, turn.persona_dir, persona_id);
  if (routed.notice) emit_notice(turn.emit, *routed.notice);
  chosen.quota_rerouted = routed.rerouted;
  engines::ResilientChoice choice =
      engines::resilient_provider_for(turn.state.provider_pool, *root, turn.persona_dir, persona_id,
                                      routed.spec ? std::optional<std::string_view>(*routed.spec) : std::nullopt);
  chosen.label = choice.primary;
  chosen.report = choice.provider->report_slot();
  chosen.provider = std::move(choice.provider);
  return chosen;
}

// Only a turn with a provider label has someone who carries out actions; the echo model runs no
// tools, so its turn has no tracker.
std::shared_ptr<LockedTracker> open_tracker(session::Session& session, const std::optional<std::string>& label) {
  if (!label) return nullptr;
  auto tracker = actions::ActionActivityTracker::open(session.root, session.session_id, request_id(),
                                                      actions::ActionExecutor::from_provider_id(*label));
  if (!tracker) return nullptr;
  return std::make_shared<LockedTracker>(std::move(*tracker));
}

// Tells the page when the answer came from a fallback; the label then names the provider that
// answered.
void report_fallback(const TurnEmitter& emit, const engines::SharedReport& report, std::optional<std::string>& label) {
  if (!report) return;
  std::optional<engines::FallbackReport> outcome = report->get();
  if (!outcome || !outcome->fell_back) return;
  label = outcome->used;
  (*emit)(ordered_json{{"t", "fallback"}, {"from", outcome->primary}, {"to", outcome->used},
                       {"memoryOnly", outcome->memory_only}});
  emit_notice(emit, outcome->memory_only
                        ? "Облачные нейросети сейчас не ответили — перешла строго в режим локальной памяти (без выдумок)."
                        : "Основная нейросеть не ответила — перешла на запасную (" + outcome->used + ").");
}

void report_model_check(const TurnEmitter& emit, const std::optional<std::string>& label,
                        const std::optional<std::string>& observed) {
  if (!observed) return;
  const std::optional<std::string_view> expected = label ? std::optional<std::string_view>(*label) : std::nullopt;
  (*emit)(ordered_json{{"t", "model_check"},
                       {"expected", label ? ordered_json(*label) : ordered_json(nullptr)},
                       {"actual", *observed},
                       {"mismatch", !providers::models_match(expected, *observed)}});
}

void finish_tracker(session::Session& session, const std::shared_ptr<LockedTracker>& tracker) {
  if (!tracker) return;
  std::lock_guard lock(tracker->mutex);
  (void)tracker->tracker.finish_and_deliver(session.engine());
}

// Runs from taking the session to the end of the after-answer steps. Returns with the
// turn-busy flag cleared when the answer succeeded; a failure comes back unreported, so the
// caller can let go of the session and the flag before the page hears of it.
Status run_with_session(WindowTurn& turn, session::Session& session) {
  const std::optional<fs::path> root = data_root_of(turn.persona_dir);
  const std::string persona_id = folder_name_text(turn.persona_dir).value_or("");
  ChosenProvider chosen = choose_provider(turn, root, persona_id);
  const providers::ModelProvider& provider = *chosen.provider;

  std::shared_ptr<LockedTracker> tracker = open_tracker(session, chosen.label);
  provider.set_activity_sink(make_activity_sink(turn.emit, tracker));
  if (!provider.supports_permission_prompts() && !provider.is_echo()) {
    (*turn.emit)(ordered_json{{"t", "notice"}, {"techOnly", true}, {"text", std::string(kNoPermissionPrompts)}});
  }
  // A Claude agent's hook is asked on a thread of the permission bridge, which may still wait for
  // the user after the agent has gone and the hook has been refused: the turn's end withdraws it.
  std::stop_source turn_over;
  provider.set_permission_handler(
      make_permission_handler(turn.emit, turn.state.pending_permissions, kPermissionTimeout, turn_over.get_token()));

  std::set<std::string> drafts_before = pending_draft_ids(turn.persona_dir);
  std::set<std::string> office_before = pending_office_ids(turn.persona_dir);

  auto outcome = session::turn_generate_stream(session, provider, turn.text, make_answer_stream(turn.emit));
  const std::optional<std::string> observed = provider.observed_model();
  const bool from_memory_only = answered_from_local_memory(provider, chosen.report);
  provider.set_activity_sink(nullptr);
  provider.set_permission_handler(nullptr);
  turn_over.request_stop();
  chosen.provider.reset();

  report_fallback(turn.emit, chosen.report, chosen.label);
  report_model_check(turn.emit, chosen.label, observed);

  if (!outcome) {
    finish_tracker(session, tracker);
    return fail(outcome.error());
  }
  end_window_turn(turn.state);
  run_after_answer_steps(session,
                         AnsweredTurn{turn.persona_dir, turn.text, std::move(outcome->turn.reply), outcome->turn.hits,
                                      std::move(outcome->pending), std::move(drafts_before),
                                      std::move(office_before), chosen.label, chosen.quota_rerouted,
                                      std::move(tracker), turn.state.companion_threads,
                                      turn.state.provider_pool->quit_token(), turn.state.persona_dir,
                                      from_memory_only},
                         turn.emit);
  return ok();
}

}  // namespace

void run_window_turn(WindowTurn turn) {
  (*turn.emit)(ordered_json{{"t", "thinking"}});
  (*turn.emit)(ordered_json{{"t", "thought"}, {"text", std::string(kAskingMemory)}});

  // The "error" event ends a failed turn for the page, which may send the next message at once:
  // by then the session is back in its slot and the busy flag is clear.
  Status ran = ok();
  auto lease = take_session(turn.state);
  if (!lease) {
    ran = fail(lease.error());
  } else if (!lease->has_session()) {
    lease->release();
    ran = fail(std::string(kCoreNotInitialised));
  } else {
    SessionReturnGuard guard(std::move(*lease), turn.persona_dir, turn.state.persona_dir);
    ran = run_with_session(turn, guard.session());
  }
  if (ran) return;
  end_window_turn(turn.state);
  emit_error(turn.emit, ran.error());
}

}  // namespace tolva::shell
