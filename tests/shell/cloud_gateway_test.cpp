// The cloud gateway client, the server quota and the bug reports against a loopback fake
// gateway: the origin rules, the exact requests, every state with its message, the cache per
// account, the money edges, and the preview and send tables.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cctype>
#include <limits>

#include "app/bug_report.h"
#include "app/cloud_gateway.h"
#include "app/server_quota.h"
#include "common/crypto.h"
#include "keystore/keystore.h"
#include "shell_fixture.h"
#include "support/error_of.h"
#include "support/fake_http_server.h"
#include "support/russian_locale.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using tolva::testing::error_of;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;

// A fixed instant makes checked_at predictable, so the result text can be compared character by
// character up to its last field.
const ManualClock kClock(TimePoint(std::chrono::milliseconds(1741503941120)));  // 2025-03-09T07:05:41.120Z
constexpr std::string_view kInsecure = "Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)";

TEST(CloudOrigin, NormalisationTable) {
  struct Case {
    // No value and a blank one both mean that no address was set, and both give the default
    // origin.
    std::optional<std::string> base;
    // Holds the expected origin when ok is true and the expected error text when it is false.
    std::string origin_or_error;
    bool ok;
  } cases[] = {
      {std::nullopt, "https://gateway.kavra-radiz.ru", true},
      {"   ", "https://gateway.kavra-radiz.ru", true},
      {" https://gw.example/v1/ ", "https://gw.example", true},
      {"https://gw.example/v1///", "https://gw.example", true},
      {"https://gw.example/v1/v1", "https://gw.example/v1", true},
      {"http://localhost:8080/v1", "http://localhost:8080", true},
      {"http://127.0.0.1:9/api", "http://127.0.0.1:9/api", true},
      {"http://127.0.0.1/", std::string(kInsecure), false},
      {"http://localhost///", std::string(kInsecure), false},
      {"http://localhost.evil.example/", std::string(kInsecure), false},
      {"HTTPS://gw.example", std::string(kInsecure), false},
      {"http://gw.example", std::string(kInsecure), false},
      {"http://localhost:80@attacker.example", "Небезопасный адрес сервера: имя пользователя и пароль в адресе недопустимы", false},
  };
  for (const Case& c : cases) {
    // The view borrows from c.base, which lives through the whole iteration.
    auto origin = normalize_api_origin(c.base ? std::optional<std::string_view>(*c.base) : std::nullopt);
    if (c.ok) {
      EXPECT_EQ(origin, c.origin_or_error) << c.base.value_or("(none)");
    } else {
      EXPECT_EQ(error_of(origin), c.origin_or_error) << c.base.value_or("(none)");
    }
  }
}

