// Approving and rejecting, one decision at a time under the decisions lock. The store's lock is
// never held while a document is written: approval takes the action out of the waiting ones
// ("executing") under it, changes the file without it, and records the outcome under it again,
// so the tool server can add actions meanwhile. An action still "executing" when a decision holds
// the decisions lock was left by a program that stopped mid-change, and is waiting again.
#include "office/office_pending.h"

#include <algorithm>

#include "common/files.h"
#include "common/json_write.h"
#include "common/time_format.h"
#include "office/docx_patch.h"
#include "office/docx_writer.h"
#include "office/folder_organize.h"
#include "office/safe_path.h"
#include "office/xlsx_patch.h"
#include "office/xlsx_writer.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRejectedSummary = "отклонено владельцем";

// What a change left: the outcome text and the copy kept of a file it replaced.
struct ChangeOutcome {
  std::string summary;
  std::optional<std::string> backup_path;
};
using Change = std::function<Result<ChangeOutcome>()>;

Result<OfficePendingAction*> find_waiting(std::vector<OfficePendingAction>& actions, std::string_view id) {
  auto found = std::find_if(actions.begin(), actions.end(), [&](const OfficePendingAction& a) { return a.id == id; });
  if (found == actions.end()) return fail("офисная заявка " + std::string(id) + " не найдена");
  if (found->status != OfficePendingStatus::pending_approval) {
    return fail("офисная заявка " + std::string(id) + " уже обработана");
  }
  return &*found;
}

// A payload member; an absent one, or a payload that is no object, reads as null.
nlohmann::json member(const nlohmann::ordered_json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nlohmann::json(nullptr) : nlohmann::json(*it);
}

