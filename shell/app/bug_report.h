// Structured bug reports to the cloud gateway: a fixed-form record of a problem category, the
// client's version and platform, the last gateway status and request id, and seven diagnostic
// codes computed here; it has no field for free text. The preview builds the exact text that
// would be sent and its SHA-256 without any network traffic; the send uploads that text byte
// for byte, only with consent and only when it still has the previewed digest and reads as a
// report under strict rules. Blocking; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/find_binary.h"
#include "common/json_record.h"
#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 7> kIssueCategories = {
    "auth_or_key", "model_timeout", "quota_mismatch", "pc_ops_or_files", "printer", "ui_freeze", "other"};
inline constexpr std::string_view kConsentVersion = "v2026-12-22-pilot";
inline constexpr size_t kReportSizeLimit = 16384;

struct ClientBugReportPayload {
  std::string issue_category;
  std::string client_version;
  std::string os_family;
  std::optional<uint16_t> gateway_http_status;
  std::optional<std::string> gateway_request_id;
  std::vector<std::string> doctor_check_codes;
  bool consent_accepted = false;
  std::string consent_version;
};

// Strict: unknown and repeated keys refused, all but the two gateway facts required.
const jsonio::Record<ClientBugReportPayload>& bug_report_reader();
// The report text: two-space indented JSON in field order, absent gateway facts left out.
std::string bug_report_text(const ClientBugReportPayload& payload);

struct BugReportPreview {
  std::string payload_json;
  std::string payload_sha256;
  std::string endpoint_url;
};
nlohmann::ordered_json preview_json(const BugReportPreview& preview);

struct BugReportSendResult {
  bool ok = false;
  std::optional<uint16_t> http_status;
  std::optional<std::string> report_id;
  std::optional<std::string> error_code;
  std::string message;
};
nlohmann::ordered_json send_result_json(const BugReportSendResult& result);

// The seven codes from the installation probes the doctor reports, in order: core, key store,
// engines, memory, disk encryption, cloud key, compressor, each "…_OK"/"MODELS_READY" or its
// warning. Programs are looked up in `programs`; the persona id is the folder's name or "vela".
std::vector<std::string> sanitize_doctor_codes(const fs::path& root, const fs::path& persona_dir,
                                               const BinarySearch& programs);

// The checks and the text of a preview. Errors: "Недопустимая категория проблемы", "Некорректный
// HTTP-код шлюза", "Некорректный UUID запроса шлюза", "Диагностический код не прошёл проверку
// ASCII-формата", "Размер техпакета превышает 16 KiB".
Result<BugReportPreview> build_bug_report_preview_from_codes(const std::string& origin, std::string_view category,
                                                             std::vector<std::string> codes,
                                                             std::optional<uint16_t> status,
                                                             std::optional<std::string> request_id);

// The local checks of a send, then the upload; never fails (refusals and answers are results).
// A stop request ends the upload as one that got no answer ("offline").
BugReportSendResult send_bug_report_exact(const std::string& origin, std::string key, const std::string& text,
                                          std::string_view expected_sha256, bool consent, std::stop_token stop = {});

// The operations of tolva_bug_report_preview and tolva_bug_report_send for the active persona
// folder. Both fail only when the configured base address is refused; the preview also with its
// checks' texts.
Result<BugReportPreview> bug_report_preview(const fs::path& persona_dir, std::string_view category,
                                            std::optional<uint16_t> status, std::optional<std::string> request_id,
                                            const BinarySearch& programs);
Result<BugReportSendResult> bug_report_send(const fs::path& persona_dir, const std::string& text,
                                            std::string_view expected_sha256, bool consent,
                                            std::stop_token stop = {});

}  // namespace tolva::shell
