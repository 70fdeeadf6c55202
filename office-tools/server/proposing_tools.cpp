// The tools that propose a change: each checks its path and arguments, stores a pending office
// action whose title tells the owner what approval will do, and answers the action with a note
// that nothing was changed. No document or folder is touched here.
#include <functional>

#include "common/files.h"
#include "common/json_write.h"
#include "office/document_edits.h"
#include "office/folder_organize.h"
#include "office/folder_scan.h"
#include "office/xlsx_writer.h"
#include "server/tools.h"

namespace tolva::office_tools {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using office::OfficePendingKind;

constexpr const char* kWriteDocxNote =
    "Заявка на запись .docx создана, файл на диске НЕ изменён до подтверждения владельцем в окне TOLVA.";
constexpr const char* kWriteXlsxNote =
    "Заявка на запись .xlsx создана, файл на диске НЕ изменён до подтверждения владельцем в окне TOLVA.";
constexpr const char* kPatchDocxNote =
    "Заявка на правку .docx создана, файл на диске НЕ изменён до подтверждения владельцем в окне TOLVA.";
constexpr const char* kPatchXlsxNote =
    "Заявка на правку .xlsx создана, файл на диске НЕ изменён до подтверждения владельцем в окне TOLVA.";
constexpr const char* kOrganizeNote =
    "План сортировки подготовлен, файлы НЕ перемещены. Перенос выполнится только после подтверждения владельцем в окне "
    "TOLVA.";

// The answer of a proposing tool: compact, every key in ascending order.
std::string pending_result(const office::OfficePendingAction& action, const char* note) {
  // The action is converted to plain json as well, so its nested keys are sorted like the outer
  // ones.
  json out = json::object();
  out["action"] = json(office::to_json(action));
  out["note"] = note;
  out["ok"] = true;
  out["status"] = "pending_approval";
  return jsonio::write_compact(out);
}

// Looks at the disk at the moment of the proposal. The word chosen becomes part of the stored
// title, so it describes the target as it was then.
std::string verb_for(const std::filesystem::path& target) {
  return office::regular_file_at(target) ? "Перезаписать (с бэкапом)" : "Создать";
}

// Relies on an office::to_json overload for T. Starting from an explicit array makes an empty list
// come out as [] and not null.
template <class T>
ordered_json list_json(const std::vector<T>& items) {
  ordered_json list = ordered_json::array();
  for (const T& item : items) list.push_back(office::to_json(item));
  return list;
}

// A proposal whose whole payload is one decoded list: the path, the list (refused when it does
// not decode or is empty), the title built from the target and the count, the action.
template <class T>
ToolResult propose_list(const ToolContext& ctx, const json& args, const char* key, OfficePendingKind kind,
                        Result<std::vector<T>> (*decode)(const json&), const char* empty_error,
                        const std::function<std::string(const std::filesystem::path&, size_t)>& title,
                        const char* note) {
  // The path, the decoding and the empty check all come before propose, so a refused call leaves
  // no pending action behind.
  TOLVA_TRY_ASSIGN(const std::filesystem::path resolved, path_arg(args, "path"));
  // The list is decoded here and encoded again for the payload, so what is stored is what the
  // decoder understood and not the caller's raw JSON.
  auto items = decode(arg(args, key));
  if (!items) return fail("некорректный массив " + std::string(key) + ": " + items.error());
  if (items->empty()) return fail(empty_error);
  const std::filesystem::path target = shown_target(resolved);
  // The nested braces build an object with one member: for key "edits" the payload is {"edits":
  // [...]}. The key that was read from the arguments is thus also the key in the stored action.
  TOLVA_TRY_ASSIGN(const office::OfficePendingAction action,
                   propose(ctx, kind, target, title(target, items->size()), {{key, list_json(*items)}}));
  return pending_result(action, note);
}

}  // namespace

// A relative path is fixed against the current directory now, because the stored action may be
// carried out where another directory is current. Symbolic links are not resolved. If the absolute
// path cannot be formed, the path is returned as it came and no error is raised.
std::filesystem::path shown_target(const std::filesystem::path& resolved) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(resolved, ec);
  return ec ? resolved : absolute;
}

// The one way from these tools to office::create_office_pending; reconcile_tables_tool in
// reading_tools.cpp uses it too. The target should already have been through shown_target, so that
// the title and the stored path agree.
Result<office::OfficePendingAction> propose(const ToolContext& ctx, OfficePendingKind kind,
                                            const std::filesystem::path& target, std::string title,
                                            ordered_json payload) {
  return office::create_office_pending(ctx.persona_dir, kind, path_text(target), std::move(title), std::move(payload));
}

