// The mail tools of tolva-office-tools, called by the official MCP SDK client, against a real
// Dovecot (IMAP on loopback) and aiosmtpd delivering into it over LMTP. The server picks the key
// store as the shell does: with no TOLVA_KEYSTORE and no session bus it takes the development
// files, where the account's password was saved, and remembers that choice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "keystore/keystore.h"
#include "mail/account.h"
#include "mail/send.h"
#include "support/aiosmtpd_server.h"
#include "support/dovecot_server.h"
#include "support/mcp_sdk_client.h"
#include "support/temp_workspace.h"

namespace tolva::office_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::testing::result_is_error;
using tolva::testing::result_text;

// Runs the mail tools through a whole exchange: a message is drafted, sent, listed and read back
// with its attachment. SetUp starts both servers and saves the account, then each call of run()
// hands a batch of tool calls to the SDK client and returns their results in order. What one batch
// leaves for the next lives in the workspace files and the mailbox, so the order of the batches
// matters: the draft must be sent before the inbox is listed, and the listing supplies the uid to
// read.
constexpr const char* kUser = "vela@example.org";
// Dovecot, the SMTP server and the saved account all get this same password, so a login works only
// if the key store returns it unchanged.
constexpr const char* kPassword = "app-pass-7Q";

class MailTools : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, and the test body does not run, so a machine without these
  // servers reports a skip and not a failure.
  void SetUp() override {
    if (!tolva::testing::sdk_client_available()) GTEST_SKIP() << "run scripts/install-deps for the SDK client";
    if (!tolva::testing::dovecot_available()) GTEST_SKIP() << "dovecot is not installed (scripts/install-deps)";
    if (!tolva::testing::aiosmtpd_available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    dovecot_ = std::make_unique<tolva::testing::DovecotServer>(std::vector<tolva::testing::MailUser>{{kUser, kPassword}},
                                                               true);
    // Started after Dovecot because it needs the LMTP port to deliver into.
    smtp_ = std::make_unique<tolva::testing::AiosmtpdServer>(tolva::testing::AiosmtpdServer::Tls::kOff, kUser, kPassword,
                                                             dovecot_->lmtp_port());
    mail::MailAccountConfig config;
    config.email = kUser;
    config.display_name = "Вела";
    config.imap_host = "127.0.0.1";
    config.imap_port = static_cast<uint16_t>(dovecot_->imap_port());
    config.smtp_host = "127.0.0.1";
    config.smtp_port = static_cast<uint16_t>(smtp_->port());
    // Must match Tls::kOff above; both connections stay on loopback.
    config.tls = false;
    auto saved = mail::save_mail_account(ws_.root(), persona_, "vela", config, kPassword);
    ASSERT_TRUE(saved) << saved.error();
  }

  json run(const json& calls) {
    tolva::testing::SdkClientPlan plan;
    plan.server_args = {"--root", ws_.root().string(), "--persona-dir", persona_.string()};
    // The data folder is the one data_home_ sets for this process, so the server looks for the
    // password where SetUp saved it. The bus address keeps it from reaching a session bus of the
    // user running the test.
    plan.server_env = {{"HOME", ws_.root().string()},
                       {"XDG_DATA_HOME", ws_.path("xdg").string()},
                       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    plan.cwd = ws_.root();
    plan.calls = calls;
    auto report = tolva::testing::run_sdk_client(plan);
    EXPECT_TRUE(report.has_value()) << report.error();
    // A failed run gives an empty array, so the size check that follows each batch stops the test
    // before any result is indexed.
    return report.value_or(json::object()).value("results", json::array());
  }

  // Declared first because data_home_ and persona_ are built from its path. Members are destroyed
  // in reverse order, so the workspace outlives both servers, and the SMTP server goes before the
  // Dovecot it delivers to.
  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "dev-file"};
  tolva::testing::ScopedEnv data_home_{"XDG_DATA_HOME", ws_.path("xdg").c_str()};
  fs::path persona_ = ws_.path("personas/vela");
  std::unique_ptr<tolva::testing::DovecotServer> dovecot_;
  std::unique_ptr<tolva::testing::AiosmtpdServer> smtp_;
};

json call(const std::string& name, const json& arguments) { return {{"name", name}, {"arguments", arguments}}; }

