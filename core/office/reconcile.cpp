// Rows of B are grouped by lower-cased key; A's rows take partners from their key's group in
// B's order. Every output list follows the row order of A or B, never the map's.
#include "office/reconcile.h"

#include <cmath>
#include <unordered_map>

#include "common/json_record.h"
#include "common/unicode.h"
#include "office/markdown_table.h"
#include "office/number_text.h"
#include "office/safe_path.h"
#include "office/table_readers.h"
#include "office/xlsx_writer.h"

namespace tolva::office {
namespace {

// Compares two tables by key and reports what agrees, what differs and what stands on one side
// only. keyed_rows cuts each loaded table down to key and amount pairs, and pair_rows sorts these
// into the match count and lists of one ReconcileReport. The Markdown summary and the workbook
// sheets are drawn from that report, so pairing runs before both. The workbook is written last,
// after its target has been compared with both tables.
const std::vector<std::string> kKeyHints = {"номер", "док", "id", "код", "контрагент", "назнач", "описан", "счёт", "дата"};
const std::vector<std::string> kAmountHints = {"сумм", "итог", "amount", "total", "приход", "расход", "остаток", "рубл"};

using KeyedRows = std::vector<ReconcileMissingRow>;

// The bound is strict and works on raw doubles: 100.00 and 100.005 agree, 100.00 and 100.02 do
// not.
bool within_tolerance(double a, double b) { return std::fabs(a - b) < kAmountTolerance; }

size_t column_of(const Row& header, const std::optional<std::string>& named, const std::vector<std::string>& hints,
                 size_t fallback) {
  return detect_col_index(header, named ? std::vector<std::string>{uni::to_lower(*named)} : hints, fallback);
}

// The (key, amount) rows of the data rows; rows with an empty key or the key "итого" are left out.
KeyedRows keyed_rows(const Table& table, const std::optional<std::string>& key_column,
                     const std::optional<std::string>& amount_column) {
  const Row& header = table.front();
  const size_t key = column_of(header, key_column, kKeyHints, 0);
  // The last column is the fallback for amounts. An empty header gives 0, as size() - 1 would wrap
  // round to the largest size_t.
  const size_t amount = column_of(header, amount_column, kAmountHints, header.empty() ? 0 : header.size() - 1);
  KeyedRows rows;
  for (size_t i = 1; i < table.size(); ++i) {
    const Row& row = table[i];
    // A row may be shorter than the header: a missing key cell gives an empty key, which the next
    // test drops.
    const std::string k(key < row.size() ? uni::trim(row[key]) : std::string_view());
    // A statement's totals row, however its letters are cased ("Итого", "ИТОГО"), is no entry.
    if (k.empty() || uni::to_lower(k) == "итого") continue;
    // A missing or unreadable amount becomes 0 and the row stays, so it is still counted and
    // paired.
    rows.push_back({k, amount < row.size() ? parse_ru_number(row[amount]).value_or(0) : 0});
  }
  return rows;
}

// Removes and gives the first amount of `amounts` within the tolerance of `amount`.
std::optional<double> take_matching(std::vector<double>& amounts, double amount) {
  // The first amount in range wins, not the nearest. Callers only ask whether the optional holds
  // something, so a found 0 still counts as a match.
  for (auto it = amounts.begin(); it != amounts.end(); ++it) {
    if (within_tolerance(*it, amount)) {
      const double found = *it;
      amounts.erase(it);
      return found;
    }
  }
  return std::nullopt;
}

// Each row of A ends in one place: only_in_a when its key has no amounts left, exact_matches when
// an amount agrees, otherwise amount_mismatches. The last two use up one amount of B, so duplicate
// keys pair one to one.
void pair_rows(const KeyedRows& a, const KeyedRows& b, ReconcileReport& report) {
  std::unordered_map<std::string, std::vector<double>> left_in_b;
  for (const auto& row : b) left_in_b[uni::to_lower(row.key)].push_back(row.amount);
  for (const auto& row : a) {
    auto group = left_in_b.find(uni::to_lower(row.key));
    // A used-up group stays in the map, so emptiness is tested as well as absence; front() below
    // depends on it.
    if (group == left_in_b.end() || group->second.empty()) {
      report.only_in_a.push_back(row);
    } else if (take_matching(group->second, row.amount)) {
      ++report.exact_matches;
    } else {
      // With 50 and 80 left under the key, an A row of 70 takes 50 and reports a delta of 20; 80
      // stays for a later row or for only_in_b.
      const double other = group->second.front();
      group->second.erase(group->second.begin());
      report.amount_mismatches.push_back({row.key, row.amount, other, row.amount - other});
    }
  }
  // What is left in the groups met no row of A. Going through B's rows brings back the key as B
  // spells it, which the lower-cased map has lost. If B has a key twice with 10 and A once, the
  // first B row takes the remaining 10 and the second finds nothing.
  for (const auto& row : b) {
    auto group = left_in_b.find(uni::to_lower(row.key));
    if (group != left_in_b.end() && take_matching(group->second, row.amount)) report.only_in_b.push_back(row);
  }
}

std::string markdown_summary(const ReconcileReport& r) {
  std::string out = format_markdown_table({{"Показатель", "Значение"},
                                           {"Строк в таблице А", std::to_string(r.rows_a)},
                                           {"Строк в таблице Б", std::to_string(r.rows_b)},
                                           {"Итого по таблице А", two_decimals(r.total_a)},
                                           {"Итого по таблице Б", two_decimals(r.total_b)},
                                           {"Разница (А \u2212 Б)", two_decimals(r.total_delta)},
                                           {"Точных совпадений", std::to_string(r.exact_matches)},
                                           {"Расхождений по сумме", std::to_string(r.amount_mismatches.size())},
                                           {"Только в А", std::to_string(r.only_in_a.size())},
                                           {"Только в Б", std::to_string(r.only_in_b.size())}});
  if (r.amount_mismatches.empty()) return out;
  Table mismatches = {{"Ключ", "Сумма А", "Сумма Б", "Разница"}};
  // Of 40 mismatches the summary lists the first 25, while the count above still says 40; the
  // workbook gets them all.
  for (size_t i = 0; i < r.amount_mismatches.size() && i < kSummaryMismatchRows; ++i) {
    const auto& m = r.amount_mismatches[i];
    mismatches.push_back({m.key, two_decimals(m.amount_a), two_decimals(m.amount_b), two_decimals(m.delta)});
  }
  return out + "\n\n**Расхождения по суммам:**\n\n" + format_markdown_table(mismatches);
}

std::vector<SheetInput> report_sheets(const ReconcileReport& r) {
  SheetInput summary{"Сводка",
                     {{"Показатель", "Значение"},
                      {"Строк А", std::to_string(r.rows_a)},
                      {"Строк Б", std::to_string(r.rows_b)},
                      {"Итого А", two_decimals(r.total_a)},
                      {"Итого Б", two_decimals(r.total_b)},
                      {"Дельта (А - Б)", two_decimals(r.total_delta)},
                      {"Совпадений", std::to_string(r.exact_matches)}},
                     {}};
  SheetInput mismatches{"Расхождения", {{"Ключ", "Сумма А", "Сумма Б", "Дельта"}}, {1, 2, 3}};
  for (const auto& m : r.amount_mismatches) {
    mismatches.rows.push_back({m.key, two_decimals(m.amount_a), two_decimals(m.amount_b), two_decimals(m.delta)});
  }
  SheetInput unpaired{"Без пары", {{"Источник", "Ключ", "Сумма"}}, {2}};
  for (const auto& row : r.only_in_a) unpaired.rows.push_back({"Только в А", row.key, two_decimals(row.amount)});
  for (const auto& row : r.only_in_b) unpaired.rows.push_back({"Только в Б", row.key, two_decimals(row.amount)});
  return {std::move(summary), std::move(mismatches), std::move(unpaired)};
}

// A function-local static is built once, on first use, even when several threads arrive together;
// both one-sided lists share it in to_json.
const jsonio::Record<ReconcileMissingRow>& missing_row_record() {
  static const auto record = jsonio::Record<ReconcileMissingRow>("ReconcileMissingRow")
                                 .required("key", &ReconcileMissingRow::key)
                                 .required("amount", &ReconcileMissingRow::amount);
  return record;
}

const jsonio::Record<ReconcileMismatch>& mismatch_record() {
  static const auto record = jsonio::Record<ReconcileMismatch>("ReconcileMismatch")
                                 .required("key", &ReconcileMismatch::key)
                                 .required("amount_a", &ReconcileMismatch::amount_a)
                                 .required("amount_b", &ReconcileMismatch::amount_b)
                                 .required("delta", &ReconcileMismatch::delta);
  return record;
}

}  // namespace

nlohmann::ordered_json to_json(const ReconcileReport& report) {
  static const auto record = jsonio::Record<ReconcileReport>("ReconcileReport")
                                 .required("rows_a", &ReconcileReport::rows_a)
                                 .required("rows_b", &ReconcileReport::rows_b)
                                 .required("total_a", &ReconcileReport::total_a)
                                 .required("total_b", &ReconcileReport::total_b)
                                 .required("total_delta", &ReconcileReport::total_delta)
                                 .required("exact_matches", &ReconcileReport::exact_matches)
                                 .required("amount_mismatches", &ReconcileReport::amount_mismatches, mismatch_record())
                                 .required("only_in_a", &ReconcileReport::only_in_a, missing_row_record())
                                 .required("only_in_b", &ReconcileReport::only_in_b, missing_row_record())
                                 .required("markdown_summary", &ReconcileReport::markdown_summary)
                                 .defaulted("report_xlsx", &ReconcileReport::report_xlsx);
  return record.write(report);
}

Status refuse_report_over_table(const std::filesystem::path& target, std::string_view path_a,
                                std::string_view path_b) {
  for (std::string_view table : {path_a, path_b}) {
    auto resolved = resolve_safe_office_path(utf8::decode_lossy(table));
    std::error_code ec;
    // Compares the files themselves, not their names. The overload with an error code reports a
    // failed lookup as false instead of throwing, so a target that does not exist yet passes.
    if (resolved && std::filesystem::equivalent(target, *resolved, ec)) {
      return fail("отчёт сверки нельзя записать поверх сверяемой таблицы: " + path_text(target));
    }
  }
  return ok();
}

Result<ReconcileReport> reconcile_tables(std::string_view path_a, std::string_view path_b,
                                         const std::optional<std::string>& key_column,
                                         const std::optional<std::string>& amount_column,
                                         const std::optional<std::string>& report_xlsx_path, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const Table table_a, load_table_from_path(path_a));
  TOLVA_TRY_ASSIGN(const Table table_b, load_table_from_path(path_b));
  // keyed_rows reads the header without a test of its own, so this has to come first. A table
  // whose data rows are all left out still passes and gives a count of 0.
  if (table_a.size() < 2 || table_b.size() < 2) {
    return fail("обе таблицы должны содержать заголовок и хотя бы одну строку данных");
  }
  const KeyedRows a = keyed_rows(table_a, key_column, amount_column);
  const KeyedRows b = keyed_rows(table_b, key_column, amount_column);

  ReconcileReport report;
  report.rows_a = a.size();
  report.rows_b = b.size();
  // Totals come from the kept rows: entries of 100 and 50 above a totals row of 150 give 150, not
  // 300.
  for (const auto& row : a) report.total_a += row.amount;
  for (const auto& row : b) report.total_b += row.amount;
  report.total_delta = report.total_a - report.total_b;
  pair_rows(a, b, report);
  report.markdown_summary = markdown_summary(report);

  if (report_xlsx_path) {
    // The target is resolved and compared before anything is written, since the write would
    // replace a compared table. An error here ends the call without a report.
    TOLVA_TRY_ASSIGN(const std::filesystem::path target,
                     resolve_safe_office_path(utf8::decode_lossy(*report_xlsx_path)));
    TOLVA_TRY(refuse_report_over_table(target, path_a, path_b));
    TOLVA_TRY(write_xlsx_file(target, report_sheets(report), clock));
    report.report_xlsx = path_text(target);
  }
  return report;
}

}  // namespace tolva::office
