// An approved draft sent to aiosmtpd over SMTPS (AUTH required), delivered into Dovecot over
// LMTP and read back whole over IMAPS; the same message read by mailparser as a second reader
// (quoted display name, escaped file names, the folded Cyrillic subject); a refused login
// answered 535; the draft marked sent and journalled.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "actions/journal.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/find_binary.h"
#include "common/process.h"
#include "mail/drafts.h"
#include "mail/inbox.h"
#include "mail/read_message.h"
#include "mail/send.h"
#include "mail_fixture.h"
#include "support/aiosmtpd_server.h"
#include "support/dovecot_server.h"
#include "support/paths.h"

namespace tolva::mail {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::quick;
using tolva::testing::AiosmtpdServer;
using tolva::testing::DovecotServer;

// Takes letters through the whole path: a draft is created, sent over SMTPS to a local aiosmtpd,
// handed on to Dovecot, and read back through list_inbox and read_message. SetUp starts both
// servers, and account() must save the persona's mail account before anything is sent or read. The
// message file that aiosmtpd keeps is also given to mailparser, so a mistake shared by this
// program's writer and reader still shows. Both servers know the same user and password, and a
// test provokes a refusal by saving a different password in the account.
constexpr const char* kUser = "ava@example.org";
constexpr const char* kPassword = "app-pass-7Q";

class RealServersSend : public testing::MailPersona {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp and the test body does not run, so the server pointers are
    // never used while empty.
    if (!tolva::testing::dovecot_available()) GTEST_SKIP() << "dovecot is not installed (scripts/install-deps)";
    if (!tolva::testing::aiosmtpd_available()) GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
    // Dovecot comes first because aiosmtpd needs its LMTP port to pass on the mail it accepts.
    dovecot_ = std::make_unique<DovecotServer>(std::vector<tolva::testing::MailUser>{{kUser, kPassword}});
    smtp_ = std::make_unique<AiosmtpdServer>(AiosmtpdServer::Tls::kOn, kUser, kPassword, dovecot_->lmtp_port());
    fs::create_directories(ws_.path("home"));
  }

  // Returns void because ASSERT_TRUE needs it. A failed save ends only this helper, not the
  // calling test, which then goes on and fails later.
  void account(const std::string& display_name, const std::string& password) {
    MailAccountConfig config;
    config.email = kUser;
    config.display_name = display_name;
    config.imap_host = "localhost";
    config.imap_port = static_cast<uint16_t>(dovecot_->imaps_port());
    config.smtp_host = "localhost";
    config.smtp_port = static_cast<uint16_t>(smtp_->port());
    auto saved = save_mail_account(root(), persona(), kPersonaId, config, password);
    ASSERT_TRUE(saved) << saved.error();
  }
  Result<MailDraft> send(const std::string& id) {
    SendSettings settings;
    // Each server has its own CA file: sending uses the one from aiosmtpd, while the inbox and
    // message reads below pass the one from Dovecot.
    settings.transport = quick(smtp_->ca_file());
    return send_approved_draft(root(), persona(), kPersonaId, id, settings);
  }

  tolva::testing::ScopedEnv home_{"HOME", ws_.path("home").c_str()};
  // Members are destroyed in reverse order, so aiosmtpd goes away before the Dovecot it delivers
  // to. Keep this order.
  std::unique_ptr<DovecotServer> dovecot_;
  std::unique_ptr<AiosmtpdServer> smtp_;
};

// mailparser's reading of one raw message file.
json parsed_by_mailparser(const fs::path& file) {
  auto node = find_binary("node");
  EXPECT_TRUE(node) << "node is needed for mailparser";
  // EXPECT_TRUE records the failure but does not stop, so the function leaves by itself. The null
  // JSON is the failure value for callers, who assert on it before they index into it.
  if (!node) return json();
  const fs::path source = tolva::testing::source_dir();
  EXPECT_TRUE(fs::exists(source / "tests/node/node_modules/mailparser"))
      << "run scripts/install-deps to install the npm packages of tests/node";
  proc::Command command(*node, {(source / "tests/node/parse_mail.mjs").string(), file.string()});
  // With no standard input the script cannot hang waiting for some, and the time limit ends a run
  // that is stuck for another reason.
  command.stdin_mode = proc::Stdio::Null;
  command.total_timeout = std::chrono::seconds(60);
  auto run = proc::run(command);
  EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
  return run && run->status.success() ? json::parse(run->stdout_text) : json();
}

