// The quota request, its states and messages, the money and the per-account cache.
#include "app/server_quota.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "app/cloud_gateway.h"
#include "app/key_scope.h"
#include "common/crypto.h"
#include "common/json_write.h"
#include "common/time_format.h"
#include "office/number_text.h"

namespace tolva::shell {

namespace {

constexpr size_t kQuotaBodyLimit = 65536;

// The money sums are taken in 128 bits (a GCC extension, named once here).
__extension__ using Wide = __int128;

// The last record with state "ok" per origin and key digest; lives for the process.
class QuotaCache {
 public:
  // Hands out a copy, so the caller can work on it without the lock while another thread stores a
  // newer record.
  std::optional<ServerQuotaPayload> get(const std::string& origin, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(slot(origin, key));
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& origin, const std::string& key, const ServerQuotaPayload& payload) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier record of the same account.
    records_[slot(origin, key)] = payload;
  }

 private:
  // The key itself is never kept: only its digest tells one account from another.
  static std::string slot(const std::string& origin, const std::string& key) {
    // The digest has a fixed length, so two different pairs of origin and digest cannot give the
    // same slot. A new key at the same origin gets a slot of its own and does not show the
    // previous account's figures.
    return origin + "\n" + sha256_hex(key);
  }
  std::mutex mutex_;
  std::map<std::string, ServerQuotaPayload> records_;
};

// Built on the first call, which C++ makes thread-safe for a local static, and shared by all later
// ones.
QuotaCache& quota_cache() {
  static QuotaCache cache;
  return cache;
}

nlohmann::ordered_json optional_json(const std::optional<double>& value) {
  return jsonio::value_or_null<nlohmann::ordered_json>(value);
}

// An empty message asks the caller to compose one from the status. The views point at string
// literals, so a row may be returned and kept freely.
struct StateRow {
  std::string_view state;
  std::string_view message;
};

// The answers other than "ok", "invalid_response" and "unauthorized", by status.
StateRow state_of_status(uint16_t status, std::string_view body) {
  switch (status) {
    case 402: return {"quota_exhausted", "Лимит расходов аккаунта исчерпан — управляйте им в личном кабинете Кавра.Radiz"};
    case 403:
      // The one status whose body matters: the error code in it separates an expired subscription
      // from a plain refusal.
      if (parse_error_code(body) == "subscription_expired") {
        return {"subscription_expired", "Срок доступа аккаунта истёк — продлите его в личном кабинете Кавра.Radiz"};
      }
      return {"forbidden", "Доступ к квоте запрещён политикой сервера"};
    case 429: return {"rate_limited", "Слишком много запросов квоты — повторите через минуту"};
    case 503: return {"accounting_unavailable", "Сервис учёта временно недоступен — показаны последние данные"};
    default: return {"server_error", ""};
  }
}

}  // namespace

// The field names are the same, and in the same order, as in quota_payload_json. A field added to
// one has to be added to the other, or it is read without being passed on.
const jsonio::Record<ServerQuotaPayload>& quota_payload_reader() {
  using P = ServerQuotaPayload;
  static const auto reader = jsonio::Record<P>("ServerQuotaPayload")
                                 .required("plan_id", &P::plan_id)
                                 .required("subscription_status", &P::subscription_status)
                                 .required("cancel_at_period_end", &P::cancel_at_period_end)
                                 .required("quota_state", &P::quota_state)
                                 .required("quota_version", &P::quota_version)
                                 .required("hard_budget_micros", &P::hard_budget_micros)
                                 .required("base_spent_micros", &P::base_spent_micros)
                                 .required("active_reserved_micros", &P::active_reserved_micros)
                                 .required("bonus_granted_micros", &P::bonus_granted_micros)
                                 .required("bonus_spent_micros", &P::bonus_spent_micros)
                                 .required("bonus_remaining_micros", &P::bonus_remaining_micros)
                                 .required("used_pct", &P::used_pct)
                                 .required("cooldown_pct", &P::cooldown_pct)
                                 .required("current_period_end", &P::current_period_end);
  return reader;
}

