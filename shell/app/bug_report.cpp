// Bug reports: the diagnostic codes, the preview's checks and text, the send's checks, upload
// and answer.
#include "app/bug_report.h"

#include <algorithm>

#include "app/cloud_gateway.h"
#include "app/install_probes.h"
#include "app/key_scope.h"
#include "common/crypto.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "providers/provider_keys.h"
#include "vault/disk_access.h"

namespace tolva::shell {

namespace {

constexpr std::string_view kOsFamily = "macos";
constexpr size_t kAnswerBodyLimit = 32768;
constexpr size_t kCodesTaken = 32;
constexpr size_t kLongestCode = 48;

bool is_category(std::string_view text) {
  return std::find(kIssueCategories.begin(), kIssueCategories.end(), text) != kIssueCategories.end();
}

// Accepts 1 to 48 characters, each an ASCII capital, a digit, "_", "-" or ":". "CORE_OK" passes,
// while "core ok" fails on its small letters and its space, which keeps free text out of the
// report.
bool is_code(std::string_view code) {
  if (code.empty() || code.size() > kLongestCode) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
  });
}

// Only the expected digest is trimmed, since it comes back from the caller; letter case is ignored
// on both sides. An expected " AB12 " thus matches an actual "ab12".
bool same_digest(std::string_view actual, std::string_view expected) {
  expected = uni::trim(expected);
  return actual.size() == expected.size() && uni::ascii_lower(actual) == uni::ascii_lower(expected);
}

// A refusal without an HTTP status: the two empty fields are the status and the report id, which
// exist only once a server has answered.
BugReportSendResult refused(std::string_view code, std::string_view message) {
  return BugReportSendResult{false, std::nullopt, std::nullopt, std::string(code), std::string(message)};
}

// The string member "report_id", else the string member "id"; the body need not be JSON.
std::optional<std::string> report_id_of(std::string_view body) {
  auto tree = jsonio::parse(body);
  if (!tree || tree->kind != jsonio::Kind::object) return std::nullopt;
  // The type is tested as well as the name, so a numeric "report_id" is passed over and a string
  // "id" is still found.
  for (std::string_view key : {"report_id", "id"}) {
    const jsonio::Node* member = tree->find(key);
    if (member && member->kind == jsonio::Kind::string) return member->text;
  }
  return std::nullopt;
}

std::string refusal_message(uint16_t status) {
  switch (status) {
    case 401: return "Ключ недействителен — проверьте ключ доступа в настройках";
    case 413: return "Отчёт превышает ограничение 16 KiB";
    case 429: return "Слишком много отчётов — попробуйте позже";
    default: return "Сервер отклонил отчёт (HTTP " + std::to_string(status) + ")";
  }
}

const char* code_of(bool good, const char* ok, const char* otherwise) { return good ? ok : otherwise; }

}  // namespace

// The strict schema of a report. Only the two gateway fields may be missing, and an unknown field
// makes the read fail. The reader is built once, on the first call, and shared afterwards.
const jsonio::Record<ClientBugReportPayload>& bug_report_reader() {
  using P = ClientBugReportPayload;
  static const auto reader = jsonio::Record<P>("ClientBugReportPayload")
                                 .required("issue_category", &P::issue_category)
                                 .required("client_version", &P::client_version)
                                 .required("os_family", &P::os_family)
                                 .defaulted("gateway_http_status", &P::gateway_http_status)
                                 .defaulted("gateway_request_id", &P::gateway_request_id)
                                 .required("doctor_check_codes", &P::doctor_check_codes)
                                 .required("consent_accepted", &P::consent_accepted)
                                 .required("consent_version", &P::consent_version)
                                 .refuse_unknown();
  return reader;
}

// Writes the exact text that is shown, hashed and sent, with keys in the order of insertion. The
// gateway fields are left out when empty, which the reader allows. A field added here must be
// added to bug_report_reader too, or the send will refuse the text as invalid_schema.
std::string bug_report_text(const ClientBugReportPayload& p) {
  nlohmann::ordered_json out;
  out["issue_category"] = p.issue_category;
  out["client_version"] = p.client_version;
  out["os_family"] = p.os_family;
  if (p.gateway_http_status) out["gateway_http_status"] = *p.gateway_http_status;
  if (p.gateway_request_id) out["gateway_request_id"] = *p.gateway_request_id;
  out["doctor_check_codes"] = p.doctor_check_codes;
  out["consent_accepted"] = p.consent_accepted;
  out["consent_version"] = p.consent_version;
  return jsonio::write_pretty(out);
}

