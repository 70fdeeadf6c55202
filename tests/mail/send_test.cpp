// Sending an approved draft against the scripted SMTP server: the exact dialogue (AUTH PLAIN
// falling back to AUTH LOGIN, recipients in byte order, no blind copy in the headers), the
// refusals that open no connection, failures that leave the draft pending, success without a
// QUIT reply, the journal entry, and the claim: one transaction for two concurrent sends, and a
// send the server accepted but the draft file did not take answered "sent" and completed later.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "actions/journal.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/time_format.h"
#include "mail/compose.h"
#include "mail/draft_claim.h"
#include "mail/drafts.h"
#include "mail/send.h"
#include "mail_fixture.h"
#include "support/fake_mail_server.h"
#include "support/fake_smtp.h"

namespace tolva::mail {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::quick;
using tolva::testing::FakeMailServer;
using tolva::testing::Gate;
using tolva::testing::SmtpScript;

const std::string kPassword = "app-secret";
const ManualClock kClock(parse_rfc3339("2026-03-03T10:04:05Z").value());

class SendDraft : public testing::MailPersona {
 protected:
  SendDraft() {
    fs::create_directories(ws_.path("home"));
    fs::create_directories(persona() / kDraftsFolder);
  }

  MailDraft create(std::string to, std::string cc = "", std::string bcc = "", std::string body = "Текст письма") {
    DraftInput input;
    input.to = std::move(to);
    input.cc = std::move(cc);
    input.bcc = std::move(bcc);
    input.subject = "Отчёт";
    input.body = std::move(body);
    auto draft = create_draft(persona(), input, kClock);
    EXPECT_TRUE(draft) << draft.error();
    return draft ? *draft : MailDraft{};
  }
  Result<MailDraft> send(std::string_view id) {
    SendSettings settings;
    settings.transport = quick();
    settings.clock = &kClock;
    return send_approved_draft(root(), persona(), kPersonaId, id, settings);
  }
  DraftStatus status_of(const std::string& id) {
    auto draft = load_draft(*draft_path(persona(), id));
    EXPECT_TRUE(draft) << draft.error();
    return draft ? draft->status : DraftStatus::Discarded;
  }
  // The client's side of the first connection, without the message data.
  static std::string commands(const FakeMailServer& server) {
    EXPECT_TRUE(server.wait_for_finished(1, 5s));
    const std::string all = server.received().at(0);
    const size_t data = all.find("DATA\r\n");
    return data == std::string::npos ? all : all.substr(0, data + 6) + all.substr(all.find("\r\n.\r\n", data) + 5);
  }
  // The owner approves the draft again after a send that ended part way: it goes out, or it is
  // refused as of unknown outcome; either way one message in all reached the server.
  void approve_again(const FakeMailServer& server, const std::string& id, bool sent_again) {
    auto again = send(id);
    EXPECT_EQ(again.has_value(), sent_again) << error_of(again);
    if (!sent_again) {
      EXPECT_TRUE(error_of(again).starts_with("черновик " + id + ": исход прежней отправки неизвестен"));
    }
    ASSERT_TRUE(server.wait_for_finished(server.connections(), 5s));
    const std::vector<std::string> dialogues = server.received();
    EXPECT_EQ(std::ranges::count_if(dialogues, [](const std::string& d) { return d.contains("\r\n.\r\n"); }), 1)
        << "one message reached the server";
  }
  static std::string message_data(const FakeMailServer& server) {
    const std::string all = server.received().at(0);
    const size_t start = all.find("DATA\r\n") + 6;
    return all.substr(start, all.find("\r\n.\r\n", start) + 5 - start);
  }