TEST_F(RealServersSend, AnApprovedDraftArrivesWholeAndReadsAsMeant) {
  // The comma, the brackets and the quotes each have a meaning in an address header, so this name
  // survives only if it is written as a quoted string with its inner quotes escaped.
  account("Petrov, Ivan (IT) \"Jr\"", kPassword);
  // The loop counts bytes, not letters: 33 bytes here plus 33 rounds of 36 make 1221. That is far
  // beyond one encoded word, which may hold 75 characters, so the subject must be split over
  // folded lines and joined again without a gap.
  std::string subject = "Квартальный отчёт";
  while (subject.size() < 1200) subject += " и приложения к нему";
  // The line with a single dot would end the message data in SMTP if it went out as it is; here it
  // has to arrive as text.
  const std::string body = "Добрый день.\nСм. вложения.\n.\nИван";
  const std::string binary("\x00\x01\xFF\xFE%PDF binary\r\n.\r\n", 19);
  // Quotes and a backslash need escaping inside the filename parameter, and mailparser must give
  // them back unescaped.
  const fs::path odd = ws_.write("home/say \"hi\" \\ now.txt", "quoted name");
  const fs::path cyrillic = ws_.write("home/отчёт.pdf", binary);
  DraftInput input;
  input.to = "Ава <ava@example.org>";
  input.cc = "";
  // The same address as in To, so the two must merge into one recipient on the server.
  input.bcc = "ava@example.org";
  input.subject = subject;
  input.body = body;
  input.attachments = {odd.string(), cyrillic.string()};
  auto draft = create_draft(persona(), input);
  ASSERT_TRUE(draft) << draft.error();

  auto sent = send(draft->id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, DraftStatus::Sent);
  ASSERT_TRUE(sent->sent_at);
  // Reads the draft from disk again, since the status in the returned object alone would not show
  // that the file was updated.
  auto stored = load_draft(*draft_path(persona(), draft->id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, DraftStatus::Sent);

  auto journal = actions::ShellActionJournal::open(persona() / "actions.db");
  ASSERT_TRUE(journal);
  auto rows = journal->all_records();
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->front().event_id, "ev-mail-" + draft->id);
  EXPECT_EQ(rows->front().outcome, "письмо отправлено после явного подтверждения владельца");

  ASSERT_EQ(smtp_->messages().size(), 1u);
  EXPECT_EQ(smtp_->recipients().at(0), std::vector<std::string>{"ava@example.org"}) << "one copy to the one address";

  // Back over IMAP from Dovecot, whole.
  auto inbox = list_inbox(root(), persona(), kPersonaId, 10, quick(dovecot_->ca_file()));
  ASSERT_TRUE(inbox) << inbox.error() << "\n" << dovecot_->log();
  ASSERT_EQ(inbox->size(), 1u);
  EXPECT_EQ((*inbox)[0].subject, subject);
  EXPECT_FALSE((*inbox)[0].seen);
  auto message = read_message(root(), persona(), kPersonaId, (*inbox)[0].uid, true, quick(dovecot_->ca_file()));
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->subject, subject);
  // The reader returns the name in its quoted form, ready to be used as an address; mailparser
  // below returns the bare name.
  EXPECT_EQ(message->from, "\"Petrov, Ivan (IT) \\\"Jr\\\"\" <ava@example.org>");
  EXPECT_EQ(message->body_text, body);
  ASSERT_EQ(message->attachments.size(), 2u);
  EXPECT_EQ(message->attachments[1].filename, "отчёт.pdf");
  ASSERT_TRUE(message->attachments[1].saved_path);
  // saved_path starts at the root, while the workspace helper takes a path relative to it.
  EXPECT_EQ(ws_.read(fs::relative(*message->attachments[1].saved_path, root()).string()), binary);

  // A second reader sees what the draft meant.
  const json parsed = parsed_by_mailparser(smtp_->message_files().at(0));
  ASSERT_FALSE(parsed.is_null());
  EXPECT_EQ(parsed["subject"], subject);
  EXPECT_EQ(parsed["from"], json::parse(R"J([{"name":"Petrov, Ivan (IT) \"Jr\"","address":"ava@example.org"}])J"));
  EXPECT_EQ(parsed["to"], json::parse(R"([{"name":"Ава","address":"ava@example.org"}])"));
  // Names outside ASCII go as encoded words: every header line is ASCII, as readers that take raw
  // bytes for "unknown-8bit" need it.
  auto raw = read_utf8_file(smtp_->message_files().at(0));
  ASSERT_TRUE(raw) << raw.error();
  // The header ends at the first empty line; only that part is checked for ASCII.
  const std::string head = raw->substr(0, raw->find("\r\n\r\n"));
  // char may be signed, and then a byte such as 0xD0 is negative and would pass the comparison;
  // the cast makes it 208, which fails it as intended.
  EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) << head;
  EXPECT_EQ(parsed["bcc"], json::array()) << "the blind copy is in no header";
  EXPECT_EQ(parsed["text"], body);
  ASSERT_EQ(parsed["attachments"].size(), 2u);
  EXPECT_EQ(parsed["attachments"][0]["filename"], "say \"hi\" \\ now.txt");
  EXPECT_EQ(parsed["attachments"][0]["content"], b64_encode("quoted name"));
  EXPECT_EQ(parsed["attachments"][1]["filename"], "отчёт.pdf");
  EXPECT_EQ(parsed["attachments"][1]["content"], b64_encode(binary));
  // Checks only the beginning of the id. The substr skips "<", the draft id and the dot, and puts
  // the rest back unchanged, so what follows the dot may be anything.
  EXPECT_EQ(parsed["messageId"], "<" + draft->id + "." + parsed["messageId"].get<std::string>().substr(draft->id.size() + 2));
}

