// Bindings of the autonomy and quota commands: argument keys in the order they are read, then the
// operation on the active persona and its notifications.
#include "app/autonomy_commands.h"

#include "app/autonomy_events.h"
#include "app/key_scope.h"
#include "app/schedule_executor.h"
#include "app/shell_state.h"
#include "autonomy/companion.h"
#include "autonomy/config_store.h"
#include "autonomy/schedule_edits.h"
#include "autonomy/schedule_json.h"
#include "autonomy/schedule_tick.h"
#include "quota/policy.h"

namespace tolva::shell {

namespace {

using nlohmann::ordered_json;

// A command can come without a window; its events are then dropped and the answer is the only
// report.
void emit(CommandContext& context, const ordered_json& payload) {
  if (context.window != nullptr) emit_event(*context.window, payload);
}

// The end of every change to the schedule: the scheduler wakes to the new configuration, the
// page hears of it, and the status is the answer.
CommandResult schedule_changed(CommandContext& context, const autonomy::AutonomyStatus& status) {
  // The commands reach this point only after their edit has succeeded, so a failed edit neither
  // wakes the scheduler nor sends an event. The event and the answer are built from the same
  // status record.
  notify_wake(*context.state->scheduler_wake);
  emit(context, autonomy_event(status));
  return autonomy::status_json(status);
}

// Changes nothing, so it sends no event: the snapshot goes only to the caller, and a failure to
// build it becomes the command's error.
CommandResult quota_status_command(CommandContext& context, const CommandArgs&) {
  TOLVA_TRY_ASSIGN(const quota::QuotaSnapshot snapshot, quota::current_snapshot(context.state->persona_dir->get()));
  return quota::snapshot_json(snapshot);
}

CommandResult autonomy_status_command(CommandContext& context, const CommandArgs&) {
  TOLVA_TRY_ASSIGN(const autonomy::AutonomyStatus status, autonomy::status_info(context.state->persona_dir->get()));
  return autonomy::status_json(status);
}

// The id is read before the persona folder is touched. The edit returns the new status itself, so
// no second read is needed before schedule_changed.
CommandResult schedule_delete_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string id, args.required<std::string>("jobId"));
  TOLVA_TRY_ASSIGN(const autonomy::AutonomyStatus status,
                   autonomy::delete_schedule(context.state->persona_dir->get(), id));
  return schedule_changed(context, status);
}

// Both arguments are required, so the caller names the state it wants; a call without "enabled"
// fails instead of flipping the job.
CommandResult schedule_toggle_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string id, args.required<std::string>("jobId"));
  TOLVA_TRY_ASSIGN(const bool enabled, args.required<bool>("enabled"));
  TOLVA_TRY_ASSIGN(const autonomy::AutonomyStatus status,
                   autonomy::toggle_schedule(context.state->persona_dir->get(), id, enabled));
  return schedule_changed(context, status);
}

CommandResult schedule_upsert_command(CommandContext& context, const CommandArgs& args) {
  // read_job turns the argument into a whole job record first, so a job that cannot be read ends
  // the command before the stored schedule is touched.
  TOLVA_TRY_ASSIGN(autonomy::ScheduleJob job, args.read_with<autonomy::ScheduleJob>("job", autonomy::read_job));
  TOLVA_TRY_ASSIGN(const autonomy::AutonomyStatus status,
                   autonomy::upsert_schedule(context.state->persona_dir->get(), std::move(job)));
  return schedule_changed(context, status);
}

CommandResult save_config_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const bool keep_alive, args.required<bool>("keepAliveOnClose"));
  // Copied once, so the update and the status below concern the same persona even if the active
  // one changes in between.
  const fs::path dir = context.state->persona_dir->get();
  // The callback changes one field of the configuration it is handed and leaves the rest, the
  // schedule included, as it found them.
  TOLVA_TRY(autonomy::update_config(dir, [keep_alive](autonomy::AutonomyConfig& config) -> Status {
    config.keep_alive_on_close = keep_alive;
    return ok();
  }));
  // Comes before the status is read: the setting is already saved, so the scheduler must hear of
  // it even if the status then cannot be built. This is why schedule_changed, which needs a status
  // first, is not used here.
  notify_wake(*context.state->scheduler_wake);
  TOLVA_TRY_ASSIGN(const autonomy::AutonomyStatus status, autonomy::status_info(dir));
  emit(context, autonomy_event(status));
  return autonomy::status_json(status);
}

// Follows the save with a new snapshot of the same folder, so the event and the answer are
// computed after the new policy was stored. Unlike the schedule edits, this does not wake the
// scheduler.
CommandResult save_policy_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(quota::QuotaPolicy policy, args.record("policy", quota::policy_reader()));
  const fs::path dir = context.state->persona_dir->get();
  TOLVA_TRY(quota::save_policy(dir, std::move(policy)));
  TOLVA_TRY_ASSIGN(const quota::QuotaSnapshot snapshot, quota::current_snapshot(dir));
  emit(context, quota_event(snapshot));
  return quota::snapshot_json(snapshot);
}