// The ordered JSON type keeps the order of insertion, so the order of these lines is the order in
// the output.
nlohmann::ordered_json quota_payload_json(const ServerQuotaPayload& p) {
  nlohmann::ordered_json out;
  out["plan_id"] = p.plan_id;
  out["subscription_status"] = p.subscription_status;
  out["cancel_at_period_end"] = p.cancel_at_period_end;
  out["quota_state"] = p.quota_state;
  out["quota_version"] = p.quota_version;
  out["hard_budget_micros"] = p.hard_budget_micros;
  out["base_spent_micros"] = p.base_spent_micros;
  out["active_reserved_micros"] = p.active_reserved_micros;
  out["bonus_granted_micros"] = p.bonus_granted_micros;
  out["bonus_spent_micros"] = p.bonus_spent_micros;
  out["bonus_remaining_micros"] = p.bonus_remaining_micros;
  out["used_pct"] = p.used_pct;
  out["cooldown_pct"] = p.cooldown_pct;
  out["current_period_end"] = p.current_period_end;
  return out;
}

// Every key is written in each state; a value that is absent becomes null, so the reader does not
// have to test for missing keys.
nlohmann::ordered_json quota_result_json(const ServerQuotaResult& r) {
  nlohmann::ordered_json out;
  out["state"] = r.state;
  out["http_status"] = r.http_status ? nlohmann::ordered_json(*r.http_status) : nlohmann::ordered_json(nullptr);
  out["message"] = r.message;
  out["stale"] = r.stale;
  out["quota"] = r.quota ? quota_payload_json(*r.quota) : nlohmann::ordered_json(nullptr);
  out["budget_rub"] = optional_json(r.budget_rub);
  out["spent_rub"] = optional_json(r.spent_rub);
  out["remaining_rub"] = optional_json(r.remaining_rub);
  out["endpoint_base"] = r.endpoint_base;
  out["checked_at"] = r.checked_at;
  return out;
}

// Kopecks are counted in integers: in floating point many half kopecks fall just short of the
// half (145000 micros gave 14.499999999999998 kopecks) and rounded towards zero.
double micros_to_rub(int64_t micros) {
  // 10,000 micros make a kopeck, so 1,000,000 make a ruble.
  constexpr int64_t kMicrosPerKopeck = 10'000;
  // Integer division cuts towards zero, and the rest then decides the rounding, halves going away
  // from zero. 145000 gives 14 with rest 5000, so 15 kopecks or 0.15; 144999 stays at 14; -145000
  // gives -14 with rest -5000, so -0.15.
  int64_t kopecks = micros / kMicrosPerKopeck;
  const int64_t rest = micros % kMicrosPerKopeck;  // takes the sign of micros
  if (rest >= kMicrosPerKopeck / 2) ++kopecks;
  if (rest <= -kMicrosPerKopeck / 2) --kopecks;
  // The only step in floating point, taken after the rounding is settled.
  return static_cast<double>(kopecks) / 100.0;
}

// Remaining is budget plus remaining bonus, less what is spent and what is reserved. With a budget
// of 1000000, a bonus of 200000, 700000 spent and 100000 reserved, 400000 micros remain, or 0.40.
QuotaMoney quota_money(const ServerQuotaPayload& p) {
  // Four 64-bit terms cannot overflow 128 bits.
  const Wide remaining = static_cast<Wide>(p.hard_budget_micros) + p.bonus_remaining_micros -
                         (static_cast<Wide>(p.base_spent_micros) + p.active_reserved_micros);
  // An overspent account shows 0 instead of a negative sum: with 1300000 spent in the same example
  // the sum is -200000. The upper bound keeps the cast back to 64 bits exact.
  const Wide held = std::clamp<Wide>(remaining, 0, std::numeric_limits<int64_t>::max());
  // Budget and spent leave out the bonus and the reservations, so their difference need not equal
  // the remainder: 1.00 less 0.70 is 0.30 in that example, against 0.40 remaining.
  return QuotaMoney{micros_to_rub(p.hard_budget_micros), micros_to_rub(p.base_spent_micros),
                    micros_to_rub(static_cast<int64_t>(held))};
}

// Builds the result for every state, not only for those with remembered figures. Without a payload
// the quota and the three sums are left unset, which quota_result_json turns into null.
ServerQuotaResult cached_result(std::string state, std::optional<uint16_t> http_status, std::string message,
                                std::string origin, std::optional<ServerQuotaPayload> remembered, const Clock& clock) {
  ServerQuotaResult result;
  result.state = std::move(state);
  result.http_status = http_status;
  result.message = std::move(message);
  result.endpoint_base = std::move(origin);
  result.checked_at = rfc3339_utc_exact(clock.now());
  if (remembered) {
    // Worked out before the payload is moved into the result below.
    const QuotaMoney money = quota_money(*remembered);
    result.stale = true;
    result.quota = std::move(remembered);
    result.budget_rub = money.budget_rub;
    result.spent_rub = money.spent_rub;
    result.remaining_rub = money.remaining_rub;
  }
  return result;
}