// A reply written to the sender as the inbox and the reader show it reaches that sender, also
// when the sender's name holds a comma: read as "Петров, Иван <…>" it split into the addresses
// "Петров" and "Иван <…>", and the reply was refused at the send.
TEST_F(RealServersSend, AReplyToTheSenderAsReadArrives) {
  account("Петров, Иван", kPassword);
  DraftInput input;
  input.to = "ava@example.org";
  input.subject = "Счёт, акт";
  input.body = "Добрый день.";
  auto first = create_draft(persona(), input);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(send(first->id)) << "first letter";

  auto inbox = list_inbox(root(), persona(), kPersonaId, 10, quick(dovecot_->ca_file()));
  ASSERT_TRUE(inbox && inbox->size() == 1u) << error_of(inbox);
  EXPECT_EQ((*inbox)[0].from, "\"Петров, Иван\" <ava@example.org>");
  auto letter = read_message(root(), persona(), kPersonaId, (*inbox)[0].uid, false, quick(dovecot_->ca_file()));
  ASSERT_TRUE(letter) << letter.error();
  EXPECT_EQ(letter->from, "\"Петров, Иван\" <ava@example.org>");

  DraftInput reply;
  // Passed on exactly as the reader returned it, quotes included; this string is what the test is
  // about.
  reply.to = letter->from;
  reply.subject = "Re: " + letter->subject;
  reply.body = "> Добрый день.\n\nПолучил, спасибо.";
  reply.in_reply_to = letter->message_id;
  auto answer = create_draft(persona(), reply);
  ASSERT_TRUE(answer) << answer.error();
  auto sent = send(answer->id);
  ASSERT_TRUE(sent) << sent.error();
  // Both letters go through the same server, so the reply is the second entry, and the size is
  // asserted before index 1 is used.
  ASSERT_EQ(smtp_->recipients().size(), 2u);
  EXPECT_EQ(smtp_->recipients().at(1), std::vector<std::string>{"ava@example.org"});

  // The reply as the receiving server stores it: the same one address in To, and the reference.
  const json parsed = parsed_by_mailparser(smtp_->message_files().at(1));
  ASSERT_FALSE(parsed.is_null());
  // One entry with the comma inside its name; a split at the comma would give two.
  EXPECT_EQ(parsed["to"], json::parse(R"([{"name":"Петров, Иван","address":"ava@example.org"}])"));
  EXPECT_EQ(parsed["subject"], "Re: Счёт, акт");
  EXPECT_EQ(parsed["inReplyTo"], letter->message_id);
}

TEST_F(RealServersSend, ARefusedLoginIsAnsweredWith535AndSendsNothing) {
  account("", "not-the-password");
  DraftInput input;
  input.to = "ava@example.org";
  input.subject = "s";
  input.body = "b";
  auto draft = create_draft(persona(), input);
  ASSERT_TRUE(draft);
  auto refused = send(draft->id);
  ASSERT_FALSE(refused);
  // The code appears twice because the client's own prefix names it and the server's reply line,
  // which follows, starts with it too.
  EXPECT_TRUE(refused.error().starts_with("SMTP ошибка (535): 535")) << refused.error();
  EXPECT_EQ(refused.error().find("not-the-password"), std::string::npos);
  EXPECT_TRUE(smtp_->messages().empty());
  // The stored draft must still be pending, so that it can be approved again once the password is
  // corrected.
  auto stored = load_draft(*draft_path(persona(), draft->id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, DraftStatus::PendingApproval);
}

}  // namespace
}  // namespace tolva::mail
