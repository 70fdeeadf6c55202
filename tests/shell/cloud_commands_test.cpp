// The cloud gateway commands through tolva-command-driver, as the settings page calls them: the
// key saved with tolva_save_api_key, the server quota, a bug report previewed with the quota's
// answer in it and sent byte for byte, and argument errors; and a gateway whose certificate is
// not trusted, which never sees the key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "command_driver/seed_root.h"
#include "fake_path.h"
#include "support/temp_workspace.h"
#include "shell_fixture.h"
#include "support/fake_http_server.h"

namespace tolva::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;

constexpr std::string_view kRequestId = "0123abcd-4567-89ef-abcd-0123456789ab";

std::string quota_record() {
  return json{{"plan_id", "pro"},           {"subscription_status", "active"}, {"cancel_at_period_end", false},
              {"quota_state", "normal"},    {"quota_version", 1},              {"hard_budget_micros", 200'000'000},
              {"base_spent_micros", 50'000'000}, {"active_reserved_micros", 0}, {"bonus_granted_micros", 0},
              {"bonus_spent_micros", 0},    {"bonus_remaining_micros", 0},     {"used_pct", 25.0},
              {"cooldown_pct", 0},          {"current_period_end", "2027-01-31T00:00:00Z"}}
      .dump();
}

class CloudCommandsTest : public ::testing::Test {
 protected:
  json call(const std::string& cmd, const json& args = json::object()) { return driver_.call(cmd, args, ++id_); }
  json ok(const std::string& cmd, const json& args = json::object()) { return driver_.ok(cmd, args, ++id_); }
  void save_key(const std::string& base) {
    ok("tolva_save_api_key", {{"provider", "kavra"}, {"apiKey", "sk-cloud"}, {"baseUrl", base}, {"validate", false}});
  }

  SeededRoot seeded_;
  DriverProcess driver_{seeded_.root()};
  int id_ = 0;
};

TEST_F(CloudCommandsTest, QuotaThenABugReportPreviewedAndSent) {
  FakeHttpServer gateway;
  EXPECT_EQ(ok("tolva_server_quota_status")["state"], "no_key");
  json refused = ok("tolva_bug_report_send", {{"payloadJson", "{}"}, {"expectedSha256", ""}, {"consentAccepted", true}});
  EXPECT_EQ(refused["error_code"], "no_key");
  EXPECT_EQ(refused["message"], "Сначала подключите ключ Кавра.Radiz в настройках");

  save_key(gateway.url() + "/v1");
  Reply record = Reply::json(200, quota_record());
  record.headers = {{"X-Kavra-Request-Id", std::string(kRequestId)}};
  gateway.reply("GET", "/v1/account/quota", record);
  json quota = ok("tolva_server_quota_status");
  EXPECT_EQ(quota["state"], "ok");
  EXPECT_EQ(quota["message"], "Осталось 150.00 ₽ из 200.00 ₽");
  EXPECT_EQ(quota["endpoint_base"], gateway.url());
  ASSERT_EQ(gateway.request_count(), 1u);
  EXPECT_EQ(gateway.requests()[0].header("Authorization"), "Bearer sk-cloud");

  // The preview quotes the quota's answer, checks its arguments and sends nothing.
  EXPECT_NE(call("tolva_bug_report_preview", json::object()).value("err", "").find("`issueCategory`"), std::string::npos);
  EXPECT_EQ(call("tolva_bug_report_preview", {{"issueCategory", "Printer"}})["err"], "Недопустимая категория проблемы");
  EXPECT_EQ(call("tolva_bug_report_preview", {{"issueCategory", "printer"}, {"gatewayHttpStatus", 600}})["err"],
            "Некорректный HTTP-код шлюза");
  json preview = ok("tolva_bug_report_preview", {{"issueCategory", " printer "}});
  const std::string text = preview.value("payload_json", "");
  const json report = json::parse(text);
  EXPECT_EQ(report["issue_category"], "printer");
  EXPECT_EQ(report["gateway_http_status"], 200);
  EXPECT_EQ(report["gateway_request_id"], kRequestId);
  EXPECT_EQ(report["doctor_check_codes"].size(), 7u);
  EXPECT_EQ(report["doctor_check_codes"][5], "CLOUD_KEY_OK");
  EXPECT_EQ(preview["endpoint_url"], gateway.url() + "/v1/client/bug-report");
  EXPECT_EQ(gateway.request_count(), 1u);

  const std::string digest = preview.value("payload_sha256", "");
  json changed = ok("tolva_bug_report_send", {{"payloadJson", text + "\n"}, {"expectedSha256", digest}, {"consentAccepted", true}});
  EXPECT_EQ(changed["error_code"], "preview_mismatch");
  json no_consent = ok("tolva_bug_report_send", {{"payloadJson", text}, {"expectedSha256", digest}, {"consentAccepted", false}});
  EXPECT_EQ(no_consent["error_code"], "consent_required");
  EXPECT_EQ(gateway.request_count(), 1u) << "nothing is sent after a refusal";

  gateway.reply("POST", "/v1/client/bug-report", Reply::json(201, R"({"report_id":"rep-1"})"));
  EXPECT_EQ(ok("tolva_bug_report_send", {{"payloadJson", text}, {"expectedSha256", digest}, {"consentAccepted", true}}),
            json::parse(R"({"ok":true,"http_status":201,"report_id":"rep-1","error_code":null,)"
                        R"("message":"Структурированный отчёт доставлен"})"));
  ASSERT_EQ(gateway.request_count(), 2u);
  const auto sent = gateway.requests()[1];
  EXPECT_EQ(sent.body, text);
  EXPECT_EQ(sent.client_header_names(),
            (std::vector<std::string>{"Authorization", "Content-Type", "X-Kavra-Client-Version"}));
}

