// The account's quota at the cloud gateway: the command's operation asks the gateway for the
// quota record, turns millionths of a rouble into roubles and answers one ServerQuotaResult
// whose state says what happened. When no fresh record comes, the answer shows the last record
// that arrived with state "ok" for the same origin and key in this process, marked stale; the
// cache is keyed by the origin and a digest of the key, so a changed key never shows another
// key's account. Blocking (one request at most); safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/json_record.h"
#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

struct ServerQuotaPayload {
  std::string plan_id;
  std::string subscription_status;
  bool cancel_at_period_end = false;
  std::string quota_state;
  uint64_t quota_version = 0;
  int64_t hard_budget_micros = 0;
  int64_t base_spent_micros = 0;
  int64_t active_reserved_micros = 0;
  int64_t bonus_granted_micros = 0;
  int64_t bonus_spent_micros = 0;
  int64_t bonus_remaining_micros = 0;
  double used_pct = 0;
  uint64_t cooldown_pct = 0;
  std::string current_period_end;

  friend bool operator==(const ServerQuotaPayload&, const ServerQuotaPayload&) = default;
};

// All fourteen keys required, unknown keys ignored.
const jsonio::Record<ServerQuotaPayload>& quota_payload_reader();
nlohmann::ordered_json quota_payload_json(const ServerQuotaPayload& payload);

struct ServerQuotaResult {
  std::string state;
  std::optional<uint16_t> http_status;
  std::string message;
  bool stale = false;
  std::optional<ServerQuotaPayload> quota;
  std::optional<double> budget_rub;
  std::optional<double> spent_rub;
  std::optional<double> remaining_rub;
  std::string endpoint_base;
  std::string checked_at;
};

nlohmann::ordered_json quota_result_json(const ServerQuotaResult& result);

struct QuotaMoney {
  double budget_rub = 0;
  double spent_rub = 0;
  double remaining_rub = 0;
};

// Roubles rounded to kopecks, halves away from zero. The remainder is budget plus bonus left
// minus spent and reserved, taken without overflow and held to [0, INT64_MAX] micros.
double micros_to_rub(int64_t micros);
QuotaMoney quota_money(const ServerQuotaPayload& payload);

// The result with the money of `remembered` and `stale` true when one is given, all null and
// `stale` false otherwise; checked_at is the clock's time.
ServerQuotaResult cached_result(std::string state, std::optional<uint16_t> http_status, std::string message,
                                std::string origin, std::optional<ServerQuotaPayload> remembered, const Clock& clock);

// GET "{origin}/v1/account/quota" and the state its outcome maps to; never fails. Writes the last
// gateway answer (remember_gateway_response). A stop request ends the request as one that got
// no answer.
ServerQuotaResult fetch_server_quota_with_agent(const std::string& origin, std::string key,
                                                std::optional<ServerQuotaPayload> remembered, const Clock& clock,
                                                std::stop_token stop = {});

// The operation of tolva_server_quota_status for the active persona folder. Fails only when the
// configured base address is refused.
Result<ServerQuotaResult> server_quota_status(const fs::path& persona_dir, const Clock& clock = system_clock(),
                                              std::stop_token stop = {});

}  // namespace tolva::shell
