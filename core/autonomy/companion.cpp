// Companion delegation: checks, the companion's folder and model, the boxes, the turn and the records.
#include "autonomy/companion.h"

#include <memory>
#include <optional>

#include "agent_link/mailbox.h"
#include "autonomy/run_ledger.h"
#include "autonomy/run_reports.h"
#include "common/event_id.h"
#include "common/json_slices.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "engines/warm_providers.h"
#include "keystore/keystore.h"
#include "providers/fallback_chain.h"
#include "quota/quota.h"
#include "quota/routing.h"
#include "session/pending_ingest.h"
#include "session/summon.h"
#include "session/turn.h"

namespace tolva::autonomy {

namespace {

constexpr size_t kEnvelopeSummaryChars = 240;
constexpr int kRunIdDraws = 16;

struct BuiltInCompanion {
  std::string_view id;
  std::string_view role;
  std::string_view orb_color;
  std::string_view position;
  std::string_view nature;
  std::string_view duties;
};

constexpr BuiltInCompanion kBuiltIns[] = {
    {"analyst", "аналитик документов", "#7dcfff",
     "Специалист по разбору таблиц, выписок, договоров и сопоставлению цифр.",
     "Внимательная к расхождениям и числам. Проверяет итоги дважды перед ответом и не гадает при нехватке данных.",
     "анализ документов, сверка таблиц и расхождений без правки оригиналов"},
    {"secretary", "личный секретарь", "#f3b4c9",
     "Ведение писем, повесток, напоминаний и утренних брифов для руководителя.",
     "Собранная и тактичная. Держит сроки в порядке и кратко выносит главное наверх.",
     "сводки писем, подготовка черновиков на подтверждение, повестки дня"},
    {"backoffice", "бэк-офис", "#f0b35a",
     "Документооборот, порядок в папках и первичная обработка файлов без удаления.",
     "Аккуратная и методичная. Не удаляет чужие файлы и фиксирует каждый шаг в журнале.",
     "сортировка папок, опись документов, подготовка черновиков отчётов"},
};

const BuiltInCompanion* built_in(std::string_view id) {
  for (const BuiltInCompanion& companion : kBuiltIns) {
    if (companion.id == id) return &companion;
  }
  return nullptr;
}

session::SummonInput summon_input(const BuiltInCompanion& companion) {
  session::SummonInput in;
  in.name = std::string(companion.id);
  in.role = std::string(companion.role);
  in.whom_i_serve = "Владелец";
  in.orb_color = std::string(companion.orb_color);
  in.provider = "echo";
  in.voice = "marin";
  in.users = {"Владелец"};
  in.essence_personal = "Помощник-компаньон команды: работаю по поручениям и сдаю проверяемый отчёт.";
  in.essence_position = std::string(companion.position);
  in.nature = std::string(companion.nature);
  in.address = "на «Вы»";
  in.tone = "краткий, деловой";
  in.job_duties = std::string(companion.duties);
  in.approved = true;
  return in;
}

// The companion's folder: hired already, or a built-in one summoned now.
Result<fs::path> companion_folder(const fs::path& root, const std::string& id, const Clock& clock) {
  const fs::path folder = root / "personas" / id;
  std::error_code ec;
  if (fs::is_regular_file(folder / "identity.yaml", ec)) return folder;
  const BuiltInCompanion* companion = built_in(id);
  if (companion == nullptr) return fail("помощник «" + id + "» ещё не нанят (призовите его в Команде)");
  if (!fs::is_regular_file(root / "supply" / "covenant.yaml", ec)) return fail(std::string(kNoCovenant));
  // Summonings of one name queue: when another delegation or the team page summoned the companion
  // meanwhile, this one is refused as taken and finds the companion whole and hired. Any other
  // failure stands, also one after the folder landed (its core did not load back).
  auto summoned = session::summon(root, summon_input(*companion), clock);
  if (summoned) return summoned->persona_folder;
  const bool taken = summoned.error() == session::name_taken_refusal(id);
  if (taken && fs::is_regular_file(folder / "identity.yaml", ec)) return folder;
  return fail(summoned.error());
}

// A stored model name that counts: present, not blank and not the placeholder "echo".
std::optional<std::string> stored_model(const fs::path& root, std::string_view persona) {
  auto stored = keystore::read_full(root, std::string(persona) + "/model-name");
  if (!stored || !*stored) return std::nullopt;
  const std::string_view trimmed = uni::trim(**stored);
  if (trimmed.empty() || trimmed == "echo") return std::nullopt;
  return std::string(trimmed);
}

struct ModelChoice {
  std::string spec;
  std::string owner;  // the persona whose settings the provider follows
};

ModelChoice choose_model(const fs::path& root, std::string_view from, const std::string& companion) {
  if (auto own = stored_model(root, companion)) return {*own, companion};
  if (auto delegating = stored_model(root, from)) return {*delegating, std::string(from)};
  const std::vector<std::string> chain = providers::build_fallback_chain(root, from, std::nullopt);
  return {chain.empty() ? std::string("memory") : chain.front(), std::string(from)};
}

struct Route {
  std::string model;
  bool cooled_down = false;
};

Result<Route> background_route(const fs::path& root, const fs::path& dir, std::string_view from,
                               const std::string& spec, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const quota::QuotaDecision decision,
                   quota::evaluate_quota_route(root, dir, from, std::string_view(spec), true, clock));
  if (const auto* normal = std::get_if<quota::RouteNormal>(&decision.route)) return Route{normal->model_spec, false};
  if (const auto* cooldown = std::get_if<quota::RouteCooldown>(&decision.route)) {
    return Route{cooldown->model_spec, true};
  }
  if (std::holds_alternative<quota::RouteMemoryOnly>(decision.route)) return Route{"memory", true};
  return fail("запуск компаньона отклонён лимитом квоты: " +
              std::get<quota::RouteBackgroundBlocked>(decision.route).reason);
}

// The provider pool of one delegation: no warm agent of a companion outlives its run, whichever
// way the run ends.
class RunPool {
 public:
  RunPool() = default;
  RunPool(const RunPool&) = delete;
  RunPool& operator=(const RunPool&) = delete;
  ~RunPool() { pool_->shutdown_all(); }
  const std::shared_ptr<providers::WarmProviderPool>& get() const { return pool_; }