// Some gateways and proxies answer with codes outside HTTP's 100–599 (999 "request denied"). A
// report cannot carry such a code, so the preview that quotes the last answer leaves it out
// instead of refusing every report until the next quota answer.
TEST_F(CloudCommandsTest, AGatewayCodeNoReportCanCarryIsLeftOutOfThePreview) {
  FakeHttpServer gateway;
  save_key(gateway.url());
  Reply denied = Reply::json(999, R"({"error":"denied"})");
  denied.headers = {{"X-Kavra-Request-Id", std::string(kRequestId)}};
  gateway.reply("GET", "/v1/account/quota", denied);
  EXPECT_EQ(ok("tolva_server_quota_status")["http_status"], 999);

  const json report = json::parse(ok("tolva_bug_report_preview", {{"issueCategory", "other"}}).value("payload_json", "{}"));
  EXPECT_FALSE(report.contains("gateway_http_status")) << report.dump();
  EXPECT_EQ(report.value("gateway_request_id", ""), kRequestId);
}

// The quit ends a quota request and a report upload that the gateway holds, as it ends the
// model's turns, instead of holding the program's end (with the memory unsealed and a restart
// refused) for each request's 12 s. Both answer as if no answer had come.
TEST_F(CloudCommandsTest, TheQuitEndsRequestsTheGatewayHolds) {
  FakeHttpServer gateway;
  auto held = std::make_shared<tolva::testing::Gate>();
  gateway.handle("GET", "/v1/account/quota", [held](const tolva::testing::RecordedRequest&) {
    held->wait(std::chrono::milliseconds(5000));  // the answer, head and all, comes only once the test lets it
    return Reply::json(200, quota_record());
  });
  gateway.handle("POST", "/v1/client/bug-report", [held](const tolva::testing::RecordedRequest&) {
    held->wait(std::chrono::milliseconds(5000));
    return Reply::json(201, R"({"report_id":"late"})");
  });
  save_key(gateway.url());
  const json preview = ok("tolva_bug_report_preview", {{"issueCategory", "other"}});
  driver_.send({{"id", 101}, {"cmd", "tolva_server_quota_status"}, {"args", json::object()}});
  driver_.send({{"id", 102},
                {"cmd", "tolva_bug_report_send"},
                {"args", {{"payloadJson", preview.value("payload_json", "")},
                          {"expectedSha256", preview.value("payload_sha256", "")},
                          {"consentAccepted", true}}}});
  ASSERT_TRUE(gateway.wait_for_requests(2, std::chrono::seconds(10)));
  std::vector<json> rest;
  EXPECT_EQ(driver_.finish_with_code(&rest), 0);
  std::map<int, json> answers;
  for (const json& line : rest) {
    if (line.contains("id") && line["id"].is_number()) answers[line["id"].get<int>()] = line;
  }
  ASSERT_EQ(answers.count(101), 1u);
  const json quota = answers[101].value("ok", json());
  EXPECT_EQ(quota.value("state", ""), "offline") << answers[101].dump();
  EXPECT_EQ(quota.value("http_status", json(0)), nullptr);
  ASSERT_EQ(answers.count(102), 1u);
  EXPECT_EQ(answers[102].value("ok", json()),
            (json{{"ok", false}, {"http_status", nullptr}, {"report_id", nullptr}, {"error_code", "offline"},
                  {"message", "Не удалось отправить отчёт — нет связи с сервером"}}));
  held->open();
}