  tolva::testing::ScopedEnv home_{"HOME", ws_.path("home").c_str()};
};

TEST_F(SendDraft, TheExactDialogueAndMessage) {
  SmtpScript script;
  script.auth_plain = "535 5.7.8 plain refused";
  FakeMailServer server(tolva::testing::smtp_dialogue(script));
  account_for(server, kPassword);
  const MailDraft draft = create("Иван <ivan@b.ru>, z@b.ru", "z@b.ru", "hidden@b.ru", std::string(100, 'x'));

  auto sent = send(draft.id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, DraftStatus::Sent);
  EXPECT_EQ(sent->sent_at, "2026-03-03T10:04:05+00:00");
  EXPECT_EQ(status_of(draft.id), DraftStatus::Sent);

  const std::string plain = b64_encode(std::string("\0ava@example.org\0app-secret", 27));
  EXPECT_EQ(commands(server), "EHLO tolva.localhost\r\n"
                              "AUTH PLAIN " + plain + "\r\n"
                              "AUTH LOGIN\r\n" + b64_encode("ava@example.org") + "\r\n" + b64_encode("app-secret") + "\r\n"
                              "MAIL FROM:<ava@example.org>\r\n"
                              "RCPT TO:<hidden@b.ru>\r\nRCPT TO:<ivan@b.ru>\r\nRCPT TO:<z@b.ru>\r\n"
                              "DATA\r\n"
                              "QUIT\r\n");
  const std::string data = message_data(server);
  EXPECT_TRUE(data.starts_with("From: <ava@example.org>\r\nTo: =?UTF-8?B?" + b64_encode("Иван") +
                               "?= <ivan@b.ru>, z@b.ru\r\nCc: z@b.ru\r\n"))
      << data;
  EXPECT_EQ(data.find("hidden"), std::string::npos);
  EXPECT_NE(data.find("Message-ID: <" + draft.id + ".1772532245@tolva.localhost>"), std::string::npos);
  const std::string body = base64_lines(std::string(100, 'x'));
  EXPECT_TRUE(data.ends_with("\r\n\r\n" + body + "\r\n\r\n.\r\n")) << data;
  EXPECT_EQ(body.substr(0, body.find("\r\n")).size(), 76u);
  EXPECT_EQ(body.substr(body.find("\r\n") + 2).size(), 60u);

  auto journal = actions::ShellActionJournal::open(persona() / "actions.db");
  ASSERT_TRUE(journal) << journal.error();
  auto rows = journal->all_records();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const actions::ShellActionRecord& row = rows->front();
  EXPECT_EQ(row.event_id, "ev-mail-" + draft.id);
  EXPECT_EQ(row.request_id, "mail-1772532245000");
  EXPECT_EQ(row.dialog_id, draft.id);
  EXPECT_EQ(row.command_id, "mail_send_approved");
  EXPECT_EQ(row.executor, "zazedo");
  EXPECT_EQ(row.status, "ok");
  EXPECT_EQ(row.outcome, kSentOutcome);
  EXPECT_EQ(row.safe_params.substr(0, 34), R"({"attachments":0,"bcc":"hidden@b.r)");

  // Sent now: refused with the state's name, and no second connection.
  EXPECT_EQ(error_of(send(draft.id)), "черновик " + draft.id + " не ждёт подтверждения (статус Sent)");
  ASSERT_TRUE(discard_draft(persona(), draft.id));
  EXPECT_EQ(error_of(send(" " + draft.id + " ")), "черновик  " + draft.id + "  не ждёт подтверждения (статус Discarded)");
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(SendDraft, FailuresLeaveTheDraftPending) {
  struct Case {
    const char* name;
    SmtpScript script;
    std::string error;
  };
  SmtpScript busy;
  busy.greeting = "554 5.3.2 busy";
  SmtpScript no_auth;
  no_auth.auth_plain = "535 5.7.8 no";
  no_auth.auth_login = "535 5.7.8 bad credentials";
  // A server that echoes what it was sent: neither the password nor a Base64 form of it
  // (AUTH LOGIN's line, AUTH PLAIN's blob) reaches the error.
  SmtpScript echoing;
  echoing.auth_plain = "535 5.7.8 no";
  echoing.auth_login = "535 5.7.8 bad YXBwLXNlY3JldA== AGF2YUBleGFtcGxlLm9yZwBhcHAtc2VjcmV0 app-secret";
  SmtpScript no_rcpt;
  no_rcpt.rcpt_to = "550 5.1.1 no such user";
  SmtpScript refused;
  refused.accepted = "552 5.3.4 too big";
  const std::vector<Case> cases = {
      {"greeting", busy, "SMTP приветствие (554): 554 5.3.2 busy"},
      {"both logins refused", no_auth, "SMTP ошибка (535): 535 5.7.8 bad credentials"},
      {"refusal echoing the password", echoing, "SMTP ошибка (535): 535 5.7.8 bad [REDACTED] [REDACTED] [REDACTED]"},
      {"recipient refused", no_rcpt, "SMTP ошибка (550): 550 5.1.1 no such user"},
      {"message refused", refused, "SMTP отказ при отправке (552): 552 5.3.4 too big"},
  };
  for (const Case& c : cases) {
    FakeMailServer server(tolva::testing::smtp_dialogue(c.script));
    account_for(server, kPassword);
    const MailDraft draft = create("a@b.ru");
    EXPECT_EQ(error_of(send(draft.id)), c.error) << c.name;
    EXPECT_EQ(status_of(draft.id), DraftStatus::PendingApproval) << c.name;
    EXPECT_FALSE(fs::exists(send_marker_path(persona(), draft.id))) << c.name << ": the claim is given back";
  }
  EXPECT_FALSE(fs::exists(persona() / "actions.db")) << "nothing is journalled";
}

TEST_F(SendDraft, NoRecipientAfterMailFromAndAnAttachmentGoneAfterData) {
  FakeMailServer server(tolva::testing::smtp_dialogue({}));
  account_for(server, kPassword);
  // A draft file without "to" whose cc and bcc are only commas and spaces.
  const std::string id = "draft-00000000aaaa";
  ASSERT_TRUE(write_file_atomic(*draft_path(persona(), id),
                                R"({"id":"draft-00000000aaaa","cc":" , ","bcc":",","subject":"s","body":"b",)"
                                R"("status":"pending_approval","created_at":"2026-03-03T10:00:00+00:00"})"));
  EXPECT_EQ(error_of(send(id)), "не указан адрес получателя");
  EXPECT_EQ(commands(server), "EHLO tolva.localhost\r\nAUTH PLAIN " +
                                  b64_encode(std::string("\0ava@example.org\0app-secret", 27)) +
                                  "\r\nMAIL FROM:<ava@example.org>\r\n");
  EXPECT_EQ(status_of(id), DraftStatus::PendingApproval);

  FakeMailServer second(tolva::testing::smtp_dialogue({}));
  account_for(second, kPassword);
  const fs::path file = ws_.write("home/report.pdf", "%PDF");
  DraftInput input;
  input.to = "a@b.ru";
  input.subject = "s";
  input.body = "b";
  input.attachments = {"~/report.pdf"};
  auto draft = create_draft(persona(), input);
  ASSERT_TRUE(draft) << draft.error();
  fs::remove(file);
  auto failed = send(draft->id);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("чтение вложения " + file.string() + ": ")) << failed.error();
  ASSERT_TRUE(second.wait_for_finished(1, 5s));
  EXPECT_TRUE(second.received().at(0).ends_with("DATA\r\n")) << "the connection ends before any message data";
  EXPECT_EQ(status_of(draft->id), DraftStatus::PendingApproval);
}

TEST_F(SendDraft, AddressesAndTheFileAreCheckedBeforeConnecting) {
  FakeMailServer server(tolva::testing::smtp_dialogue({}));
  account_for(server, kPassword);
  const std::string id = "draft-00000000bbbb";
  const std::string file_text = R"({"id":"ID","to":"TO","subject":"s","body":"b","status":"pending_approval",)"
                                R"("created_at":"2026-03-03T10:00:00+00:00"})";
  auto write = [&](const std::string& file_id, const std::string& to) {
    std::string text = file_text;
    text.replace(text.find("ID"), 2, file_id);
    text.replace(text.find("TO"), 2, to);
    ASSERT_TRUE(write_file_atomic(*draft_path(persona(), id), text));
  };
  write(id, "a@b.ru>, <x");
  EXPECT_EQ(error_of(send(id)), "некорректный адрес получателя: <x") << "checked in byte order";
  write(id, "Name <a b@c.ru>");
  EXPECT_EQ(error_of(send(id)), "некорректный адрес получателя: a b@c.ru");
  write("draft-00000000cccc", "a@b.ru");
  EXPECT_EQ(error_of(send(id)), "черновик " + id + ": в файле записан другой идентификатор (draft-00000000cccc)");
  EXPECT_TRUE(error_of(send("missing-id")).starts_with("черновик не найден: "));
  EXPECT_EQ(error_of(send("../x")), "некорректный идентификатор черновика");

  save_account("127.0.0.1", static_cast<uint16_t>(server.port()), false, "a b@example.org", "pw");
  write(id, "a@b.ru");
  EXPECT_EQ(error_of(send(id)), "некорректный адрес отправителя: a b@example.org") << "the account's address";
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(SendDraft, AServerThatClosesInsteadOfQuitStillSends) {
  SmtpScript script;
  script.answer_quit = false;
  FakeMailServer server(tolva::testing::smtp_dialogue(script));
  account_for(server, kPassword);
  const MailDraft draft = create("a@b.ru");
  auto sent = send(draft.id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(status_of(draft.id), DraftStatus::Sent);
  auto stored = load_draft(*draft_path(persona(), draft.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sent_at, "2026-03-03T10:04:05+00:00");
}

TEST_F(SendDraft, TwoConcurrentSendsMakeOneTransaction) {
  SmtpScript script;
  script.hold_acceptance = std::make_shared<Gate>();
  FakeMailServer server(tolva::testing::smtp_dialogue(script));
  account_for(server, kPassword);
  const MailDraft draft = create("a@b.ru");

  auto first = std::async(std::launch::async, [&] { return send(draft.id); });
  // Once the first dialogue is inside DATA, the second send finds the draft claimed.
  for (int i = 0; i < 500 && server.received().empty(); ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 500 && server.received().at(0).find("\r\n.\r\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(error_of(send(draft.id)), "черновик " + draft.id + " уже отправляется");
  script.hold_acceptance->open();
  auto sent = first.get();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(server.connections(), 1u);
}

// The quit cuts the wait for the server's answer to a message it already has whole: the letter
// may have gone, so the draft is not sent again (an approval in Telegram is polled again after
// the restart and would send it a second time); a quit before the data leaves it to approve again.
TEST_F(SendDraft, AQuitAfterTheMessageWentOutLeavesTheOutcomeUnknown) {
  struct Case {
    const char* name;
    bool quit_after_data;
    bool sent_again;
  };
  for (const Case c : {Case{"after the data", true, false}, Case{"before the data", false, true}}) {
    SCOPED_TRACE(c.name);
    std::stop_source quitting;
    SmtpScript script;
    // The stop shuts the client's socket before the server answers.
    if (c.quit_after_data) script.on_message = [&quitting] { quitting.request_stop(); };
    FakeMailServer server(tolva::testing::smtp_dialogue(script));
    account_for(server, kPassword);
    const MailDraft draft = create("a@b.ru");
    SendSettings settings;
    settings.transport = quick();
    settings.transport.stop = quitting.get_token();
    settings.clock = &kClock;
    if (!c.quit_after_data) quitting.request_stop();
    EXPECT_TRUE(error_of(send_approved_draft(root(), persona(), kPersonaId, draft.id, settings)).ends_with(kCancelled));
    EXPECT_EQ(status_of(draft.id), DraftStatus::PendingApproval);

    approve_again(server, draft.id, c.sent_again);
  }
}

// A sender killed in the dialogue (a crash, a power cut, a kill): killed before any of the
// message went out, the letter cannot have gone, so the draft is approved again and sent once;
// killed once the server had the message, the outcome stays unknown and nothing is sent again.
TEST_F(SendDraft, ASenderKilledBeforeTheMessageLeavesTheDraftToSendAgain) {
  struct Case {
    const char* name;
    bool killed_after_message;
    bool sent_again;
  };
  for (const Case c : {Case{"killed at MAIL FROM", false, true}, Case{"killed after the message", true, false}}) {
    SCOPED_TRACE(c.name);
    pid_t sender = -1;
    const auto kill_sender = [&sender] {
      ::kill(sender, SIGKILL);
      ::waitpid(sender, nullptr, 0);
    };
    SmtpScript script;
    if (c.killed_after_message) {
      script.on_message = kill_sender;
    } else {
      script.on_mail_from = kill_sender;
    }
    FakeMailServer server(tolva::testing::smtp_dialogue(script));
    account_for(server, kPassword);
    const MailDraft draft = create("a@b.ru");

    sender = ::fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
      (void)send(draft.id);
      ::_exit(0);  // not reached: the server kills the sender first
    }
    ASSERT_TRUE(server.wait_for_finished(1, 10s));
    ASSERT_TRUE(fs::exists(send_marker_path(persona(), draft.id))) << "the dead sender left its claim";

    approve_again(server, draft.id, c.sent_again);
    EXPECT_EQ(status_of(draft.id), c.sent_again ? DraftStatus::Sent : DraftStatus::PendingApproval);
  }
}

// A server that has the whole message and then drops the line or keeps silent past the read
// limit may have taken it (a slow scan of a large letter): the send fails, and approving the
// draft again no longer sends the letter a second time.
TEST_F(SendDraft, NoAnswerToTheWholeMessageLeavesTheOutcomeUnknown) {
  struct Case {
    const char* name;
    bool closes;
  };
  for (const Case c : {Case{"the server closes", true}, Case{"the server keeps silent", false}}) {
    SCOPED_TRACE(c.name);
    SmtpScript script;
    script.answer_message = !c.closes;
    if (!c.closes) script.hold_acceptance = std::make_shared<Gate>();  // opened only at the end
    FakeMailServer server(tolva::testing::smtp_dialogue(script));
    account_for(server, kPassword);
    const MailDraft draft = create("a@b.ru");
    SendSettings settings;
    settings.transport = quick();
    settings.transport.io_timeout = 1s;
    settings.clock = &kClock;
    auto first = send_approved_draft(root(), persona(), kPersonaId, draft.id, settings);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().starts_with("почтовый сервер закрыл соединение"), c.closes) << first.error();
    EXPECT_EQ(status_of(draft.id), DraftStatus::PendingApproval);

    EXPECT_TRUE(error_of(send(draft.id)).starts_with("черновик " + draft.id + ": исход прежней отправки неизвестен"));
    if (script.hold_acceptance) script.hold_acceptance->open();
    ASSERT_TRUE(server.wait_for_finished(server.connections(), 15s));
    EXPECT_EQ(server.connections(), 1u) << "no second dialogue";
    EXPECT_TRUE(discard_draft(persona(), draft.id)) << "the owner can still discard it";
  }
}

// The event ids and outcomes of the persona's journal entries.
std::vector<std::pair<std::string, std::string>> journal_entries(const fs::path& persona) {
  std::vector<std::pair<std::string, std::string>> entries;
  auto journal = actions::ShellActionJournal::open(persona / "actions.db");
  if (!journal) return entries;
  auto rows = journal->all_records();
  if (!rows) return entries;
  for (const actions::ShellActionRecord& row : *rows) entries.emplace_back(row.event_id, row.outcome);
  return entries;
}

TEST_F(SendDraft, AnAcceptedSendWhoseDraftWasNotStoredAnswersSentAndCompletesLater) {
  SmtpScript script;
  const fs::path drafts = persona() / kDraftsFolder;
  const fs::path aside = persona() / "drafts-aside";
  // The draft folder goes away while the server takes the message: the draft cannot be marked.
  script.on_message = [&] { fs::rename(drafts, aside); };
  FakeMailServer server(tolva::testing::smtp_dialogue(script));
  account_for(server, kPassword);
  const MailDraft draft = create("a@b.ru");

  ::testing::internal::CaptureStderr();
  auto sent = send(draft.id);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, DraftStatus::Sent);
  EXPECT_NE(warnings.find("черновик " + draft.id + " отправлен, но не отмечен"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("app-secret"), std::string::npos);

  fs::rename(aside, drafts);
  EXPECT_EQ(status_of(draft.id), DraftStatus::PendingApproval) << "the file itself was not rewritten";
  EXPECT_EQ(error_of(send(draft.id)), "черновик " + draft.id + " не ждёт подтверждения (статус Sent)");
  EXPECT_EQ(status_of(draft.id), DraftStatus::Sent);
  EXPECT_FALSE(fs::exists(send_marker_path(persona(), draft.id)));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(journal_entries(persona()).size(), 1u) << "the sender's entry, not a second one from the settling";
}

TEST_F(SendDraft, ARecordedAcceptanceIsCompletedByTheListing) {
  const MailDraft draft = create("a@b.ru");
  ASSERT_TRUE(write_file_atomic(send_marker_path(persona(), draft.id), "accepted 2026-03-03T10:04:05+00:00\n"));
  auto pending = list_drafts(persona(), DraftStatus::PendingApproval);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  auto stored = load_draft(*draft_path(persona(), draft.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, DraftStatus::Sent);
  EXPECT_EQ(stored->sent_at, "2026-03-03T10:04:05+00:00");
  EXPECT_FALSE(fs::exists(send_marker_path(persona(), draft.id)));
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Its sender died before journalling the send: the settling writes the entry, once.
  EXPECT_EQ(journal_entries(persona()), (Entries{{"ev-mail-" + draft.id, std::string(kSentOutcome)}}));
  ASSERT_TRUE(list_drafts(persona(), std::nullopt));
  EXPECT_EQ(journal_entries(persona()).size(), 1u);

  // Settled by a later approval, which is refused as the draft is sent.
  const MailDraft approved = create("c@b.ru");
  ASSERT_TRUE(write_file_atomic(send_marker_path(persona(), approved.id), "accepted 2026-03-03T10:05:00+00:00\n"));
  EXPECT_EQ(error_of(send(approved.id)), "черновик " + approved.id + " не ждёт подтверждения (статус Sent)");
  EXPECT_EQ(journal_entries(persona()), (Entries{{"ev-mail-" + draft.id, std::string(kSentOutcome)},
                                                 {"ev-mail-" + approved.id, std::string(kSentOutcome)}}));

  // A marker with no acceptance and no holder: the outcome is unknown and nothing is sent.
  const MailDraft other = create("b@b.ru");
  ASSERT_TRUE(write_file_atomic(send_marker_path(persona(), other.id), ""));
  EXPECT_TRUE(error_of(send(other.id)).starts_with("черновик " + other.id + ": исход прежней отправки неизвестен"));
  EXPECT_EQ(status_of(other.id), DraftStatus::PendingApproval);
  ASSERT_EQ(list_drafts(persona(), DraftStatus::PendingApproval)->size(), 1u);
}

}  // namespace
}  // namespace tolva::mail