// Builds its payload by hand because it holds two single values and not the one list that
// propose_list expects.
ToolResult write_docx_tool(const ToolContext& ctx, const json& args) {
  TOLVA_TRY_ASSIGN(const std::filesystem::path resolved, path_arg(args, "path"));
  const json title = arg(args, "title");
  const json markdown = arg(args, "markdown");
  const std::filesystem::path target = shown_target(resolved);
  ordered_json payload = ordered_json::object();
  // Both keys are written in every case. Markdown that is missing or not a string becomes "",
  // while such a title becomes null, which keeps "no title" distinct from an empty one.
  payload["markdown"] = markdown.is_string() ? markdown.get<std::string>() : std::string();
  payload["title"] = title.is_string() ? ordered_json(title.get<std::string>()) : ordered_json(nullptr);
  // The title reads, for a new file, "Создать Word /home/u/a.docx"; for an existing one the first
  // words announce an overwrite with a backup.
  TOLVA_TRY_ASSIGN(const office::OfficePendingAction action,
                   propose(ctx, OfficePendingKind::write_docx, target, verb_for(target) + " Word " + path_text(target),
                           std::move(payload)));
  return pending_result(action, kWriteDocxNote);
}

ToolResult write_xlsx_tool(const ToolContext& ctx, const json& args) {
  return propose_list<office::SheetInput>(
      ctx, args, "sheets", OfficePendingKind::write_xlsx, office::sheet_inputs_from_json,
      "нельзя создать .xlsx без единого листа",
      [](const std::filesystem::path& target, size_t count) {
        return verb_for(target) + " Excel " + path_text(target) + " (листов: " + std::to_string(count) + ")";
      },
      kWriteXlsxNote);
}

// The title is worded as an edit whatever is on disk, since verb_for is not consulted and this
// function does not look for the file itself.
ToolResult patch_docx_tool(const ToolContext& ctx, const json& args) {
  return propose_list<office::DocxEdit>(
      ctx, args, "edits", OfficePendingKind::patch_docx, office::docx_edits_from_json, "список правок .docx пуст",
      [](const std::filesystem::path& target, size_t count) {
        return "Внести правки в Word " + path_text(target) + " (правок: " + std::to_string(count) + ")";
      },
      kPatchDocxNote);
}

// Follows the same path as patch_docx_tool with a different decoder and kind; the count in the
// title is the number of decoded cell edits.
ToolResult patch_xlsx_tool(const ToolContext& ctx, const json& args) {
  return propose_list<office::XlsxCellEdit>(
      ctx, args, "edits", OfficePendingKind::patch_xlsx, office::xlsx_cell_edits_from_json,
      "список правок ячеек .xlsx пуст",
      [](const std::filesystem::path& target, size_t count) {
        return "Изменить ячейки Excel " + path_text(target) + " (правок: " + std::to_string(count) + ")";
      },
      kPatchXlsxNote);
}

// The only proposing tool here that reads the folder's contents first, because its title and
// payload need the counts and the plan of a scan.
ToolResult organize_folder_tool(const ToolContext& ctx, const json& args) {
  TOLVA_TRY_ASSIGN(const std::filesystem::path resolved, path_arg(args, "path"));
  // The optional keeps "no list given" apart from "an empty list given": null leaves it unset,
  // while [] is accepted, counted as 0 and stored as []. propose_list, by contrast, refuses an
  // empty list.
  std::optional<std::vector<office::FolderMove>> moves;
  if (const json given = arg(args, "moves"); !given.is_null()) {
    auto decoded = office::folder_moves_from_json(given);
    if (!decoded) return fail("некорректный список moves: " + decoded.error());
    moves = std::move(*decoded);
  }
  const std::filesystem::path target = shown_target(resolved);
  // Refused here already, so the owner is never asked to approve what approval would refuse.
  TOLVA_TRY(office::refuse_persona_folder(target));
  // A new scan is made for the proposal, so the totals and the plan do not depend on an earlier
  // office_scan_folder call.
  TOLVA_TRY_ASSIGN(const office::FolderScanReport report, office::scan_folder(path_text(target)));
  // The caller's list wins over the plan in the count. With 40 files, 25 planned moves and 3 given
  // ones, the title says "файлов: 40, к переносу: 3"; with no list given it says 25.
  const size_t counted = moves ? moves->size() : report.planned_moves.size();
  const std::string title = "Разобрать папку " + path_text(target) + " (файлов: " + std::to_string(report.total_files) +
                            ", к переносу: " + std::to_string(counted) +
                            ", дубликатов: " + std::to_string(report.duplicate_count) + ")";
  // The payload holds both lists: "moves" is the caller's choice or null, and "planned_moves" is
  // the scan's plan, kept even when the caller gave a list.
  ordered_json payload = ordered_json::object();
  payload["moves"] = moves ? office::to_json(*moves) : ordered_json(nullptr);
  payload["planned_moves"] = office::to_json(report.planned_moves);
  TOLVA_TRY_ASSIGN(const office::OfficePendingAction action,
                   propose(ctx, OfficePendingKind::organize_folder, target, title, std::move(payload)));
  return pending_result(action, kOrganizeNote);
}

}  // namespace tolva::office_tools