 private:
  std::shared_ptr<providers::WarmProviderPool> pool_ = std::make_shared<providers::WarmProviderPool>();
};

std::string new_run_id(const Clock& clock, const RandomHexSource& random) {
  return "cmp-" + unique_event_hex(clock, random).substr(0, 8);
}

// The 'running' row under a fresh id. Eight hex digits repeat now and then, and this run's outcome
// written under an earlier run's id would replace that run's record, so an id the ledger holds is
// drawn again (bounded, for a source that keeps repeating itself). Any other failure of the
// insert is ignored: the run goes on without its row.
void insert_running_row(sql::Db& db, CompanionRunEntry& run, const Clock& clock, const RandomHexSource& random) {
  auto stmt = db.prepare(
      "INSERT OR IGNORE INTO companion_runs (id, from_persona, companion_id, a2a_task_id, task_text, status, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6)");
  if (!stmt) return;
  for (int draw = 0; draw < kRunIdDraws; ++draw) {
    stmt->reset();
    if (!stmt->bind_all(run.id, run.from_persona, run.companion_id, run.a2a_task_id, run.task_text, run.created_at)
             .run()) {
      return;
    }
    if (db.changes() > 0) return;
    run.id = new_run_id(clock, random);
  }
}

void finish_row(sql::Db& db, const CompanionRunEntry& run) {
  auto stmt = db.prepare(
      "UPDATE companion_runs SET a2a_report_id = ?1, report_text = ?2, status = ?3, tokens_used = ?4, "
      "finished_at = ?5 WHERE id = ?6");
  if (stmt) {
    (void)stmt->bind_all(run.a2a_report_id, run.report_text, run.status, static_cast<int64_t>(run.tokens_used),
                         run.finished_at, run.id)
        .run();
  }
}

std::string first_chars(std::string_view text, size_t n) { return std::string(utf8::prefix(text, n)); }

std::string trimmed_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(uni::trim(it->get_ref<const std::string&>()));
}

std::optional<CompanionTaskRequest> companion_task_of(std::string_view candidate) {
  if (candidate.find("\"companion_task\"") == std::string_view::npos) return std::nullopt;
  const nlohmann::json object = nlohmann::json::parse(candidate, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto kind = object.find("do");
  if (kind == object.end() || *kind != "companion_task") return std::nullopt;
  CompanionTaskRequest request{trimmed_member(object, "to"), trimmed_member(object, "task")};
  if (request.companion_id.empty() || request.task.empty()) return std::nullopt;
  return request;
}

}  // namespace