nlohmann::ordered_json preview_json(const BugReportPreview& preview) {
  nlohmann::ordered_json out;
  out["payload_json"] = preview.payload_json;
  out["payload_sha256"] = preview.payload_sha256;
  out["endpoint_url"] = preview.endpoint_url;
  out["consent_version"] = kConsentVersion;
  out["allowed_categories"] = nlohmann::ordered_json::array();
  for (std::string_view category : kIssueCategories) out["allowed_categories"].push_back(category);
  return out;
}

nlohmann::ordered_json send_result_json(const BugReportSendResult& r) {
  // Here absent values are written as null, so the page finds the same keys in every answer,
  // unlike the report text, which omits them.
  const auto or_null = [](const auto& value) { return jsonio::value_or_null<nlohmann::ordered_json>(value); };
  nlohmann::ordered_json out;
  out["ok"] = r.ok;
  out["http_status"] = or_null(r.http_status);
  out["report_id"] = or_null(r.report_id);
  out["error_code"] = or_null(r.error_code);
  out["message"] = r.message;
  return out;
}

// Gives one code per check, seven in all and in a fixed order, each chosen from two constant
// words. Nothing read along the way, such as the persona id, a path or the key, enters the codes.
std::vector<std::string> sanitize_doctor_codes(const fs::path& root, const fs::path& persona_dir,
                                               const BinarySearch& programs) {
  const std::string persona_id = persona_id_of(persona_dir);
  std::vector<std::string> codes;
  codes.emplace_back(code_of(probe_core(persona_dir).has_value(), "CORE_OK", "CORE_FAIL"));
  codes.emplace_back(code_of(keystore_chosen(probe_keystore_label()), "KEYSTORE_OK", "KEYSTORE_FAIL"));
  codes.emplace_back(code_of(count_ready_engines(root, persona_id, programs) > 0, "MODELS_READY", "MODELS_EMPTY"));
  codes.emplace_back(code_of(probe_memory(persona_dir).fine(), "MEMORY_OK", "MEMORY_WARN"));
  const bool encrypted = vault::detect_disk_encryption(persona_dir).state == vault::DiskEncryptionStatus::State::On;
  codes.emplace_back(code_of(encrypted, "DISK_ENC_OK", "DISK_ENC_WARN"));
  auto cloud_key = keystore::read_full(root, providers::key_slot::kKavraKey);
  // A failed read, a missing entry and a blank key all count as no key; the order of the tests
  // matters, as each one opens the next layer.
  const bool has_cloud_key = cloud_key && *cloud_key && !uni::is_blank(**cloud_key);
  // Only the yes or no is needed, so the key's text is wiped as soon as that is known.
  if (cloud_key && *cloud_key) secure_wipe(**cloud_key);
  codes.emplace_back(code_of(has_cloud_key, "CLOUD_KEY_OK", "CLOUD_KEY_MISSING"));
  codes.emplace_back(code_of(compressor_found(programs), "COMPRESSOR_OK", "COMPRESSOR_MISSING"));
  return codes;
}

// Checks every part that varies, then writes the text, and only then takes its digest. The first
// check that fails ends the build with its message, so a preview exists only for a report that
// passed them all.
Result<BugReportPreview> build_bug_report_preview_from_codes(const std::string& origin, std::string_view category,
                                                             std::vector<std::string> codes,
                                                             std::optional<uint16_t> status,
                                                             std::optional<std::string> request_id) {
  const std::string_view chosen = uni::trim(category);
  if (!is_category(chosen)) return fail("Недопустимая категория проблемы");
  if (status && !is_http_status(*status)) return fail("Некорректный HTTP-код шлюза");
  if (request_id) {
    std::string trimmed(uni::trim(*request_id));
    if (trimmed.empty()) {
      // A blank id means none was given: it is cleared, and the report then has no such field. Any
      // other text must have the shape of a UUID.
      request_id.reset();
    } else if (!is_uuid_shaped(trimmed)) {
      return fail("Некорректный UUID запроса шлюза");
    } else {
      request_id = std::move(trimmed);
    }
  }
  // The cut comes before the check, so codes past the limit are dropped unread: of 40 codes the
  // first 32 are checked and kept.
  if (codes.size() > kCodesTaken) codes.resize(kCodesTaken);
  if (!std::all_of(codes.begin(), codes.end(), is_code)) {
    return fail("Диагностический код не прошёл проверку ASCII-формата");
  }
  // The consent field is true from the start because the previewed bytes are the ones sent and
  // cannot be changed later. The owner's actual consent is a separate argument of
  // send_bug_report_exact.
  ClientBugReportPayload payload{std::string(chosen), std::string(kGatewayClientVersion), std::string(kOsFamily),
                                 status, std::move(request_id), std::move(codes), true, std::string(kConsentVersion)};
  std::string text = bug_report_text(payload);
  // Measured on the finished text in bytes, the same measure and limit that the send applies
  // again.
  if (text.size() > kReportSizeLimit) return fail("Размер техпакета превышает 16 KiB");
  std::string digest = sha256_hex(text);
  return BugReportPreview{std::move(text), std::move(digest), origin + "/v1/client/bug-report"};
}