TEST(CloudGateway, ErrorCodesRequestIdsAndTheLastAnswer) {
  // The code inside "error" is preferred, then "error" itself when it is a string, then the
  // top-level "code". A value that is not a string is passed over instead of converted: with
  // {"error":{"code":5},"code":"top"} the search goes on to "top", and {"code":7} ends with no
  // code at all.
  const std::pair<std::string, std::optional<std::string>> bodies[] = {
      {R"({"error":{"code":"quota_gone","message":"x"}})", "quota_gone"},
      {R"({"error":"plain"})", "plain"},
      {R"({"error":{"message":"x"},"code":"top"})", "top"},
      {R"({"error":{"code":5},"code":"top"})", "top"},
      {R"({"code":7})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [body, code] : bodies) EXPECT_EQ(parse_error_code(body), code) << body;

  // Upper and lower case hex digits are mixed here on purpose, since both are accepted.
  const std::string uuid = "0123abcd-4567-89ef-ABCD-0123456789ab";
  EXPECT_TRUE(is_uuid_shaped(uuid));
  // The rejected shapes are one character short, one too long, ending in a letter that is no hex
  // digit, and grouped differently by the dashes.
  for (const std::string& bad : std::vector<std::string>{uuid.substr(1), uuid + "0", "0123abcd-4567-89ef-ABCD-0123456789ag",
                                                         "0123abcd45-67-89ef-ABCD-0123456789a"}) {
    EXPECT_FALSE(is_uuid_shaped(bad)) << bad;
  }
  // The last answer is kept outside any object, so it carries over from one call to the next. The
  // bug report preview later reads its status and request id from here.
  remember_gateway_response(503, uuid);
  EXPECT_EQ(last_gateway_response().status, 503);
  EXPECT_EQ(last_gateway_response().request_id, uuid);
  remember_gateway_response(200, "short-id");
  // The earlier valid id must not survive beside the new status: each call replaces both values,
  // and an id of the wrong shape is stored as none.
  EXPECT_EQ(last_gateway_response().request_id, std::nullopt);
  // Only a status a report can quote is kept; the request id beside it still is.
  const std::pair<uint16_t, std::optional<uint16_t>> statuses[] = {{100, 100}, {599, 599}, {99, std::nullopt},
                                                                   {600, std::nullopt}, {999, std::nullopt}};
  for (const auto& [status, kept] : statuses) {
    remember_gateway_response(status, uuid);
    EXPECT_EQ(last_gateway_response().status, kept) << status;
    EXPECT_EQ(last_gateway_response().request_id, uuid) << status;
  }
}

// A workspace whose key store holds the gateway key and base (test-file backend).
class CloudTest : public ::testing::Test {
 protected:
  // The key is saved with blanks around it and the base with /v1/ at its end. Tests that expect
  // "Bearer key-one" and the bare gateway address therefore also check that stored values are
  // cleaned when they are read.
  void SetUp() override {
    fs::create_directories(persona_);
    ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-key", " key-one "));
    ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-base", gateway_.url() + "/v1/"));
  }
  // Expects the command itself to succeed. States such as "offline" or "unauthorized" are ordinary
  // results, not errors. On an error the failure is recorded and an empty result returned, so the
  // calling test goes on to its own comparisons.
  ServerQuotaResult quota() {
    auto result = server_quota_status(persona_, kClock);
    EXPECT_TRUE(result) << error_of(result);
    return result.value_or(ServerQuotaResult{});
  }

  // Declared first so that the variable is set before SetUp saves a key and is restored only after
  // the other members are gone.
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  tolva::testing::TempWorkspace ws_;
  // Initialised from ws_, so it has to stay below it. Keys are saved under the workspace root,
  // while the code under test is handed only this folder.
  fs::path persona_ = ws_.path("personas/vela");
  FakeHttpServer gateway_;
};

// Amounts are in millionths of a rouble, so 250'000'000 is 250.00 ₽. The object has fifteen keys:
// fourteen that the client passes on and "extra", which it drops.
std::string payload_text(int64_t budget, int64_t spent, int64_t reserved = 0, int64_t bonus_left = 0) {
  json p = {{"plan_id", "pro"},
            {"subscription_status", "active"},
            {"cancel_at_period_end", false},
            {"quota_state", "normal"},
            {"quota_version", 3},
            {"hard_budget_micros", budget},
            {"base_spent_micros", spent},
            {"active_reserved_micros", reserved},
            {"bonus_granted_micros", 0},
            {"bonus_spent_micros", 0},
            {"bonus_remaining_micros", bonus_left},
            {"used_pct", 25.5},
            {"cooldown_pct", 0},
            {"current_period_end", "2025-04-01T00:00:00Z"},
            {"extra", json::array({1})}};
  return p.dump();
}

TEST_F(CloudTest, QuotaRequestAndItsFreshAnswer) {
  // A budget of 1000 ₽ less 250 ₽ spent, with nothing reserved and no bonus, leaves the 750 ₽
  // expected below.
  Reply fine = Reply::json(200, payload_text(1'000'000'000, 250'000'000));
  fine.headers = {{"X-Request-Id", "0123abcd-4567-89ef-abcd-0123456789ab"}};
  gateway_.reply("GET", "/v1/account/quota", fine);
  const ServerQuotaResult r = quota();
  EXPECT_EQ(r.state, "ok");
  EXPECT_EQ(r.message, "Осталось 750.00 ₽ из 1000.00 ₽");
  EXPECT_FALSE(r.stale);
  EXPECT_EQ(r.budget_rub, 1000.0);
  EXPECT_EQ(r.spent_rub, 250.0);
  EXPECT_EQ(r.remaining_rub, 750.0);
  EXPECT_EQ(r.endpoint_base, gateway_.url());
  // The parsed copy serves for looking up single values. It keeps its keys sorted, so the order of
  // the fields can be checked only on the text itself.
  const json written = json::parse(quota_result_json(r).dump());
  // The beginning and the end of the text are pinned separately, which leaves out the long quota
  // object in the middle.
  EXPECT_TRUE(quota_result_json(r).dump().starts_with(
      R"({"state":"ok","http_status":200,"message":"Осталось 750.00 ₽ из 1000.00 ₽","stale":false,"quota":{"plan_id":)"))
      << quota_result_json(r).dump();
  EXPECT_TRUE(quota_result_json(r).dump().ends_with(
      R"("budget_rub":1000.0,"spent_rub":250.0,"remaining_rub":750.0,"endpoint_base":")" + gateway_.url() +
      R"(","checked_at":"2025-03-09T07:05:41.120+00:00"})"))
      << quota_result_json(r).dump();
  // UTC is written as the offset +00:00, not as Z, and the milliseconds are kept.
  EXPECT_EQ(written["checked_at"], "2025-03-09T07:05:41.120+00:00");
  EXPECT_EQ(written["quota"].size(), 14u) << "the unknown key is not passed on";

  auto seen = gateway_.requests();
  // Stops the test here if the count is wrong, because seen[0] is read next.
  ASSERT_EQ(seen.size(), 1u);
  // The whole list is compared, so an additional client header would fail the test as surely as a
  // missing one.
  EXPECT_EQ(seen[0].client_header_names(), (std::vector<std::string>{"Authorization", "X-Kavra-Client-Version"}));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer key-one");
  EXPECT_EQ(seen[0].header("X-Kavra-Client-Version"), "0.1.1");
  EXPECT_TRUE(seen[0].body.empty());
  // A quota request also updates the remembered gateway answer, so a later bug report can quote
  // its status and id.
  EXPECT_EQ(last_gateway_response().status, 200);
  EXPECT_EQ(last_gateway_response().request_id, "0123abcd-4567-89ef-abcd-0123456789ab");
}

// The window's toolkit takes the user's locale at start-up, and a Russian one writes a decimal
// comma; the quota message is still written with a point.
TEST_F(CloudTest, TheMessageKeepsItsDecimalPointUnderARussianLocale) {
  tolva::testing::RussianLocale ru(ws_.path("locales"));
  if (!ru.available()) GTEST_SKIP() << "no Russian locale and no localedef to make one";
  const locale_t russian = tolva::testing::RussianLocale::open(LC_NUMERIC_MASK);
  ASSERT_NE(russian, locale_t{});
  // Proves that the locale really writes a comma. Without this check the test could pass under a
  // locale that uses a point anyway.
  ASSERT_STREQ(nl_langinfo_l(RADIXCHAR, russian), ",");
  // uselocale changes the locale of the calling thread only, and quota() runs on this thread.
  const locale_t before = uselocale(russian);

  gateway_.reply("GET", "/v1/account/quota", Reply::json(200, payload_text(1'234'567'890, 250'000'000)));
  const ServerQuotaResult r = quota();
  // The previous locale goes back before the Russian one is freed, since a locale still in use by
  // a thread must not be freed. It also happens before the checks, so a failing one cannot leave
  // the comma behind.
  uselocale(before);
  freelocale(russian);
  // 1234.567890 rounds to 1234.57, and 1234.567890 less 250 is 984.567890, which rounds to 984.57.
  EXPECT_EQ(r.message, "Осталось 984.57 ₽ из 1234.57 ₽");
}

TEST_F(CloudTest, EveryStateWithItsMessageAndTheRememberedRecord) {
  // This good answer, 200 ₽ less 50 ₽, becomes the remembered record. Every case below that falls
  // back on it must show 150 ₽.
  gateway_.reply("GET", "/v1/account/quota", Reply::json(200, payload_text(200'000'000, 50'000'000)));
  ASSERT_EQ(quota().state, "ok");
  // The cases run in order against the same record. The 401 answer shows no quota, yet the 402
  // after it shows the record again, so a refused key hides the record for that answer without
  // erasing it. The two oversized bodies, 65537 and 70000 bytes, end as "offline" whatever their
  // status, because the failed read is judged before the status.
  struct Case {
    Reply reply;
    std::string state;
    std::string message;
    // True when the answer carries the remembered quota and is marked stale.
    bool remembered;
  } cases[] = {
      {Reply::json(200, R"({"plan_id":"pro"})"), "invalid_response", "Сервер вернул неожиданный формат квоты", true},
      {Reply::json(401, "{}"), "unauthorized", "Ключ недействителен или отозван — обновите ключ в настройках", false},
      {Reply::json(402, "{}"), "quota_exhausted",
       "Лимит расходов аккаунта исчерпан — управляйте им в личном кабинете Кавра.Radiz", true},
      {Reply::json(403, R"({"error":{"code":"subscription_expired"}})"), "subscription_expired",
       "Срок доступа аккаунта истёк — продлите его в личном кабинете Кавра.Radiz", true},
      {Reply::json(403, ""), "forbidden", "Доступ к квоте запрещён политикой сервера", true},
      {Reply::json(429, "{}"), "rate_limited", "Слишком много запросов квоты — повторите через минуту", true},
      {Reply::json(503, "{}"), "accounting_unavailable", "Сервис учёта временно недоступен — показаны последние данные",
       true},
      {Reply::json(204, ""), "server_error", "Сервер вернул статус 204", true},
      {Reply::json(500, "{}"), "server_error", "Сервер вернул статус 500", true},
      {Reply::json(200, std::string(65537, ' ')), "offline", "Не удалось прочитать ответ сервера квоты", true},
      {Reply::json(503, std::string(70000, 'x')), "offline", "Не удалось прочитать ответ сервера квоты", true},
  };
  for (const Case& c : cases) {
    // Setting the route again replaces the reply of the previous case.
    gateway_.reply("GET", "/v1/account/quota", c.reply);
    const ServerQuotaResult r = quota();
    EXPECT_EQ(r.state, c.state) << c.reply.status;
    EXPECT_EQ(r.message, c.message) << c.reply.status;
    // The status is reported even when the state is "offline" because the body could not be read.
    // Only a request without any answer has none.
    EXPECT_EQ(r.http_status, c.reply.status);
    EXPECT_EQ(r.stale, c.remembered) << c.state;
    EXPECT_EQ(r.quota.has_value(), c.remembered) << c.state;
    EXPECT_EQ(r.remaining_rub, c.remembered ? std::optional<double>(150.0) : std::nullopt) << c.state;
  }
  // A body of exactly the limit is read.
  gateway_.reply("GET", "/v1/account/quota", Reply::json(200, payload_text(1, 0) + std::string(65536 - payload_text(1, 0).size(), ' ')));
  // The padding brings the body to 65536 bytes, one less than the case refused above. Spaces after
  // a JSON value are allowed, so it still parses.
  EXPECT_EQ(quota().state, "ok");
}

TEST_F(CloudTest, OfflineNoKeyAndAnotherKeyNeverShowAnotherAccount) {
  // No answer, nothing remembered yet.
  ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-base", "http://127.0.0.1:1"));
  // Nothing is expected to listen on port 1 of the loopback address, so the request ends without a
  // status. That is what separates this "offline" from the one for an unreadable body.
  ServerQuotaResult offline = quota();
  EXPECT_EQ(offline.state, "offline");
  EXPECT_EQ(offline.http_status, std::nullopt);
  EXPECT_EQ(offline.message, "Нет связи с сервером Кавра.Radiz — проверьте интернет");
  EXPECT_FALSE(offline.stale);
  EXPECT_FALSE(offline.quota);
  // A request without an answer leaves no status for a bug report to quote.
  EXPECT_EQ(last_gateway_response().status, std::nullopt);

  ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-base", gateway_.url()));
  gateway_.reply("GET", "/v1/account/quota", Reply::json(200, payload_text(300'000'000, 0)));
  ASSERT_EQ(quota().state, "ok");
  gateway_.reply("GET", "/v1/account/quota", Reply::json(503, "{}"));
  // Shows that the first key does have a record to fall back on. Without that, the check with the
  // second key would prove nothing.
  EXPECT_TRUE(quota().stale);

  // Another key on the same gateway: the first key's record is not shown.
  ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-key", "key-two"));
  const ServerQuotaResult other = quota();
  EXPECT_EQ(other.state, "accounting_unavailable");
  EXPECT_FALSE(other.stale);
  EXPECT_FALSE(other.quota);

  // No key: "no_key" at the default origin, nothing sent, nothing remembered shown; the product
  // access key alone does not count.
  ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-key", "   "));
  ASSERT_TRUE(keystore::save(ws_.root(), "providers/tolva-access-key", "tolva_sk_access"));
  // Taken before the call so that the comparison below counts only what the call without a key
  // might send.
  const size_t before = gateway_.request_count();
  const ServerQuotaResult none = quota();
  EXPECT_EQ(none.state, "no_key");
  EXPECT_EQ(none.message, "Ключ Кавра.Radiz ещё не подключён");
  // The store still holds the fake gateway as base, but without a key the default origin is
  // reported.
  EXPECT_EQ(none.endpoint_base, "https://gateway.kavra-radiz.ru");
  EXPECT_FALSE(none.quota);
  EXPECT_EQ(gateway_.request_count(), before);

  // A refused base address fails the command.
  ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-key", "key-one"));
  // The key is put back first, because a call without one has just been shown to end as "no_key"
  // instead of an error.
  ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-base", "http://gw.example/v1"));
  // Called directly, since quota() expects success and would record this error as a failure.
  EXPECT_EQ(error_of(server_quota_status(persona_, kClock)), kInsecure);
}

// One kopeck is 10'000 micros. 1234567 is 123.4567 kopecks and gives 1.23, while 5000 is exactly
// half a kopeck and goes up to 0.01. Negative halves move away from zero too, so -5000 gives
// -0.01.
TEST(QuotaMoney, RoundingAndTheRemainderWithinRange) {
  EXPECT_EQ(micros_to_rub(1234567), 1.23);
  EXPECT_EQ(micros_to_rub(5000), 0.01);
  EXPECT_EQ(micros_to_rub(15000), 0.02);
  EXPECT_EQ(micros_to_rub(-5000), -0.01);
  // Half kopecks whose quotient in floating point falls just short of the half (0.145 ₽ is
  // 14.499999999999998 kopecks) still round away from zero.
  const struct {
    int64_t micros;
    double rub;
  } halves[] = {{145'000, 0.15},   {-145'000, -0.15}, {285'000, 0.29},
                {1'005'000, 1.01}, {35'000, 0.04},    {-1'015'000, -1.02}};
  // For example, 145'000 micros are 14.5 kopecks and become 15, and -1'015'000 are -101.5 and
  // become -102.
  for (const auto& half : halves) EXPECT_EQ(micros_to_rub(half.micros), half.rub) << half.micros;
  // One micro below the half still rounds down, so the care taken with halves must not turn into a
  // tolerance that lifts nearby values.
  EXPECT_EQ(micros_to_rub(144'999), 0.14);
  EXPECT_EQ(micros_to_rub(-144'999), -0.14);
  ServerQuotaPayload p;
  p.hard_budget_micros = 100;
  p.base_spent_micros = 80;
  p.active_reserved_micros = 40;
  // 100 less 80 spent and 40 reserved is -20, which is held at zero.
  EXPECT_EQ(quota_money(p).remaining_rub, 0.0) << "never below zero";
  // 80 micros are less than a hundredth of a kopeck, so the spent amount rounds to zero.
  EXPECT_EQ(quota_money(p).spent_rub, 0.0);

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Sums past 64 bits either way: the remainder is held to [0, INT64_MAX], nothing overflows.
  p = {};
  // Spent and reserved are subtracted, so the lowest values push the sum up. The exact result is
  // 2^65 - 2, far above what 64 bits hold.
  p.hard_budget_micros = kMax;
  p.bonus_remaining_micros = kMax;
  p.base_spent_micros = kMin;
  p.active_reserved_micros = kMin;
  EXPECT_EQ(quota_money(p).remaining_rub, micros_to_rub(kMax));
  p.hard_budget_micros = kMin;
  p.bonus_remaining_micros = kMin;
  p.base_spent_micros = kMax;
  p.active_reserved_micros = kMax;
  EXPECT_EQ(quota_money(p).remaining_rub, 0.0);
  // Only the remainder is limited to zero and above. The budget is converted as it came, even when
  // negative.
  EXPECT_EQ(quota_money(p).budget_rub, micros_to_rub(kMin));
}

TEST_F(CloudTest, PreviewRefusalsAndTheExactText) {
  // Clears what an earlier test in the same process may have left as the last gateway answer.
  remember_gateway_response(std::nullopt, std::nullopt);
  const std::string origin = gateway_.url();
  const std::vector<std::string> codes = {"CORE_OK", "KEYSTORE_OK"};
  // Each row breaks one rule and leaves the other arguments valid. Categories are matched in exact
  // case, 99 and 600 lie just outside the accepted statuses, and the request id has an underscore
  // where a dash belongs. The last two codes fail for different reasons: "core ok" for its
  // characters, the 49 letters for their length.
  struct Case {
    std::string category;
    std::optional<uint16_t> status;
    std::optional<std::string> request_id;
    std::vector<std::string> codes;
    std::string error;
  } refusals[] = {
      {"Printer", std::nullopt, std::nullopt, codes, "Недопустимая категория проблемы"},
      {"printer", 99, std::nullopt, codes, "Некорректный HTTP-код шлюза"},
      {"printer", 600, std::nullopt, codes, "Некорректный HTTP-код шлюза"},
      {"printer", std::nullopt, "0123abcd-4567-89ef-abcd_0123456789ab", codes, "Некорректный UUID запроса шлюза"},
      {"printer", std::nullopt, std::nullopt, {"core ok"}, "Диагностический код не прошёл проверку ASCII-формата"},
      {"printer", std::nullopt, std::nullopt, {std::string(49, 'A')}, "Диагностический код не прошёл проверку ASCII-формата"},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(error_of(build_bug_report_preview_from_codes(origin, c.category, c.codes, c.status, c.request_id)), c.error)
        << c.category;
  }
  // Past 32 codes the rest is dropped unchecked.
  std::vector<std::string> many(32, "OK");
  // This 33rd code has small letters and spaces and would be refused among the first 32, so
  // success shows that it was never looked at.
  many.push_back("not checked");
  EXPECT_TRUE(build_bug_report_preview_from_codes(origin, "other", many, std::nullopt, std::nullopt));

  // Blanks around the category and the id are removed, but the case of the hex digits is kept.
  // Status 100 is the lowest one accepted.
  auto preview = build_bug_report_preview_from_codes(origin, "  ui_freeze ", codes, 100, "  0123ABCD-4567-89ef-abcd-0123456789ab ");
  ASSERT_TRUE(preview) << preview.error();
  // The text is compared whole because indentation and key order matter: the digest is taken over
  // these bytes, and the same bytes are sent later.
  EXPECT_EQ(preview->payload_json,
            "{\n"
            "  \"issue_category\": \"ui_freeze\",\n"
            "  \"client_version\": \"0.1.1\",\n"
            "  \"os_family\": \"macos\",\n"
            "  \"gateway_http_status\": 100,\n"
            "  \"gateway_request_id\": \"0123ABCD-4567-89ef-abcd-0123456789ab\",\n"
            "  \"doctor_check_codes\": [\n"
            "    \"CORE_OK\",\n"
            "    \"KEYSTORE_OK\"\n"
            "  ],\n"
            "  \"consent_accepted\": true,\n"
            "  \"consent_version\": \"v2026-12-22-pilot\"\n"
            "}");
  EXPECT_EQ(preview->payload_sha256, sha256_hex(preview->payload_json));
  // Compares everything from endpoint_url to the end, so the order of the last three fields and of
  // the categories is fixed as well.
  EXPECT_EQ(preview_json(*preview).dump().substr(preview_json(*preview).dump().find("\"endpoint_url\"")),
            "\"endpoint_url\":\"" + origin + "/v1/client/bug-report\",\"consent_version\":\"v2026-12-22-pilot\","
            "\"allowed_categories\":[\"auth_or_key\",\"model_timeout\",\"quota_mismatch\",\"pc_ops_or_files\","
            "\"printer\",\"ui_freeze\",\"other\"]}");
  auto bare = build_bug_report_preview_from_codes(origin, "other", {}, std::nullopt, "   ");
  ASSERT_TRUE(bare);
  // An absent status or id leaves its key out altogether instead of writing null, while an empty
  // list of codes is still written.
  EXPECT_EQ(bare->payload_json.find("gateway_"), std::string::npos);
  EXPECT_NE(bare->payload_json.find("\"doctor_check_codes\": [],"), std::string::npos) << bare->payload_json;

  // Through the operation: the seven codes, and the last gateway answer where no argument is given.
  remember_gateway_response(429, "0123abcd-4567-89ef-abcd-0123456789ab");
  // The status argument is absent and so comes from the remembered answer, 429. The id is given
  // but blank, which keeps the remembered id out of the report.
  auto full = bug_report_preview(persona_, "other", std::nullopt, "  ", BinarySearch{});
  ASSERT_TRUE(full) << full.error();
  auto read = bug_report_reader().read_text(full->payload_json);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->gateway_http_status, 429);
  EXPECT_EQ(read->gateway_request_id, std::nullopt) << "a blank argument is given, and counts as none";
  ASSERT_EQ(read->doctor_check_codes.size(), 7u);
  EXPECT_EQ(read->doctor_check_codes[0], "CORE_FAIL") << "the folder holds no core";
  EXPECT_EQ(read->doctor_check_codes[3], "MEMORY_WARN");
  // SetUp stored a gateway key, hence the OK.
  EXPECT_EQ(read->doctor_check_codes[5], "CLOUD_KEY_OK");
  EXPECT_EQ(gateway_.request_count(), 0u) << "a preview sends nothing";
}

TEST_F(CloudTest, SendTableAndTheBytesThatWereShown) {
  auto preview = build_bug_report_preview_from_codes(gateway_.url(), "printer", {"CORE_OK"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(preview);
  const std::string text = preview->payload_json;
  const std::string digest = preview->payload_sha256;
  // A refusal is a result with ok set to false, not an error, so every call here has to succeed.
  // Going through text and back gives a plain json value, which compares without regard to key
  // order.
  auto send = [&](const std::string& body, const std::string& expected, bool consent) {
    auto r = bug_report_send(persona_, body, expected, consent);
    EXPECT_TRUE(r) << error_of(r);
    return json::parse(send_result_json(r.value_or(BugReportSendResult{})).dump());
  };
  std::string with_extra = text;
  // Position 1 is just after the opening brace, so the body stays valid JSON and differs only by
  // the unknown field.
  with_extra.insert(1, "\n  \"note\": \"free text\",");
  std::string not_consented = text;
  // 24 is the length of the text "consent_accepted": true with its quotes and its space.
  not_consented.replace(not_consented.find("\"consent_accepted\": true"), 24, "\"consent_accepted\": false");
  // Trailing spaces keep the JSON valid while the body grows to exactly the limit.
  const std::string exact_limit = text + std::string(kReportSizeLimit - text.size(), ' ');
  // Apart from the mismatch row, each body comes with its own correct digest, so the refusal can
  // only come from the rule that the row names. Even one added space counts as a change against
  // the old digest. An unknown field and a withdrawn consent share a code but differ in message.
  struct Refusal {
    std::string body;
    std::string expected;
    bool consent;
    std::string code;
    std::string message;
  } refusals[] = {
      {text, digest, false, "consent_required", "Подтвердите согласие на отправку просмотренного отчёта"},
      {exact_limit + " ", sha256_hex(exact_limit + " "), true, "payload_too_large", "Размер отчёта превышает 16 KiB"},
      {text + " ", digest, true, "preview_mismatch",
       "Содержимое отчёта изменилось после предпросмотра — повторите предпросмотр"},
      {with_extra, sha256_hex(with_extra), true, "invalid_schema",
       "Отчёт содержит недопустимые поля — свободный текст запрещён"},
      {text + "x", sha256_hex(text + "x"), true, "invalid_schema",
       "Отчёт содержит недопустимые поля — свободный текст запрещён"},
      {not_consented, sha256_hex(not_consented), true, "invalid_schema", "Параметры отчёта не прошли локальную проверку"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(send(r.body, r.expected, r.consent),
              (json{{"ok", false}, {"http_status", nullptr}, {"report_id", nullptr}, {"error_code", r.code}, {"message", r.message}}))
        << r.code;
  }
  EXPECT_EQ(gateway_.request_count(), 0u) << "nothing is sent after a refusal";

  // Any 200 or 201 counts as delivered, whatever can be read from its body. A report_id that is
  // not a string gives way to "id", and with two strings report_id wins. In the last row the
  // padding of 40000 spaces makes the body too long to use, so the report is still delivered but
  // has no id.
  struct Answer {
    Reply reply;
    json result;
  } answers[] = {
      {Reply::json(201, ""), {{"ok", true}, {"http_status", 201}, {"report_id", nullptr}, {"error_code", nullptr},
                              {"message", "Структурированный отчёт доставлен"}}},
      {Reply::json(200, R"({"report_id":12,"id":"r-7"})"),
       {{"ok", true}, {"http_status", 200}, {"report_id", "r-7"}, {"error_code", nullptr},
        {"message", "Структурированный отчёт доставлен"}}},
      {Reply::json(200, R"({"report_id":"r-8","id":"r-9"})"),
       {{"ok", true}, {"http_status", 200}, {"report_id", "r-8"}, {"error_code", nullptr},
        {"message", "Структурированный отчёт доставлен"}}},
      {Reply::json(401, R"({"error":{"code":"bad_key"}})"),
       {{"ok", false}, {"http_status", 401}, {"report_id", nullptr}, {"error_code", "bad_key"},
        {"message", "Ключ недействителен — проверьте ключ доступа в настройках"}}},
      {Reply::json(413, R"({"code":"too_big"})"),
       {{"ok", false}, {"http_status", 413}, {"report_id", nullptr}, {"error_code", "too_big"},
        {"message", "Отчёт превышает ограничение 16 KiB"}}},
      {Reply::json(429, "{}"), {{"ok", false}, {"http_status", 429}, {"report_id", nullptr}, {"error_code", nullptr},
                                {"message", "Слишком много отчётов — попробуйте позже"}}},
      {Reply::text(500, "oops"), {{"ok", false}, {"http_status", 500}, {"report_id", nullptr}, {"error_code", nullptr},
                                  {"message", "Сервер отклонил отчёт (HTTP 500)"}}},
      {Reply::json(200, R"({"report_id":"r-10")" + std::string(40000, ' ') + "}"),
       {{"ok", true}, {"http_status", 200}, {"report_id", nullptr}, {"error_code", nullptr},
        {"message", "Структурированный отчёт доставлен"}}},
  };
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Answer& a : answers) {
    gateway_.reply("POST", "/v1/client/bug-report", a.reply);
    // The digest is passed in capitals with blanks around it and must still match.
    EXPECT_EQ(send(text, "  " + upper + " ", true), a.result) << a.reply.status;
  }
  // The table compares parsed values, so the order of the fields is checked here, on the text.
  EXPECT_EQ(send_result_json(BugReportSendResult{true, 201, "r", std::nullopt, "m"}).dump(),
            R"({"ok":true,"http_status":201,"report_id":"r","error_code":null,"message":"m"})");
  auto seen = gateway_.requests();
  ASSERT_FALSE(seen.empty());
  // The refusals sent nothing, so the first request is the first row of the answers table.
  EXPECT_EQ(seen[0].body, text) << "the bytes that were previewed";
  EXPECT_EQ(seen[0].client_header_names(),
            (std::vector<std::string>{"Authorization", "Content-Type", "X-Kavra-Client-Version"}));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer key-one");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The route still gives the last reply of the table, a 200, so ok depends only on the size
  // check.
  EXPECT_EQ(send(exact_limit, sha256_hex(exact_limit), true)["ok"], true) << "exactly 16 KiB passes";

  ASSERT_TRUE(keystore::save(ws_.root(), "providers/kavra-base", "http://127.0.0.1:1"));
  // Without an answer the result is again ok = false with a code, not a failed call.
  EXPECT_EQ(send(text, digest, true),
            (json{{"ok", false}, {"http_status", nullptr}, {"report_id", nullptr}, {"error_code", "offline"},
                  {"message", "Не удалось отправить отчёт — нет связи с сервером"}}));
  ASSERT_TRUE(keystore::remove(ws_.root(), "providers/kavra-key"));
  EXPECT_EQ(send(text, digest, false)["error_code"], "no_key") << "no key answers first, consent or not";
}

}  // namespace
}  // namespace tolva::shell
