// Audit verdicts and the report.
#include "app/audit_report.h"

#include "common/json_write.h"
#include "common/unicode.h"

namespace tolva::shell {

namespace {

using nlohmann::json;

bool non_empty_list(const json& metrics, const char* key) {
  auto found = metrics.find(key);
  return found != metrics.end() && found->is_array() && !found->empty();
}

}  // namespace

bool valid_case_name(std::string_view name) {
  const std::filesystem::path path(name);
  if (path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

bool case_passes(const CaseOutcome& outcome) {
  if (outcome.setup_error || !outcome.metrics) return false;
  const json& metrics = *outcome.metrics;
  if (metrics.is_object()) {
    if (metrics.contains("__evalError")) return false;
    if (non_empty_list(metrics, "errors") || non_empty_list(metrics, "containerOverflows")) return false;
    if (auto overflow = metrics.find("docOverflow"); overflow != metrics.end() && *overflow == true) return false;
    if (auto custom = metrics.find("custom"); custom != metrics.end() && custom->is_object()) {
      if (auto ok = custom->find("ok"); ok != custom->end() && ok->is_boolean() && *ok == false) return false;
    }
  }
  return !outcome.screenshot_error;
}

json case_report(const AuditCase& spec, const CaseOutcome& outcome) {
  json report;
  report["name"] = spec.name;
  report["width"] = spec.width;
  report["height"] = spec.height;
  report["ok"] = case_passes(outcome);
  report["screenshot"] = utf8::decode_lossy(outcome.screenshot.string());
  report["screenshotError"] = jsonio::value_or_null(outcome.screenshot_error);
  if (!outcome.setup_error && outcome.metrics) {
    report["metrics"] = *outcome.metrics;
  } else {
    report["metrics"] = {{"setupError", jsonio::value_or_null(outcome.setup_error)},
                         {"metricsError", outcome.metrics ? json(nullptr) : json(outcome.metrics.error())}};
  }
  return report;
}

std::string audit_report_text(const std::vector<json>& cases) {
  bool ok = true;
  for (const json& one : cases) ok = ok && one.value("ok", false);
  json report;  // a sorted map: every object's keys come out in order
  report["ok"] = ok;
  report["cases"] = cases;
  return report.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace tolva::shell
