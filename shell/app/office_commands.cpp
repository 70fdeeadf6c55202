// Bindings of the office commands: argument keys in the order they are read, then the office
// operation; its record or its error text, unchanged, is the answer.
#include "app/office_commands.h"

#include "app/shell_state.h"
#include "common/unicode.h"
#include "office/document_backup.h"
#include "office/document_preview.h"
#include "office/docx_patch.h"
#include "office/folder_organize.h"
#include "office/folder_scan.h"
#include "office/office_pending.h"
#include "office/reconcile.h"
#include "office/safe_path.h"
#include "office/xlsx_patch.h"

namespace tolva::shell {

namespace {

using nlohmann::ordered_json;

// The path argument through the office path gate, as text for the operation that follows.
Result<std::string> checked_path(const std::string& path) {
  TOLVA_TRY_ASSIGN(const fs::path resolved, office::resolve_safe_office_path(path));
  return path_text(resolved);
}

CommandResult scan_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string path, args.required<std::string>("path"));
  TOLVA_TRY_ASSIGN(const std::optional<bool> organize, args.optional<bool>("organize"));
  TOLVA_TRY_ASSIGN(const std::string folder, checked_path(path));
  TOLVA_TRY_ASSIGN(const office::FolderScanReport report, office::scan_folder(folder, system_clock(), context.quit));
  ordered_json moves = nullptr;
  if (organize.value_or(false)) {
    TOLVA_TRY_ASSIGN(const std::vector<office::FolderMove> made, office::organize_folder(folder, std::nullopt, system_clock(), {}, context.quit));
    moves = office::to_json(made);
  }
  ordered_json out = ordered_json::object();
  out["moves"] = std::move(moves);
  out["report"] = office::to_json(report);
  return out;
}

CommandResult reconcile_command(CommandContext&, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string path_a, args.required<std::string>("pathA"));
  TOLVA_TRY_ASSIGN(const std::string path_b, args.required<std::string>("pathB"));
  TOLVA_TRY_ASSIGN(const std::optional<std::string> key_column, args.optional<std::string>("keyCol"));
  TOLVA_TRY_ASSIGN(const std::optional<std::string> amount_column, args.optional<std::string>("amountCol"));
  TOLVA_TRY_ASSIGN(const std::optional<std::string> report_xlsx, args.optional<std::string>("reportXlsx"));
  TOLVA_TRY_ASSIGN(const std::string table_a, checked_path(path_a));
  TOLVA_TRY_ASSIGN(const std::string table_b, checked_path(path_b));
  std::optional<std::string> report;
  if (report_xlsx && !uni::trim(*report_xlsx).empty()) {
    TOLVA_TRY_ASSIGN(report, checked_path(*report_xlsx));
  }
  TOLVA_TRY_ASSIGN(const office::ReconcileReport result,
                   office::reconcile_tables(table_a, table_b, key_column, amount_column, report));
  return office::to_json(result);
}

CommandResult patch_docx_command(CommandContext&, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string path, args.required<std::string>("path"));
  TOLVA_TRY_ASSIGN(const std::vector<office::DocxEdit> edits, args.read_with("edits", office::docx_edits_from_node));
  TOLVA_TRY_ASSIGN(const office::DocumentPatchResult result, office::patch_docx_file(path, edits));
  return office::to_json(result);
}

CommandResult patch_xlsx_command(CommandContext&, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string path, args.required<std::string>("path"));
  TOLVA_TRY_ASSIGN(const std::vector<office::XlsxCellEdit> edits, args.read_with("edits", office::xlsx_cell_edits_from_node));
  TOLVA_TRY_ASSIGN(const office::DocumentPatchResult result, office::patch_xlsx_file(path, edits));
  return office::to_json(result);
}

CommandResult restore_backup_command(CommandContext&, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string path, args.required<std::string>("path"));
  TOLVA_TRY_ASSIGN(const std::string backup_path, args.required<std::string>("backupPath"));
  TOLVA_TRY(office::restore_doc_backup(path, backup_path));
  return ordered_json(nullptr);
}

CommandResult preview_command(CommandContext&, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string path, args.required<std::string>("path"));
  TOLVA_TRY_ASSIGN(const office::DocumentPreview preview, office::preview_document(path));
  return office::to_json(preview);
}

// Approval answers the action and the copy kept of a file it replaced; rejection, the action.
CommandResult resolve_pending_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string id, args.required<std::string>("actionId"));
  TOLVA_TRY_ASSIGN(const bool approve, args.required<bool>("approve"));
  const fs::path folder = context.state->persona_dir->get();
  if (approve) {
    TOLVA_TRY_ASSIGN(const office::OfficeDecision decision, office::approve_office_pending(folder, id));
    return office::to_json(decision);
  }
  TOLVA_TRY_ASSIGN(const office::OfficePendingAction action, office::reject_office_pending(folder, id));
  return office::to_json(action);
}

CommandResult list_pending_command(CommandContext& context, const CommandArgs&) {
  const fs::path folder = context.state->persona_dir->get();
  ordered_json out = ordered_json::array();
  for (const office::OfficePendingAction& action :
       office::list_office_pending(folder, office::OfficePendingStatus::pending_approval)) {
    out.push_back(office::to_json(action));
  }
  return out;
}

}  // namespace

void bind_office_commands(CommandTable& table) {
  table.bind({"tolva_office_resolve_pending", Runs::task, true, "office pending task failed: ", resolve_pending_command});
  table.bind({"tolva_office_restore_backup", Runs::task, false, "office restore backup task failed: ",
              restore_backup_command});
  table.bind({"tolva_office_patch_xlsx", Runs::task, false, "office patch xlsx task failed: ", patch_xlsx_command});
  table.bind({"tolva_office_patch_docx", Runs::task, false, "office patch docx task failed: ", patch_docx_command});
  table.bind({"tolva_office_preview_document", Runs::task, false, "office preview task failed: ", preview_command});
  table.bind({"tolva_office_reconcile", Runs::task, false, "office reconcile task failed: ", reconcile_command});
  table.bind({"tolva_office_scan", Runs::task, false, "office scan task failed: ", scan_command});
  table.bind({"tolva_office_list_pending", Runs::main, true, "", list_pending_command});
}

}  // namespace tolva::shell