// Runs every local check before the network is used. A refusal is an ordinary result with ok
// false, a code and a message, so this function has no separate error path.
BugReportSendResult send_bug_report_exact(const std::string& origin, std::string key, const std::string& text,
                                          std::string_view expected_sha256, bool consent, std::stop_token stop) {
  // The key is held by value, and this guard wipes that copy on every return, the early refusals
  // included. Callers should move their key in so that no second copy stays behind.
  struct Wipe {
    std::string& secret;
    ~Wipe() { secure_wipe(secret); }
  } wipe{key};
  if (!consent) return refused("consent_required", "Подтвердите согласие на отправку просмотренного отчёта");
  if (text.size() > kReportSizeLimit) return refused("payload_too_large", "Размер отчёта превышает 16 KiB");
  // Ties the send to the preview: a change of even one space in the text gives another digest and
  // stops here.
  if (!same_digest(sha256_hex(text), expected_sha256)) {
    return refused("preview_mismatch", "Содержимое отчёта изменилось после предпросмотра — повторите предпросмотр");
  }
  // A matching digest shows only that the text and the digest belong together, so the text must
  // still pass the schema. The parsed record is used for the checks alone.
  auto report = bug_report_reader().read_text(text);
  if (!report) return refused("invalid_schema", "Отчёт содержит недопустимые поля — свободный текст запрещён");
  if (!report->consent_accepted || !is_category(report->issue_category)) {
    return refused("invalid_schema", "Параметры отчёта не прошли локальную проверку");
  }

  // The body is the text as it was previewed, never written again.
  auto answer = gateway_exchange({"POST", origin + "/v1/client/bug-report", "application/json", text, std::move(stop)},
                                 key, kAnswerBodyLimit);
  // No answer came, so there is no HTTP status to report; the code "offline" tells this case from
  // a refusal by the server.
  if (!answer) return refused("offline", "Не удалось отправить отчёт — нет связи с сервером");
  const std::string body = answer->body.value_or(std::string());
  BugReportSendResult result;
  result.http_status = answer->status;
  // Any 2xx counts as delivered, even if the body names no report id. Everything else, a 302 as
  // much as a 500, goes on to the refusal below.
  if (answer->status >= 200 && answer->status <= 299) {
    result.ok = true;
    result.report_id = report_id_of(body);
    result.message = "Структурированный отчёт доставлен";
    return result;
  }
  // The code comes from the server's body, while the message shown depends on the status alone.
  result.error_code = parse_error_code(body);
  result.message = refusal_message(answer->status);
  return result;
}

Result<BugReportPreview> bug_report_preview(const fs::path& persona_dir, std::string_view category,
                                            std::optional<uint16_t> status, std::optional<std::string> request_id,
                                            const BinarySearch& programs) {
  const fs::path root = persona_root_and_id(persona_dir).root;
  auto base = keystore::read_full(root, providers::key_slot::kKavraBase);
  std::optional<std::string_view> configured;
  // This is a view into the string held by base, so base must stay alive until the origin has been
  // worked out. An unreadable or blank setting leaves it empty.
  if (base && *base && !uni::is_blank(**base)) configured = **base;
  TOLVA_TRY_ASSIGN(const std::string origin, normalize_api_origin(configured));
  const GatewayFacts remembered = last_gateway_response();
  // What the caller gave wins, and each missing value is filled from the last gateway response. A
  // blank request id counts as given: it is not replaced here, and the builder then drops it.
  if (!status) status = remembered.status;
  if (!request_id) request_id = remembered.request_id;
  return build_bug_report_preview_from_codes(origin, category, sanitize_doctor_codes(root, persona_dir, programs),
                                             status, std::move(request_id));
}

Result<BugReportSendResult> bug_report_send(const fs::path& persona_dir, const std::string& text,
                                            std::string_view expected_sha256, bool consent, std::stop_token stop) {
  auto access = resolve_kavra_key_and_origin(persona_root_and_id(persona_dir).root);
  if (!access) {
    // Only a missing key becomes a refusal that the page can explain; any other failure to resolve
    // the key or the origin is returned as an error.
    if (access.error() != kNoKey) return fail(access.error());
    return refused("no_key", "Сначала подключите ключ Кавра.Radiz в настройках");
  }
  // The key is moved, so the wipe in send_bug_report_exact acts on the string that carried it.
  return send_bug_report_exact(access->origin, std::move(access->key), text, expected_sha256, consent,
                               std::move(stop));
}

}  // namespace tolva::shell