// A call still waiting for a worker when the program quits is ended as well: it starts only
// after the quit, when the calls ahead of it let their workers go, and its request then ends with
// the quit as theirs do, instead of holding the program's end for another 12 s. The driver's 16
// workers are held by speeches of a speech program that takes its time (and does not watch the
// quit); the quota call behind them waits for a worker.
TEST(CloudQuit, ACallStillWaitingForAWorkerAtTheQuitIsEndedToo) {
  tolva::testing::TempWorkspace bin;
  const fs::path started = bin.path("started");
  fs::create_directories(started);
  const fs::path speaker = tolva::testing::write_script(bin.path("speaker"), "touch \"" + started.string() +
                                                                              "/$$\"\nsleep 3\nexit 1\n");
  tolva::testing::ScopedEnv program("TOLVA_DRIVER_ESPEAK", speaker.c_str());
  FakeHttpServer gateway;
  gateway.reply("GET", "/v1/account/quota", Reply::json(200, quota_record()));
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  ASSERT_TRUE(driver.ok("tolva_save_api_key",
                        {{"provider", "kavra"}, {"apiKey", "sk-cloud"}, {"baseUrl", gateway.url()}, {"validate", false}}, 1)
                  .is_object());
  driver.ok("tolva_set_voice", {{"engine", "say"}, {"voice", "yuri"}}, 2);
  constexpr int kWorkers = 16;
  for (int id = 0; id < kWorkers; ++id) {
    driver.send({{"id", 10 + id}, {"cmd", "tolva_tts"}, {"args", {{"text", "долгая речь"}}}});
  }
  driver.send({{"id", 99}, {"cmd", "tolva_server_quota_status"}, {"args", json::object()}});
  const auto speeches = [&] { return std::distance(fs::directory_iterator(started), fs::directory_iterator()); };
  for (int waited = 0; waited < 200 && speeches() < kWorkers; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(speeches(), kWorkers) << "every worker speaks";
  std::vector<json> rest;
  EXPECT_EQ(driver.finish_with_code(&rest), 0);
  std::optional<json> quota;
  for (const json& line : rest) {
    if (line.value("id", 0) == 99) quota = line;
  }
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->value("ok", json()).value("state", ""), "offline") << quota->dump().substr(0, 300);
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(CloudCommandsTest, AGatewayWithAnUntrustedCertificateNeverSeesTheKey) {
  FakeHttpServer gateway(FakeHttpServer::Tls::kOn);
  gateway.reply("GET", "/v1/account/quota", Reply::json(200, quota_record()));
  save_key(gateway.url());
  ASSERT_TRUE(gateway.url().starts_with("https://")) << gateway.url();
  json quota = ok("tolva_server_quota_status");
  EXPECT_EQ(quota["state"], "offline");
  EXPECT_EQ(quota["http_status"], nullptr);
  EXPECT_EQ(quota["message"], "Нет связи с сервером Кавра.Radiz — проверьте интернет");
  EXPECT_EQ(gateway.request_count(), 0u) << "the handshake fails before any request";
}

}  // namespace
}  // namespace tolva::shell
