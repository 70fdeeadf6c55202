// One scheduled run: the busy flag, the session, the model, the turn and its records.
#include "app/schedule_executor.h"

#include "app/background_turn.h"
#include "app/model_choice.h"
#include "autonomy/companion.h"
#include "engines/warm_providers.h"
#include "quota/quota.h"
#include "quota/routing.h"
#include "session/pending_ingest.h"
#include "session/turn.h"

namespace tolva::shell {

namespace {

// The tick's route, except that "memory" is asked about once more with the persona's own model:
// the tick names no model, and the persona's may still be allowed.
std::string model_for(const fs::path& root, const fs::path& dir, std::string_view persona, const std::string& route,
                      const Clock& clock) {
  if (route != "memory") return route;
  const std::optional<std::string> own = resolve_default_model_spec(root, persona);
  if (!own) return route;
  auto decision = quota::evaluate_quota_route(root, dir, persona, std::string_view(*own), true, clock);
  if (!decision) return route;
  // Both a normal and a cooldown route name a model to run; with another kind of route, or a
  // failed evaluation, the run stays on "memory".
  if (const auto* normal = std::get_if<quota::RouteNormal>(&decision->route)) return normal->model_spec;
  if (const auto* cooldown = std::get_if<quota::RouteCooldown>(&decision->route)) return cooldown->model_spec;
  return route;
}

Result<std::string> delegate(const fs::path& root, const fs::path& dir, std::string_view persona,
                             const autonomy::CompanionTask& task, std::stop_token quit, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const autonomy::CompanionRunEntry run,
                   autonomy::delegate_to_companion(root, dir, persona,
                                                   {task.companion_id, task.prompt, false, false, std::move(quit)},
                                                   clock));
  // Of the whole run entry only the report text goes back, as the job's result.
  return run.report_text;
}

}  // namespace

// A companion job is delegated at once. A prompt job takes the busy flag, then the session, then
// picks the model, runs the turn and records it; its reply is the result.
Result<std::string> execute_schedule_prompt_with_session(const fs::path& root, const fs::path& dir,
                                                         std::string_view persona, const autonomy::ScheduleJob& job,
                                                         const std::string& prompt, const std::string& route,
                                                         const ShellState& state, const ExecutorLimits& limits,
                                                         const Clock& clock) {
  // This branch comes before the busy flag and the session are taken, so a companion job does not
  // wait for the main dialogue.
  if (const auto* task = std::get_if<autonomy::CompanionTask>(&job.kind)) {
    return delegate(root, dir, persona, *task, engines::turn_stop(state.provider_pool, limits.stop), clock);
  }

  // Once the program quits, a run not yet begun is put off (the tick keeps its slot free) rather
  // than waiting out the main dialogue or opening the memory that the quit closes.
  TurnBusyFlag busy(state.turn_in_flight);
  // The stop is looked at even when the flag was won, since it may have been asked during the
  // wait.
  if (!busy.take(limits.busy_wait, limits.busy_poll, limits.stop) || limits.stop.stop_requested()) {
    return fail(std::string(kMainDialogueBusy));
  }
  auto borrowed = borrow_shared_session(state, dir, limits.session_wait, kPersonaChanged, limits.stop, clock);
  // Checked before the borrow's own error, so a stop asked during that wait reads as a busy
  // dialogue, which the tick puts off, and not as a failed run.
  if (limits.stop.stop_requested()) return fail(std::string(kMainDialogueBusy));
  TOLVA_TRY_ASSIGN(SessionLease lease, std::move(borrowed));

  // Chosen only after both waits, so for a "memory" route the quota is asked about the moment the
  // turn starts.
  const std::string spec = model_for(root, dir, persona, route, clock);
  engines::EngineOptions options;
  options.limits.stop = limits.stop;
  engines::ResilientChoice choice =
      engines::resilient_provider_for(state.provider_pool, root, dir, persona, std::string_view(spec), options);
  // Set before the turn begins, so a tool that asks for permission is refused at once instead of
  // waiting for an answer.
  choice.provider->set_permission_handler(providers::deny_all_permissions());
  // The heading puts the job's title on a line of its own above the prompt, and the same text is
  // what the usage record receives.
  const std::string text = "[Автономное расписание 24/7 «" + job.title + "»]\n" + prompt;
  // A failed turn returns here, so neither the pending ingest nor the usage is recorded for it.
  // After a good turn both results are ignored: a failed record does not cost the job its reply.
  TOLVA_TRY_ASSIGN(session::TurnOutcome outcome, session::turn(*lease.get(), *choice.provider, text));
  (void)session::commit_pending_ingest(*lease.get(), std::move(outcome.pending));
  (void)quota::record_turn_usage(dir, "schedule", choice.primary, text, outcome.turn.reply, choice.primary != spec,
                                 clock);
  // The reply is moved out last, because the usage record above still reads it.
  return std::move(outcome.turn.reply);
}

autonomy::ScheduleExecutor schedule_executor_for(const fs::path& root, const fs::path& dir, std::string persona,
                                                 const ShellState& state, const ExecutorLimits& limits,
                                                 const Clock& clock) {
  // Paths, persona, state and limits are copied into the executor, but the clock is held by
  // reference and must outlive it.
  return [root, dir, persona = std::move(persona), state, limits, &clock](
             const autonomy::ScheduleJob& job, const std::string& prompt, const std::string& route) {
    return execute_schedule_prompt_with_session(root, dir, persona, job, prompt, route, state, limits, clock);
  };
}

}  // namespace tolva::shell