std::vector<CompanionTaskRequest> extract_companion_requests(std::string_view text) {
  std::vector<CompanionTaskRequest> requests;
  for (const JsonSlice& slice : collect_balanced_json_slices(text)) {
    if (auto request = companion_task_of(slice.of(text))) requests.push_back(std::move(*request));
  }
  return requests;
}

Result<CompanionRunEntry> delegate_to_companion(const fs::path& root, const fs::path& dir, std::string_view from,
                                                const CompanionRequest& request, const Clock& clock,
                                                const RandomHexSource& random) {
  if (request.nested) return fail(std::string(kNestedDelegation));
  const std::string task(uni::trim(request.task));
  if (task.empty()) return fail(std::string(kEmptyTask));
  const std::string& companion = request.companion_id;
  if (!keystore::valid_name(companion)) return fail("некорректное имя компаньона: " + companion);
  if (companion == from) return fail(std::string(kSelfDelegation));
  TOLVA_TRY_ASSIGN(const fs::path folder, companion_folder(root, companion, clock));

  const ModelChoice choice = choose_model(root, from, companion);
  TOLVA_TRY_ASSIGN(const Route route, background_route(root, dir, from, choice.spec, clock));

  TOLVA_TRY_ASSIGN(const agent_link::A2aBox companion_box, agent_link::A2aBox::open(folder, false));
  TOLVA_TRY_ASSIGN(const agent_link::A2aEnvelope task_envelope,
                   agent_link::A2aEnvelope::create(from, companion, "task", first_chars(task, kEnvelopeSummaryChars),
                                                   nlohmann::json{{"task", task}, {"depth", 1}}, clock));
  TOLVA_TRY(companion_box.receive_inbox(task_envelope));
  TOLVA_TRY_ASSIGN(session::Session companion_session, session::Session::open(folder, clock));

  CompanionRunEntry run;
  run.id = new_run_id(clock, random);
  run.from_persona = std::string(from);
  run.companion_id = companion;
  run.a2a_task_id = task_envelope.id;
  run.task_text = task;
  run.status = "running";
  run.created_at = rfc3339_utc_exact(clock.now());
  TOLVA_TRY_ASSIGN(sql::Db ledger, open_db(dir));
  insert_running_row(ledger, run, clock, random);

  const std::string prompt = "[Поручение от " + std::string(from) +
                             " · режим компаньона (вложенный вызов других компаньонов запрещён)]\n" + task;
  RunPool pool;
  engines::EngineOptions options;
  options.limits.stop = request.quit;
  engines::ResilientChoice provider =
      engines::resilient_provider_for(pool.get(), root, folder, choice.owner, std::string_view(route.model), options);
  provider.provider->set_permission_handler(providers::deny_all_permissions());
  auto outcome = session::turn(companion_session, *provider.provider, prompt);
  run.finished_at = rfc3339_utc_exact(clock.now());

  if (!outcome) {
    run.status = "error";
    run.report_text = outcome.error();
    finish_row(ledger, run);
    record_autonomy_journal(dir, "autonomy.companion_delegate", companion, false, outcome.error(), clock);
    return fail(outcome.error());
  }
  const std::string reply = std::move(outcome->turn.reply);
  (void)session::commit_pending_ingest(companion_session, std::move(outcome->pending));
  (void)companion_box.ack(task_envelope.id);
  run.tokens_used = quota::estimate_tokens(prompt) + quota::estimate_tokens(reply);
  (void)quota::record_turn_usage(dir, "companion", route.model, prompt, reply, route.cooled_down, clock);

  TOLVA_TRY_ASSIGN(const agent_link::A2aEnvelope report,
                   agent_link::A2aEnvelope::create(companion, from, "report",
                                                   first_chars(uni::trim(reply), kEnvelopeSummaryChars),
                                                   nlohmann::json{{"task_id", task_envelope.id}, {"report", reply}},
                                                   clock));
  TOLVA_TRY_ASSIGN(const agent_link::A2aBox own_box, agent_link::A2aBox::open(dir, false));
  (void)own_box.receive_inbox(report);

  run.a2a_report_id = report.id;
  run.report_text = reply;
  run.status = "ok";
  finish_row(ledger, run);
  record_autonomy_journal(dir, "autonomy.companion_delegate", companion, true, report.summary, clock);
  if (request.deliver) {
    (void)deliver_result_to_owner_telegram(root, dir, from, "Компаньон " + companion, reply, request.quit);
  }
  return run;
}

}  // namespace tolva::autonomy