std::optional<std::string> text_member(const nlohmann::ordered_json& payload, const char* key) {
  nlohmann::json value = member(payload, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The moves the owner saw counted: the agent's own list when it is one, else the plan the
// proposal's scan made; only when neither decodes is the folder planned afresh.
std::optional<std::vector<FolderMove>> moves_to_make(const nlohmann::ordered_json& payload) {
  for (const char* key : {"moves", "planned_moves"}) {
    nlohmann::json value = member(payload, key);
    if (value.is_null()) continue;
    if (auto moves = folder_moves_from_json(value)) return std::move(*moves);
  }
  return std::nullopt;
}

bool is_patch(OfficePendingKind kind) {
  return kind == OfficePendingKind::patch_docx || kind == OfficePendingKind::patch_xlsx;
}

// A patch is not made twice: one whose approval stopped part way is approved again only while
// its document is still the one that approval started on.
Status check_not_patched_already(const OfficePendingAction& action, const fs::path& target) {
  if (!action.started_from || file_state_mark(target) == action.started_from) return ok();
  return fail("офисная заявка " + action.id + " прервана во время выполнения, а " + path_text(target) +
              " с тех пор изменён: правки могли быть уже внесены и повторно не вносятся; проверьте документ "
              "(прежний вид — в .tolva-backups рядом с ним) и отклоните заявку");
}

std::optional<std::string> backup_text(const std::optional<fs::path>& backup) {
  if (!backup) return std::nullopt;
  return path_text(*backup);
}

// Decodes the payload for the action's kind; a payload that does not decode fails here, before
// anything is changed.
Result<Change> plan_change(const OfficePendingAction& action, const fs::path& target, const Clock& clock) {
  const nlohmann::ordered_json& payload = action.payload;
  const std::string path = path_text(target);
  switch (action.kind) {
    case OfficePendingKind::organize_folder:
      return Change([path, moves = moves_to_make(payload), &clock]() -> Result<ChangeOutcome> {
        TOLVA_TRY_ASSIGN(const std::vector<FolderMove> made, organize_folder(path, moves, clock));
        return ChangeOutcome{"перемещено файлов: " + std::to_string(made.size()), std::nullopt};
      });
    case OfficePendingKind::write_docx:
      return Change([target, title = text_member(payload, "title"),
                     markdown = text_member(payload, "markdown").value_or(""), &clock]() -> Result<ChangeOutcome> {
        TOLVA_TRY_ASSIGN(const DocxWritten written, write_docx_file(target, title, markdown, clock));
        return ChangeOutcome{"записан .docx (" + std::to_string(written.blocks) + " блоков)", backup_text(written.backup)};
      });
    case OfficePendingKind::write_xlsx: {
      auto sheets = sheet_inputs_from_json(member(payload, "sheets"));
      if (!sheets) return fail("некорректный payload sheets: " + sheets.error());
      return Change([target, sheets = std::move(*sheets), &clock]() -> Result<ChangeOutcome> {
        TOLVA_TRY_ASSIGN(const XlsxWritten written, write_xlsx_file(target, sheets, clock));
        return ChangeOutcome{"записан .xlsx (" + std::to_string(sheets.size()) + " листов, " +
                                 std::to_string(written.rows) + " строк)",
                             backup_text(written.backup)};
      });
    }
    case OfficePendingKind::patch_docx: {
      auto edits = docx_edits_from_json(member(payload, "edits"));
      if (!edits) return fail("некорректный payload edits (.docx): " + edits.error());
      return Change([path, edits = std::move(*edits), &clock]() -> Result<ChangeOutcome> {
        TOLVA_TRY_ASSIGN(const DocumentPatchResult patched, patch_docx_file(path, edits, clock));
        return ChangeOutcome{"обновлён .docx (правок: " + std::to_string(patched.applied) +
                                 ", бэкап: " + patched.backup_path + ")",
                             patched.backup_path};
      });
    }
    case OfficePendingKind::patch_xlsx: {
      auto edits = xlsx_cell_edits_from_json(member(payload, "edits"));
      if (!edits) return fail("некорректный payload edits (.xlsx): " + edits.error());
      return Change([path, edits = std::move(*edits), &clock]() -> Result<ChangeOutcome> {
        TOLVA_TRY_ASSIGN(const DocumentPatchResult patched, patch_xlsx_file(path, edits, clock));
        return ChangeOutcome{"обновлён .xlsx (правок: " + std::to_string(patched.applied) +
                                 ", бэкап: " + patched.backup_path + ")",
                             patched.backup_path};
      });
    }
  }
  return fail("неизвестный вид офисной заявки");
}

// Records how the change ended: "executed" with its outcome, or waiting again after a failure.
Result<OfficePendingAction> record_outcome(const fs::path& persona_dir, std::string_view id,
                                           const Result<ChangeOutcome>& outcome, const Clock& clock) {
  OfficePendingAction decided;
  TOLVA_TRY(change_office_pending(
      persona_dir,
      [&](std::vector<OfficePendingAction>& actions) -> Status {
        auto found = std::find_if(actions.begin(), actions.end(), [&](const OfficePendingAction& a) { return a.id == id; });
        if (found == actions.end()) return fail("офисная заявка " + std::string(id) + " не найдена");
        if (outcome) {
          found->status = OfficePendingStatus::executed;
          found->decided_at = rfc3339_utc_exact(clock.now());
          found->result_summary = outcome->summary;
        } else {
          found->status = OfficePendingStatus::pending_approval;
        }
        found->started_from.reset();
        decided = *found;
        return ok();
      },
      clock));
  return decided;
}

}  // namespace

nlohmann::ordered_json to_json(const OfficeDecision& decision) {
  nlohmann::ordered_json out = to_json(decision.action);
  out["backup_path"] = jsonio::value_or_null<nlohmann::ordered_json>(decision.backup_path);
  return out;
}

Result<OfficeDecision> approve_office_pending(const fs::path& persona_dir, std::string_view id, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const PathLock decisions, lock_office_decisions(persona_dir));
  Change change;
  TOLVA_TRY(change_office_pending(
      persona_dir,
      [&](std::vector<OfficePendingAction>& actions) -> Status {
        wait_again_if_interrupted(actions);
        TOLVA_TRY_ASSIGN(OfficePendingAction* action, find_waiting(actions, id));
        TOLVA_TRY_ASSIGN(const fs::path target, resolve_safe_office_path(action->target_path));
        TOLVA_TRY(refuse_persona_file(action->kind, target));
        TOLVA_TRY(check_not_patched_already(*action, target));
        TOLVA_TRY_ASSIGN(change, plan_change(*action, target, clock));
        action->overwrites_existing = regular_file_at(target);
        action->status = OfficePendingStatus::executing;
        action->started_from = is_patch(action->kind) ? file_state_mark(target) : std::nullopt;
        return ok();
      },
      clock));
  const Result<ChangeOutcome> outcome = change();
  auto decided = record_outcome(persona_dir, id, outcome, clock);
  if (!outcome) return fail(outcome.error());
  if (!decided) return fail(decided.error());
  return OfficeDecision{std::move(*decided), outcome->backup_path};
}

Result<OfficePendingAction> reject_office_pending(const fs::path& persona_dir, std::string_view id,
                                                  const Clock& clock) {
  TOLVA_TRY_ASSIGN(const PathLock decisions, lock_office_decisions(persona_dir));
  OfficePendingAction decided;
  TOLVA_TRY(change_office_pending(
      persona_dir,
      [&](std::vector<OfficePendingAction>& actions) -> Status {
        wait_again_if_interrupted(actions);
        TOLVA_TRY_ASSIGN(OfficePendingAction* action, find_waiting(actions, id));
        action->status = OfficePendingStatus::rejected;
        action->decided_at = rfc3339_utc_exact(clock.now());
        action->result_summary = kRejectedSummary;
        action->started_from.reset();
        decided = *action;
        return ok();
      },
      clock));
  return decided;
}

}  // namespace tolva::office
