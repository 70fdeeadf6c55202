// The tick: slots, the daily cap, the quota, the claim, the run, the ledger and the run fields.
#include "autonomy/schedule_tick.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "autonomy/config_store.h"
#include "autonomy/run_reports.h"
#include "autonomy/run_ledger.h"
#include "autonomy/schedule_json.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "quota/routing.h"

namespace tolva::autonomy {

namespace {

constexpr std::string_view kClaim =
    "INSERT OR IGNORE INTO schedule_runs (job_id, slot_key, started_at, status)\n"
    "  VALUES (?1, ?2, ?3, 'running')";
constexpr std::string_view kSucceeded =
    "UPDATE schedule_runs\n"
    "  SET finished_at = ?1, status = 'ok', summary = ?2, delivered_tg = ?3\n"
    "  WHERE job_id = ?4 AND slot_key = ?5";
constexpr std::string_view kFailed =
    "UPDATE schedule_runs\n"
    "  SET finished_at = ?1, status = 'error', summary = ?2, delivered_tg = 0\n"
    "  WHERE job_id = ?3 AND slot_key = ?4";
constexpr std::string_view kWithdrawn =
    "DELETE FROM schedule_runs WHERE job_id = ?1 AND slot_key = ?2 AND status = 'running'";
constexpr std::string_view kSkipped =
    "INSERT OR IGNORE INTO schedule_runs (job_id, slot_key, started_at, finished_at, status, summary, delivered_tg)\n"
    "  VALUES (?1, ?2, ?3, ?3, 'skipped_quota', ?4, 0)";

// A job the tick ran or skipped: its place among the jobs of its id (two jobs may share one), the
// job as the tick read it and as the tick left it.
struct TouchedJob {
  size_t occurrence = 0;
  ScheduleJob before;
  ScheduleJob after;
};

// The route the quota gives background work, or the reason it refuses it.
struct BackgroundRoute {
  std::optional<std::string> model;
  std::string blocked_reason;
};

Result<BackgroundRoute> background_route(const fs::path& root, const fs::path& dir, std::string_view persona,
                                         const Clock& clock) {
  TOLVA_TRY_ASSIGN(const quota::QuotaDecision decision,
                   quota::evaluate_quota_route(root, dir, persona, std::nullopt, true, clock));
  if (const auto* normal = std::get_if<quota::RouteNormal>(&decision.route)) return BackgroundRoute{normal->model_spec, {}};
  if (const auto* cooldown = std::get_if<quota::RouteCooldown>(&decision.route)) {
    return BackgroundRoute{cooldown->model_spec, {}};
  }
  if (std::holds_alternative<quota::RouteMemoryOnly>(decision.route)) return BackgroundRoute{"memory", {}};
  return BackgroundRoute{std::nullopt, std::get<quota::RouteBackgroundBlocked>(decision.route).reason};
}

std::string prompt_for(const fs::path& root, const fs::path& dir, std::string_view persona, const ScheduleJob& job,
                       const std::stop_token& stop) {
  if (const auto* prompt = std::get_if<PromptJob>(&job.kind)) return prompt->prompt;
  if (const auto* digest = std::get_if<MorningDigest>(&job.kind)) {
    return build_morning_digest_prompt(root, dir, persona, digest->folder_path, digest->include_mail, stop);
  }
  const auto& task = std::get<CompanionTask>(job.kind);
  return "[Компаньон " + task.companion_id + "] " + task.prompt;
}

std::string summary_of(std::string_view result) {
  return std::string(utf8::prefix(uni::trim(result), kSummaryChars));
}

bool is_put_off(std::string_view error) { return error == kMainDialogueBusy || error == kPersonaChanged; }

bool same_job(const ScheduleJob& a, const ScheduleJob& b) { return job_json(a) == job_json(b); }

// The run fields of the touched jobs merged into the file as it is now. A job deleted meanwhile
// stays deleted; one changed meanwhile (edited, switched, or run by another tick) takes only the
// time and outcome of this run, so the owner's change stands.
Status save_run_fields(const fs::path& dir, const std::vector<TouchedJob>& touched) {
  if (touched.empty()) return ok();
  auto saved = update_config(dir, [&](AutonomyConfig& config) -> Status {
    for (const TouchedJob& t : touched) {
      size_t seen = 0;
      for (ScheduleJob& stored : config.schedules) {
        if (stored.id != t.before.id || seen++ != t.occurrence) continue;
        if (same_job(stored, t.before)) {
          stored.enabled = t.after.enabled;
          stored.consecutive_failures = t.after.consecutive_failures;
          stored.paused_reason = t.after.paused_reason;
        }
        stored.last_run_at = t.after.last_run_at;
        stored.last_status = t.after.last_status;
        break;
      }
    }
    return ok();
  });
  if (!saved) return fail(saved.error());
  return ok();
}

// The jobs to visit. A job written into the file by hand without an id gets one at the next save,
// and its slots are keyed by the id: run under the blank id, it would come due again under the id
// that the tick's own save then gives it. So such ids are given first; when that save fails, those
// jobs wait for one that can give them their ids.
AutonomyConfig config_with_ids(const fs::path& dir) {
  AutonomyConfig config = load_config(dir);
  auto blank = [](const ScheduleJob& job) { return job.id.empty(); };
  if (std::ranges::none_of(config.schedules, blank)) return config;
  auto saved = update_config(dir, [](AutonomyConfig&) -> Status { return ok(); });
  if (saved) return std::move(*saved);
  std::erase_if(config.schedules, blank);
  return config;
}

}  // namespace

Result<std::vector<ExecutedScheduleNotice>> tick_schedules_at(const fs::path& root, const fs::path& dir,
                                                             std::string_view persona, const LocalNow& local,
                                                             TimePoint utc, std::optional<std::string_view> forced,
                                                             const ScheduleExecutor& executor, const Clock& clock,
                                                             std::stop_token stop) {
  const AutonomyConfig config = config_with_ids(dir);
  TOLVA_TRY_ASSIGN(sql::Db db, open_db(dir));
  const std::string day = format_utc(utc, "%Y-%m-%d");
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
  const std::string now = rfc3339_utc_exact(utc);

  std::vector<ExecutedScheduleNotice> notices;
  std::vector<TouchedJob> touched;
  std::map<std::string, size_t> occurrences;
  for (const ScheduleJob& job : config.schedules) {
    if (stop.stop_requested()) break;
    const size_t occurrence = occurrences[job.id]++;
    const bool is_forced = forced && *forced == job.id;
    std::string slot;
    if (is_forced) {
      slot = "manual:" + job.id + ":" + std::to_string(ms);
    } else if (auto due = compute_due_slot(job, local, utc)) {
      slot = std::move(*due);
    } else {
      continue;
    }
    if (slot_exists(db, job.id, slot)) continue;
    // The owner's run-now lifts the cap of the job it forces, not of the others due with it.
    if (!is_forced && runs_today_count(db, job.id, day) >= job.max_runs_per_day) continue;

    auto route = background_route(root, dir, persona, clock);
    if (!route) {
      // Keep what the earlier runs of this tick wrote; their ledger rows are there already.
      if (auto saved = save_run_fields(dir, touched); !saved) return fail(saved.error());
      return fail(route.error());
    }
    TouchedJob entry{occurrence, job, job};
    ScheduleJob& after = entry.after;
    if (!route->model) {
      const std::string& reason = route->blocked_reason;
      if (auto stmt = db.prepare(kSkipped)) (void)stmt->bind_all(job.id, slot, now, reason).run();
      after.last_run_at = now;
      after.last_status = "пауза по квоте: " + reason;
      notices.push_back({job.id, job.title, "skipped_quota", reason, false});
      touched.push_back(std::move(entry));
      continue;
    }

    const std::string prompt = prompt_for(root, dir, persona, job, stop);
    if (stop.stop_requested()) break;  // the quit cut the digest's facts: the slot stays free
    auto claim = db.prepare(kClaim);
    if (!claim || !claim->bind_all(job.id, slot, now).run() || db.changes() == 0) continue;

    auto result = executor(job, prompt, *route->model);
    // A run the executor could not start is put off, as its text says: the claim is taken back so
    // that the slot of a one-off or daily job is still free at the next tick, also when the quit
    // is what kept it from starting. The owner's run-now has no later tick (its slot is its own):
    // it is recorded and told as the error it is.
    const bool put_off = !result && !is_forced && is_put_off(result.error());
    if (put_off) {
      if (auto stmt = db.prepare(kWithdrawn)) (void)stmt->bind_all(job.id, slot).run();
    }
    // A run that fails once the program quits was cut by the quit: it is no error of the job and
    // counts toward no pause. Its row stays "running", as a stopped program leaves it, and the
    // next start marks it interrupted; its slot stays used.
    if (!result && stop.stop_requested()) break;
    if (put_off) continue;
    const std::string finished = rfc3339_utc_exact(clock.now());
    if (!result) {
      const std::string& e = result.error();
      if (auto stmt = db.prepare(kFailed)) (void)stmt->bind_all(finished, e, job.id, slot).run();
      if (after.consecutive_failures < std::numeric_limits<uint32_t>::max()) ++after.consecutive_failures;
      after.last_run_at = finished;
      after.last_status = "ошибка: " + e;
      if (after.consecutive_failures >= kAutoPauseFailures) {
        after.enabled = false;
        after.paused_reason =
            "автопауза после " + std::to_string(after.consecutive_failures) + " ошибок подряд: " + e;
      }
      record_autonomy_journal(dir, "autonomy.schedule_run", job.id, false, e, clock);
      notices.push_back({job.id, job.title, "error", e, false});
    } else {
      const std::string summary = summary_of(*result);
      const bool delivered =
          job.deliver_telegram && deliver_result_to_owner_telegram(root, dir, persona, job.title, summary, stop);
      if (auto stmt = db.prepare(kSucceeded)) {
        (void)stmt->bind_all(finished, summary, int64_t{delivered ? 1 : 0}, job.id, slot).run();
      }
      after.consecutive_failures = 0;
      after.paused_reason.reset();
      after.last_run_at = finished;
      after.last_status = "ok";
      if (std::holds_alternative<OnceAt>(job.trigger)) after.enabled = false;
      record_autonomy_journal(dir, "autonomy.schedule_run", job.id, true, summary, clock);
      notices.push_back({job.id, job.title, "ok", summary, delivered});
    }
    touched.push_back(std::move(entry));
  }
  if (auto saved = save_run_fields(dir, touched); !saved) return fail(saved.error());
  return notices;
}

}  // namespace tolva::autonomy
