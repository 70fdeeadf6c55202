// Table reconciliation: two tables (bank statements, a statement and a ledger export) stored as
// .xlsx, .csv or .tsv are reduced to (key, amount) rows, paired by key without regard to case
// and compared with a tolerance of one hundredth. The report gives counts, totals, mismatches,
// one-sided rows and a Markdown summary, and on request a three-sheet workbook. Stateless; safe
// from any thread; blocks while it reads and writes files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/result.h"

namespace tolva::office {

inline constexpr double kAmountTolerance = 0.01;
inline constexpr size_t kSummaryMismatchRows = 25;

struct ReconcileMismatch {
  std::string key;  // as written in table A
  double amount_a = 0;
  double amount_b = 0;
  double delta = 0;  // amount_a - amount_b
};

struct ReconcileMissingRow {
  std::string key;
  double amount = 0;
};

struct ReconcileReport {
  uint64_t rows_a = 0;
  uint64_t rows_b = 0;
  double total_a = 0;
  double total_b = 0;
  double total_delta = 0;
  uint64_t exact_matches = 0;
  std::vector<ReconcileMismatch> amount_mismatches;
  std::vector<ReconcileMissingRow> only_in_a;
  std::vector<ReconcileMissingRow> only_in_b;
  std::string markdown_summary;
  std::optional<std::string> report_xlsx;  // the workbook written, when one was asked for
};

// Keys in the order of the fields; "report_xlsx" is null when no workbook was written.
nlohmann::ordered_json to_json(const ReconcileReport& report);

// Refuses a report target that is table A or B, named directly, through a link or by another hard
// link: the compared table would be gone from its folder and a workbook left under its name.
Status refuse_report_over_table(const std::filesystem::path& target, std::string_view path_a,
                                std::string_view path_b);

// `key_column` and `amount_column` name header cells (contained, lower-cased); without them the
// usual header words are looked for.
Result<ReconcileReport> reconcile_tables(std::string_view path_a, std::string_view path_b,
                                         const std::optional<std::string>& key_column,
                                         const std::optional<std::string>& amount_column,
                                         const std::optional<std::string>& report_xlsx_path,
                                         const Clock& clock = system_clock());

}  // namespace tolva::office
