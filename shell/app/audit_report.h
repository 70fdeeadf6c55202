// The web view audit's verdicts and its report: whether one case passed, the case's record in
// report.json, and the report's text (keys sorted, two-space indent). Pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/audit_request.h"
#include "common/result.h"

namespace tolva::shell {

inline constexpr std::string_view kBadCaseName = "недопустимое имя случая";

// What one case gave.
struct CaseOutcome {
  std::optional<std::string> setup_error;
  Result<nlohmann::json> metrics;            // the checks' answer, or why there is none
  std::filesystem::path screenshot;          // "{outDir}/{name}.png"
  std::optional<std::string> screenshot_error;
};

// A case name names a file inside the output folder: not absolute, no ".." component (a plain
// separator makes a subfolder).
bool valid_case_name(std::string_view name);

// The case passes when its setup and checks ran, the page reported no error, overflowed nowhere,
// its custom checks did not say ok false, and the snapshot was written.
bool case_passes(const CaseOutcome& outcome);

// {name, width, height, ok, screenshot, screenshotError, metrics} of one case.
nlohmann::json case_report(const AuditCase& spec, const CaseOutcome& outcome);

// {ok, cases} as the report file's text.
std::string audit_report_text(const std::vector<nlohmann::json>& cases);

}  // namespace tolva::shell