TEST_F(MailTools, StatusInboxMessagesAndDraftsOverTheRealServers) {
  // With the report sent later the inbox holds 20 messages, more than the 15 listed by default, so
  // the default limit is visible.
  for (int i = 1; i <= 19; ++i) {
    dovecot_->deliver(kUser, "From: ivan@example.org\r\nSubject: Письмо " + std::to_string(i) +
                                 "\r\nMessage-ID: <m" + std::to_string(i) + "@example.org>\r\n\r\nтекст\r\n");
  }
  const fs::path attachment = ws_.write("files/отчёт.txt", "вложение");

  // The agent drafts; nothing is sent until the owner approves.
  json first = run(json::array({
      call("mail_create_draft", {{"to", kUser}, {"subject", "Отчёт за март"}, {"body", "Во вложении."},
                                 {"attachments", {attachment.string()}}}),
      call("mail_status", json::object()),
  }));
  ASSERT_EQ(first.size(), 2u);
  ASSERT_FALSE(result_is_error(first[0])) << first[0];
  const std::string draft_id = json::parse(result_text(first[0])).at("draft").at("id");
  const json status = json::parse(result_text(first[1]));
  EXPECT_EQ(status.at("configured"), true);
  EXPECT_EQ(status.at("has_password"), true) << "the password is read from the key store the server chose";
  EXPECT_EQ(status.at("pending_drafts"), 1);
  EXPECT_EQ(smtp_->messages().size(), 0u);
  EXPECT_EQ(ws_.read("xdg/Tolva/keystore-backend"), "dev-file\n") << "the choice is remembered as the shell's is";
  // The approval step is taken here by calling the mail library directly. The draft is addressed
  // to the account itself, so it comes back as the newest message in the inbox.
  auto sent = mail::send_approved_draft(ws_.root(), persona_, "vela", draft_id);
  ASSERT_TRUE(sent.has_value()) << sent.error();

  json second = run(json::array({
      call("mail_list_inbox", json::object()),
      call("mail_list_inbox", {{"limit", -3}}),
      call("mail_list_inbox", {{"limit", "10"}}),
      call("mail_list_inbox", {{"limit", 0}}),
      call("mail_list_inbox", {{"limit", 500}}),
      call("mail_read_message", json::object()),
      call("mail_read_message", {{"uid", 1.5}}),
      call("mail_read_message", {{"uid", 999}}),
  }));
  ASSERT_EQ(second.size(), 8u);
  // A missing limit, a negative one and a number given as a string all fall back to 15.
  for (size_t i : {0u, 1u, 2u}) {
    ASSERT_FALSE(result_is_error(second[i])) << second[i];
    EXPECT_EQ(json::parse(result_text(second[i])).size(), 15u) << i;
  }
  // A limit of 0 is raised to 1 and does not fall back to the default.
  const json one = json::parse(result_text(second[3]));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].at("subject"), "Отчёт за март") << "newest first";
  // 20 is also the whole inbox, 19 delivered messages and the report.
  EXPECT_EQ(json::parse(result_text(second[4])).size(), 20u);
  EXPECT_TRUE(result_text(second[0]).starts_with("[\n  {\n")) << "pretty";
  // A missing uid and a fractional one get the same refusal, while 999 is a valid number that
  // matches no message.
  for (size_t i : {5u, 6u}) EXPECT_EQ(result_text(second[i]), "ошибка mail_read_message: требуется числовой uid письма");
  EXPECT_EQ(result_text(second[7]), "ошибка mail_read_message: письмо UID 999 не найдено");

  const uint64_t uid = one[0].at("uid");
  json third = run(json::array({
      call("mail_read_message", {{"uid", uid}}),
      call("mail_read_message", {{"uid", uid}, {"save_attachments", false}}),
  }));
  ASSERT_EQ(third.size(), 2u);
  ASSERT_FALSE(result_is_error(third[0])) << third[0];
  const json message = json::parse(result_text(third[0]));
  EXPECT_EQ(message.at("subject"), "Отчёт за март");
  ASSERT_EQ(message.at("attachments").size(), 1u);
  const json& saved = message.at("attachments")[0];
  EXPECT_EQ(saved.at("filename"), "отчёт.txt");
  ASSERT_TRUE(saved.at("saved_path").is_string());
  // Reads the saved copy back to compare its content; the path is made relative because the
  // workspace reads by paths under its root.
  EXPECT_EQ(ws_.read(fs::relative(saved.at("saved_path").get<std::string>(), ws_.root()).string()), "вложение");
  // With saving turned off the attachment is still listed, but its path is null.
  EXPECT_EQ(json::parse(result_text(third[1])).at("attachments")[0].at("saved_path"), nullptr);
}

}  // namespace
}  // namespace tolva::office_tools
