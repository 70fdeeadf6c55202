// Payloads of the autonomy events, built as sorted trees.
#include "app/autonomy_events.h"

namespace tolva::shell {

namespace {

// nlohmann::json keeps object keys sorted, while ordered_json keeps them as inserted. Copying from
// the first into the second therefore fixes the alphabetical order at every depth.
nlohmann::ordered_json sorted(const nlohmann::json& tree) { return nlohmann::ordered_json(tree); }

}  // namespace

nlohmann::ordered_json autonomy_event(const autonomy::AutonomyStatus& status) {
  // The status record is converted to a sorted tree before it goes in, otherwise its own keys
  // would keep their insertion order. The outer keys come out as "status", then "t", whatever
  // order they are written in here.
  return sorted({{"t", "autonomy"}, {"status", nlohmann::json(autonomy::status_json(status))}});
}

nlohmann::ordered_json quota_event(const quota::QuotaSnapshot& snapshot) {
  return sorted({{"t", "quota"}, {"status", nlohmann::json(quota::snapshot_json(snapshot))}});
}

nlohmann::ordered_json run_event(const autonomy::ExecutedScheduleNotice& notice) {
  return sorted({{"t", "autonomy_run"},
                 {"title", notice.title},
                 {"status", notice.status},
                 {"summary", notice.summary},
                 {"deliveredTg", notice.delivered_tg}});
}

nlohmann::ordered_json companion_run_event(const autonomy::CompanionRunEntry& run) {
  return sorted({{"t", "companion_run"}, {"run", nlohmann::json(autonomy::companion_entry_json(run))}});
}

void emit_status_events(const std::filesystem::path& dir, const std::function<void(const nlohmann::ordered_json&)>& emit,
                        const Clock& clock) {
  // The two reads are independent: a status that cannot be built is skipped without an error, and
  // the quota is still tried.
  if (auto status = autonomy::status_info(dir)) emit(autonomy_event(*status));
  if (auto snapshot = quota::current_snapshot(dir, clock)) emit(quota_event(*snapshot));
}

void emit_run_events(const std::filesystem::path& dir, const std::vector<autonomy::ExecutedScheduleNotice>& notices,
                     const std::function<void(const nlohmann::ordered_json&)>& emit, const Clock& clock) {
  // The status and quota go first, so the page has the state after the tick before it hears of the
  // single runs.
  emit_status_events(dir, emit, clock);
  for (const autonomy::ExecutedScheduleNotice& notice : notices) emit(run_event(notice));
}

}  // namespace tolva::shell