// Makes one request and turns each way it can end into a result, so the caller gets no error from
// here. The remembered payload accompanies the failures except for status 401. The cache itself is
// not touched; storing a fresh record is left to server_quota_status.
ServerQuotaResult fetch_server_quota_with_agent(const std::string& origin, std::string key,
                                                std::optional<ServerQuotaPayload> remembered, const Clock& clock,
                                                std::stop_token stop) {
  auto answer = gateway_exchange({"GET", origin + "/v1/account/quota", "", "", std::move(stop)}, std::move(key),
                                 kQuotaBodyLimit);
  if (!answer) {
    remember_gateway_response(std::nullopt, std::nullopt);
    // Chosen in a statement of its own, before `remembered` is moved into the call that follows.
    std::string message = remembered ? "Нет связи с сервером — показан последний сохранённый остаток"
                                     : "Нет связи с сервером Кавра.Radiz — проверьте интернет";
    return cached_result("offline", std::nullopt, std::move(message), origin, std::move(remembered), clock);
  }
  const uint16_t status = answer->status;
  remember_gateway_response(status, answer->request_id);
  // The server did answer, so the state is "offline" but the status is kept in the result, unlike
  // in the case above.
  if (!answer->body) {
    return cached_result("offline", status, "Не удалось прочитать ответ сервера квоты", origin, std::move(remembered),
                         clock);
  }
  const std::string& body = *answer->body;
  if (status == 200) {
    auto payload = quota_payload_reader().read_text(body);
    if (!payload) {
      return cached_result("invalid_response", status, "Сервер вернул неожиданный формат квоты", origin,
                           std::move(remembered), clock);
    }
    // The fresh payload goes in through the parameter for remembered ones, so that the sums are
    // computed in one place. That marks the result stale, which the next line takes back. The sums
    // are set whenever a payload is given, so they can be read for the message.
    ServerQuotaResult fresh = cached_result("ok", status, "", origin, std::move(*payload), clock);
    fresh.stale = false;
    fresh.message = "Осталось " + office::two_decimals(*fresh.remaining_rub) + " ₽ из " + office::two_decimals(*fresh.budget_rub) + " ₽";
    return fresh;
  }
  if (status == 401) {
    // Passes no remembered payload: a key the server rejects gets no figures, not even old ones.
    return cached_result("unauthorized", status, "Ключ недействителен или отозван — обновите ключ в настройках",
                         origin, std::nullopt, clock);
  }
  const StateRow row = state_of_status(status, body);
  // Status 500, for example, has no text of its own and gives "Сервер вернул статус 500".
  std::string message = row.message.empty() ? "Сервер вернул статус " + std::to_string(status) : std::string(row.message);
  return cached_result(std::string(row.state), status, std::move(message), origin, std::move(remembered), clock);
}

Result<ServerQuotaResult> server_quota_status(const fs::path& persona_dir, const Clock& clock, std::stop_token stop) {
  const fs::path root = persona_root_and_id(persona_dir).root;
  auto access = resolve_kavra_key_and_origin(root);
  if (!access) {
    // Only the lack of a key is an ordinary state to be shown; any other failure to resolve the
    // access is returned as an error.
    if (access.error() != kNoKey) return fail(access.error());
    // Without a key there is no resolved origin either, so the one to report is obtained by
    // passing no override. No request is made on this path.
    TOLVA_TRY_ASSIGN(std::string origin, normalize_api_origin(std::nullopt));
    return cached_result("no_key", std::nullopt, "Ключ Кавра.Radiz ещё не подключён", std::move(origin), std::nullopt,
                         clock);
  }
  QuotaCache& cache = quota_cache();
  // The cache is locked only inside get and put, not during the request, so a slow server does not
  // hold up other callers.
  auto remembered = cache.get(access->origin, access->key);
  // The key is passed as a copy, because the cache still needs it afterwards.
  ServerQuotaResult result = fetch_server_quota_with_agent(access->origin, access->key, std::move(remembered), clock,
                                                           std::move(stop));
  // Only a good answer replaces the record, so a failure leaves the last good figures for the next
  // call. In state "ok" the quota is set.
  if (result.state == "ok") cache.put(access->origin, access->key, *result.quota);
  // Comes after the last use of the key; wiped earlier, the record would be filed under the digest
  // of the wrong text.
  secure_wipe(access->key);
  return result;
}

}  // namespace tolva::shell
