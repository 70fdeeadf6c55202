// The tools that only read: the folder scan, document reading, and the reconciliation, whose
// report workbook, when one is asked for, becomes a pending action like every other write.
#include <algorithm>

#include "common/files.h"
#include "common/json_write.h"
#include "office/document_reader.h"
#include "office/folder_scan.h"
#include "office/number_text.h"
#include "office/reconcile.h"
#include "office/xlsx_writer.h"
#include "server/tool_calls.h"
#include "server/tools.h"

namespace tolva::office_tools {
namespace {

using nlohmann::json;

// The two sheets of the report workbook: counts, then every mismatch and one-sided row.
std::vector<office::SheetInput> report_sheets(const office::ReconcileReport& r) {
  // Counts are written as text because every cell of a SheetInput row here is a string. The first
  // row of each sheet is its heading.
  office::SheetInput summary{"Сводка",
                             {{"Показатель", "Значение"},
                              {"Совпало точно", std::to_string(r.exact_matches)},
                              {"Расхождения по сумме", std::to_string(r.amount_mismatches.size())},
                              {"Только в первой таблице", std::to_string(r.only_in_a.size())},
                              {"Только во второй таблице", std::to_string(r.only_in_b.size())}},
                             {}};
  office::SheetInput details{"Расхождения", {{"Тип", "Ключ", "Сумма A", "Сумма B", "Разница"}}, {}};
  // Each row has five cells in the order of the heading above; a column added there has to be
  // added in all three loops.
  for (const auto& m : r.amount_mismatches) {
    details.rows.push_back({"Расхождение", m.key, office::two_decimals(m.amount_a), office::two_decimals(m.amount_b),
                            office::two_decimals(m.delta)});
  }
  // The side that has no such row, and the difference, stay empty and are not filled with zero, so
  // a missing row cannot be mistaken for one with a zero amount.
  for (const auto& row : r.only_in_a) details.rows.push_back({"Только в A", row.key, office::two_decimals(row.amount), "", ""});
  for (const auto& row : r.only_in_b) details.rows.push_back({"Только в B", row.key, "", office::two_decimals(row.amount), ""});
  return {std::move(summary), std::move(details)};
}

// Gives the same list form that write_xlsx_tool stores under "sheets", so both tools produce
// write_xlsx actions with one payload layout.
nlohmann::ordered_json sheets_json(const std::vector<office::SheetInput>& sheets) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const office::SheetInput& sheet : sheets) list.push_back(office::to_json(sheet));
  return list;
}

}  // namespace

// Needs nothing from the context: the scan depends on the path alone and stores no action.
ToolResult scan_folder_tool(const ToolContext&, const json& args) {
  TOLVA_TRY_ASSIGN(const std::filesystem::path folder, path_arg(args, "path"));
  TOLVA_TRY_ASSIGN(const office::FolderScanReport report, office::scan_folder(path_text(folder)));
  return jsonio::write_pretty(office::to_json(report));
}

ToolResult read_document_tool(const ToolContext&, const json& args) {
  TOLVA_TRY_ASSIGN(const std::filesystem::path document, path_arg(args, "path"));
  // The clamp is applied to the default as well as to a given number. A max_chars of 0 becomes
  // office::kMinReadChars and a huge one kReadMaxChars, so an odd limit changes the length of the
  // answer and does not fail the call.
  const uint64_t max_chars =
      std::clamp<uint64_t>(count_arg(args, "max_chars").value_or(kReadDefaultChars), office::kMinReadChars, kReadMaxChars);
  TOLVA_TRY_ASSIGN(const office::DocumentReadResult result, office::read_document(path_text(document), max_chars));
  return jsonio::write_pretty(office::to_json(result));
}

// The comparison runs before the report path is looked at, so a failed comparison ends the call
// with no pending action. Without a usable key or amount column name, the choice of columns is
// left to office::reconcile_tables.
ToolResult reconcile_tables_tool(const ToolContext& ctx, const json& args) {
  TOLVA_TRY_ASSIGN(const std::filesystem::path path_a, path_arg(args, "path_a"));
  TOLVA_TRY_ASSIGN(const std::filesystem::path path_b, path_arg(args, "path_b"));
  TOLVA_TRY_ASSIGN(const office::ReconcileReport report,
                   office::reconcile_tables(path_text(path_a), path_text(path_b), optional_text_arg(args, "key_column"),
                                            optional_text_arg(args, "amount_column"), std::nullopt));
  // With no report path the report itself is the whole answer, pretty-printed; below, it sits
  // under "report" in a compact object.
  if (!optional_text_arg(args, "report_xlsx_path")) return jsonio::write_pretty(office::to_json(report));
  // The path is then checked against both inputs before anything is proposed, because approving a
  // report that targets one of the compared tables would overwrite the owner's data.
  TOLVA_TRY_ASSIGN(const std::filesystem::path resolved, path_arg(args, "report_xlsx_path"));
  TOLVA_TRY(office::refuse_report_over_table(resolved, path_text(path_a), path_text(path_b)));
  const std::filesystem::path target = shown_target(resolved);
  // The sheets are made from the report now and stored in the action, so the workbook to be
  // approved holds the same figures as this answer, even if the tables change in the meantime.
  TOLVA_TRY_ASSIGN(const office::OfficePendingAction action,
                   propose(ctx, office::OfficePendingKind::write_xlsx, target,
                           "Сохранить отчёт сверки " + path_text(target),
                           {{"sheets", sheets_json(report_sheets(report))}}));
  // The full report is returned along with the action, so the caller can use the result without
  // waiting for approval; "report_write_status" speaks of the workbook alone.
  json out = json::object();
  out["pending_action"] = json(office::to_json(action));
  out["report"] = json(office::to_json(report));
  out["report_write_status"] = "pending_approval";
  return jsonio::write_compact(out);
}

}  // namespace tolva::office_tools