// Runs one job through the same tick function, with the job's id passed in, then reports on the
// folder it started with. That folder is copied up front because the owner may switch persona
// while the job runs; everything after the tick uses the copy.
CommandResult run_now_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string id, args.required<std::string>("jobId"));
  const ShellState& state = *context.state;
  const fs::path dir = state.persona_dir->get();
  const PersonaScope scope = persona_root_and_id(dir);
  // Read once and given to the tick both as local time and as a time point, so the two describe
  // the same moment.
  const TimePoint now = system_clock().now();
  // The run ends at the program's quit, and the tick then leaves it as a stopped program would.
  ExecutorLimits limits;
  // The same token goes to the executor through the limits and to the tick itself, so both see the
  // quit.
  limits.stop = context.quit;
  TOLVA_TRY_ASSIGN(const std::vector<autonomy::ExecutedScheduleNotice> notices,
                   autonomy::tick_schedules_at(scope.root, dir, scope.id, autonomy::local_now(now), now,
                                               std::string_view(id),
                                               schedule_executor_for(scope.root, dir, scope.id, state, limits),
                                               system_clock(), limits.stop));
  TOLVA_TRY_ASSIGN(const autonomy::AutonomyStatus status, autonomy::status_info(dir));
  // Left unwrapped on purpose: unlike the status, the quota is optional here. If it cannot be
  // built, its event is skipped and the answer carries null, while the finished run is still
  // reported.
  auto snapshot = quota::current_snapshot(dir);
  // Events describe the persona on screen, so they are sent only if the window still shows this
  // folder. After a switch to another persona the caller still gets the full answer below.
  if (window_shows(*context.state->persona_dir, dir)) {
    emit(context, autonomy_event(status));
    if (snapshot) emit(context, quota_event(*snapshot));
    for (const autonomy::ExecutedScheduleNotice& notice : notices) emit(context, run_event(notice));
  }
  ordered_json answer = ordered_json::object();
  answer["executed"] = notices.size();
  answer["status"] = autonomy::status_json(status);
  answer["quota"] = snapshot ? quota::snapshot_json(*snapshot) : ordered_json(nullptr);
  return answer;
}

// An absent "deliverTg" counts as false. The quit token is handed over with the task, and the
// finished run is answered even when the window has moved to another persona and no event is sent.
CommandResult companion_delegate_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string companion, args.required<std::string>("companionId"));
  TOLVA_TRY_ASSIGN(const std::string task, args.required<std::string>("task"));
  TOLVA_TRY_ASSIGN(const std::optional<bool> deliver, args.optional<bool>("deliverTg"));
  const fs::path dir = context.state->persona_dir->get();
  const PersonaScope scope = persona_root_and_id(dir);
  TOLVA_TRY_ASSIGN(const autonomy::CompanionRunEntry run,
                   autonomy::delegate_to_companion(scope.root, dir, scope.id,
                                                   {companion, task, false, deliver.value_or(false),
                                                    context.quit}));
  if (window_shows(*context.state->persona_dir, dir)) {
    emit(context, companion_run_event(run));
    // The helper emit would drop the events anyway; testing here also spares reading the status
    // and the quota when there is no window to tell.
    if (context.window != nullptr) {
      emit_status_events(dir, [&](const ordered_json& payload) { emit(context, payload); });
    }
  }
  return autonomy::companion_entry_json(run);
}

}  // namespace

// The first seven run on the main side because they only read or edit stored state. The last two
// carry out whole jobs that may take long, so they run as tasks.
void bind_autonomy_commands(CommandTable& table) {
  table.bind({"tolva_quota_status", Runs::main, true, "", quota_status_command});
  table.bind({"tolva_autonomy_status", Runs::main, true, "", autonomy_status_command});
  table.bind({"tolva_schedule_delete", Runs::main, true, "", schedule_delete_command});
  table.bind({"tolva_schedule_toggle", Runs::main, true, "", schedule_toggle_command});
  table.bind({"tolva_schedule_upsert", Runs::main, true, "", schedule_upsert_command});
  table.bind({"tolva_autonomy_save_config", Runs::main, true, "", save_config_command});
  table.bind({"tolva_quota_save_policy", Runs::main, true, "", save_policy_command});
  table.bind({"tolva_schedule_run_now", Runs::task, true, "schedule run_now failed: ", run_now_command});
  table.bind({"tolva_companion_delegate", Runs::task, true, "companion delegate failed: ", companion_delegate_command});
}

}  // namespace tolva::shell
