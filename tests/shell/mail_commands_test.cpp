// The seven mail commands through tolva-command-driver: the account form (camelCase keys,
// missing fields, the stored password kept), the inbox limits against a scripted IMAP server,
// drafts created (one event), listed and discarded, and an approved draft sent once over plain
// loopback SMTP to aiosmtpd, a second send refused, the draft's Telegram offer closed by a send or
// a discard; a sender killed or told to quit once the server has the message leaves a draft that
// is never sent again.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "keystore/keystore.h"
#include "mail/drafts.h"
#include "mail/read_message.h"
#include "mail/send.h"
#include "shell_fixture.h"
#include "support/aiosmtpd_server.h"
#include "support/fake_imap.h"
#include "support/fake_mail_server.h"
#include "support/fake_smtp.h"
#include "telegram/runtime_state.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using tolva::testing::FakeMailServer;
using tolva::testing::MailPeer;

json loopback_account(int port) {
  return {{"email", "vela@example.org"}, {"displayName", "Вела"}, {"imapHost", "127.0.0.1"}, {"imapPort", port},
          {"smtpHost", "127.0.0.1"}, {"smtpPort", port}, {"tls", false}};
}

// An answer without "err" reads as "<ok>", and so does a null answer, since contains() is false on
// anything but an object. A comparison with an expected refusal then fails with a readable text
// instead of throwing.
std::string error_of(const json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : "<ok>"; }

// The draft offered in the Telegram chat, as a chat turn leaves it.
void offer_in_telegram(const std::filesystem::path& persona, const std::string& draft_id) {
  // The state is built from nothing and holds this one offer, so telegram_offer_status can find it
  // at index 0. A failed ASSERT here leaves the helper only, not the calling test.
  telegram::TelegramRuntimeState state;
  // The offer starts as pending and carries the draft's id, the link by which a command on the
  // draft can find it. A later executed or cancelled status is therefore the command's doing.
  state.pending_actions.push_back(telegram::TelegramPendingAction{
      "TG-0A0B", 100, "2026-03-09T07:00:00+00:00", telegram::SendMailDraft{draft_id, "a@b.ru", "s"},
      telegram::PendingActionStatus::pending, "Письмо для a@b.ru («s»)"});
  ASSERT_TRUE(telegram::save_state(persona, state));
}
// Reads the store afresh from disk, where the driver process has written it. at(0) throws when the
// list is empty, so a lost offer fails the test instead of being read past the end.
telegram::PendingActionStatus telegram_offer_status(const std::filesystem::path& persona) {
  return telegram::load_state(persona).pending_actions.at(0).status;
}

TEST(MailCommands, AccountFormAndStatus) {
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  // The spellings are mixed on purpose: imapHost and imap_port are both taken. Only the SMTP port
  // is absent, and the refusal names it in snake case, with the command and the argument it
  // belongs to.
  json cfg = {{"email", "vela@gmail.com"}, {"imapHost", ""}, {"imap_port", 0}, {"smtpHost", ""}};
  const std::string missing = error_of(driver.call("tolva_mail_save_account", {{"cfg", cfg}}, 1));
  EXPECT_NE(missing.find("missing field `smtp_port`"), std::string::npos) << missing;
  EXPECT_NE(missing.find("`tolva_mail_save_account`"), std::string::npos) << missing;
  EXPECT_NE(missing.find("`cfg`"), std::string::npos) << missing;

  // Zero ports and empty hosts count as present but unset, and are filled in for the gmail.com
  // address: imap.gmail.com with 993 and smtp.gmail.com with 465. Leaving the key out, as above,
  // is an error instead.
  cfg["smtpPort"] = 0;
  json saved = driver.call("tolva_mail_save_account", {{"cfg", cfg}, {"password", " app-pass "}}, 2);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"], json::parse(R"({"configured":true,"email":"vela@gmail.com","display_name":null,
      "imap_host":"imap.gmail.com","imap_port":993,"smtp_host":"smtp.gmail.com","smtp_port":465,
      "has_password":true,"pending_drafts":0})"));

  // Without "password" (or with null) the stored one stays; "tls" left out means TLS.
  cfg["displayName"] = "Вела";
  ASSERT_TRUE(driver.call("tolva_mail_save_account", {{"cfg", cfg}}, 3).contains("ok"));
  ASSERT_TRUE(driver.call("tolva_mail_save_account", {{"cfg", cfg}, {"password", nullptr}}, 4).contains("ok"));
  // The account answers only say whether there is a password, so its value is read from the
  // keystore itself. It was given as " app-pass " and is stored without the outer spaces, and the
  // two saves without a password have not changed it.
  auto stored = keystore::read_full(seeded.root(), "vela/mail-password");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(""), "app-pass");
  json status = driver.call("tolva_mail_get_account", json::object(), 5)["ok"];
  EXPECT_EQ(status["display_name"], "Вела");
  EXPECT_EQ(status["has_password"], true);

  // cfg already has imapHost, so this adds a second spelling of the same field. Even though the
  // first value is empty, the form is refused rather than one of the two being picked.
  cfg["imap_host"] = "x";
  EXPECT_NE(error_of(driver.call("tolva_mail_save_account", {{"cfg", cfg}}, 6)).find("duplicate field `imap_host`"),
            std::string::npos);
  json remote = loopback_account(25);
  remote["smtpHost"] = "127.0.0.2";
  EXPECT_EQ(error_of(driver.call("tolva_mail_save_account", {{"cfg", remote}}, 7)),
            "отказ безопасности: подключение к внешнему почтовому серверу 127.0.0.2 без TLS запрещено");
  driver.finish();
}

TEST(MailCommands, InboxLimitsAsTheCommandReadsThem) {
  // Sixty messages are more than the highest limit of 50, so the number of UIDs fetched is set by
  // the limit and not by the size of the mailbox.
  std::string uids;
  for (int uid = 1; uid <= 60; ++uid) uids += " " + std::to_string(uid);
  FakeMailServer server(tolva::testing::imap_dialogue({{"UID SEARCH", "* SEARCH" + uids + "\r\n{tag} OK\r\n"}}));
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  ASSERT_TRUE(driver.call("tolva_mail_save_account", {{"cfg", loopback_account(server.port())}, {"password", "pw"}}, 0)
                  .contains("ok"));

  struct Case {
    json args;
    size_t asked;
  };
  // Absent and null both mean the default of 10. Numbers out of range are moved to the nearest
  // bound and not refused: 0 becomes 1 and 51 becomes 50.
  const std::vector<Case> cases = {{json::object(), 10}, {{{"limit", nullptr}}, 10}, {{{"limit", 0}}, 1},
                                   {{{"limit", 50}}, 50}, {{{"limit", 51}}, 50},    {{{"limit", 7}}, 7}};
  int id = 0;
  for (const Case& c : cases) {
    json answer = driver.call("tolva_mail_inbox", c.args, ++id);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"], json::array());
  }
  // Each command opens its own connection. What the server received is read only after all six
  // dialogues have ended, so no request is looked at half written.
  ASSERT_TRUE(server.wait_for_finished(cases.size(), 5s));
  const std::vector<std::string> received = server.received();
  ASSERT_EQ(received.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // The set must begin with 60, the newest UID, so a small limit keeps the latest mail.
    const size_t fetch = received[i].find("A4 UID FETCH 60");
    ASSERT_NE(fetch, std::string::npos) << received[i];
    // "A4 UID FETCH " is 13 characters long, so the set starts at fetch + 13 and runs to the next
    // space. One more than its commas is the number of UIDs: limit 7 gives six commas, and limit 0
    // gives "60" alone, with none.
    const std::string set = received[i].substr(fetch + 13, received[i].find(' ', fetch + 13) - fetch - 13);
    EXPECT_EQ(static_cast<size_t>(std::count(set.begin(), set.end(), ',')) + 1, cases[i].asked) << cases[i].args.dump();
  }

  // A negative number, a fraction and a number in quotes are wrong in kind, so they are refused
  // where 0 and 51 were adjusted. The connection count below must still be six afterwards.
  for (const json& bad : {json(-1), json(1.5), json("5")}) {
    const std::string error = error_of(driver.call("tolva_mail_inbox", {{"limit", bad}}, ++id));
    EXPECT_NE(error.find("invalid args `limit` for command `tolva_mail_inbox`"), std::string::npos) << error;
  }
  EXPECT_EQ(server.connections(), cases.size()) << "a refused argument reaches no server";
  driver.finish();
}

// The program quits while the inbox is read from a server that drips its greeting a byte at a
// time (no single read times out): the quit ends the dialogue at once and the command answers.
TEST(MailCommands, TheQuitEndsAnInboxDialogueThatDrips) {
  FakeMailServer server([](MailPeer& peer) {
    // Up to 300 bytes at 100 ms each make about 30 seconds, far over the 5 seconds allowed for the
    // quit below. The loop ends early once the peer is gone and send fails.
    for (int i = 0; i < 300 && peer.send("*"); ++i) std::this_thread::sleep_for(100ms);
  });
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  ASSERT_TRUE(driver.call("tolva_mail_save_account", {{"cfg", loopback_account(server.port())}, {"password", "pw"}}, 0)
                  .contains("ok"));
  // Sent without waiting, because the answer is due only after the quit; call() would block here
  // for it.
  driver.send({{"id", 1}, {"cmd", "tolva_mail_inbox"}, {"args", json::object()}});
  for (int i = 0; i < 500 && server.connections() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.connections(), 1u);
  // Gives the dialogue time to take in about three bytes of the greeting, so the quit meets a read
  // under way and not a connection still being set up.
  std::this_thread::sleep_for(300ms);
  const auto quit = std::chrono::steady_clock::now();
  const std::vector<json> rest = driver.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 5s);
  json answer;
  // finish() hands back the lines still unread, and events may stand among them. Lines without an
  // id compare as null and are passed over. If no answer came, answer stays null and the check
  // below sees "<ok>".
  for (const json& line : rest) {
    if (line.value("id", json()) == 1) answer = line;
  }
  EXPECT_EQ(error_of(answer), "чтение почтового потока: request cancelled") << answer.dump();
}

TEST(MailCommands, DraftsCreatedListedAndDiscarded) {
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  json created = driver.call("tolva_mail_create_draft",
                             {{"input", {{"to", "a@b.ru"}, {"subject", "Тема"}, {"body", "Текст"}, {"inReplyTo", "<m@b.ru>"}}}}, 1);
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const json draft = created["ok"];
  EXPECT_EQ(draft["in_reply_to"], "<m@b.ru>");
  EXPECT_EQ(draft["status"], "pending_approval");

  EXPECT_EQ(error_of(driver.call("tolva_mail_create_draft", {{"input", {{"to", "nobody"}, {"subject", "s"}, {"body", "b"}}}}, 2)),
            "получатель письма (to) должен содержать корректный email");
  const std::string missing = error_of(driver.call("tolva_mail_create_draft", {{"input", {{"to", "a@b.ru"}, {"body", "b"}}}}, 3));
  EXPECT_NE(missing.find("missing field `subject`"), std::string::npos) << missing;

  // The two refused requests must have left nothing behind. The listed draft has to equal the
  // created one in every field, so both commands give the same form of a draft.
  json listed = driver.call("tolva_mail_list_drafts", json::object(), 4);
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0], draft);
  size_t events = 0;
  for (const json& line : driver.seen) {
    // The test for "event" must come first: line is const, and operator[] on a const object may
    // not be used with a key that is absent, as "payload" may be in a plain answer.
    if (line.contains("event") && line["payload"]["t"] == "mail_draft") {
      ++events;
      EXPECT_EQ(line["payload"]["draft"], draft);
    }
  }
  EXPECT_EQ(events, 1u) << "one event for the one draft created, none for the refusals";

  // An id with a slash is refused for its form, with a different text from the one for a known
  // draft in the wrong state.
  EXPECT_EQ(error_of(driver.call("tolva_mail_discard_draft", {{"draftId", "a/b"}}, 5)), "некорректный идентификатор черновика");
  offer_in_telegram(seeded.persona(), draft["id"]);
  json discarded = driver.call("tolva_mail_discard_draft", {{"draftId", draft["id"]}}, 6);
  EXPECT_EQ(discarded["ok"]["status"], "discarded");
  EXPECT_EQ(telegram_offer_status(seeded.persona()), telegram::PendingActionStatus::cancelled)
      << "the chat can no longer approve a discarded draft";
  EXPECT_EQ(driver.call("tolva_mail_list_drafts", json::object(), 7)["ok"], json::array());
  // The draft is gone from the list, yet its record is still found and its status named. No
  // account was saved in this test, so the status is judged before a missing account could be
  // reported.
  EXPECT_EQ(error_of(driver.call("tolva_mail_send_draft", {{"draftId", draft["id"]}}, 8)),
            "черновик " + draft["id"].get<std::string>() + " не ждёт подтверждения (статус Discarded)");
  EXPECT_NE(error_of(driver.call("tolva_mail_send_draft", json::object(), 9)).find("`draftId`"), std::string::npos);
  driver.finish();
}

TEST(MailCommands, AnApprovedDraftIsSentOnceOverPlainLoopback) {
  if (!tolva::testing::aiosmtpd_available()) GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
  tolva::testing::AiosmtpdServer smtp(tolva::testing::AiosmtpdServer::Tls::kOff, "vela@example.org", "pw");
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  ASSERT_TRUE(driver.call("tolva_mail_save_account", {{"cfg", loopback_account(smtp.port())}, {"password", "pw"}}, 1)
                  .contains("ok"));
  // A line holding a single dot ends the message in SMTP, so the sender must escape it. Without
  // that the server would cut the text after the greeting line, and the comparison of body_text
  // below would fail.
  const std::string body = "Добрый день.\n.\nСтрока после точки";
  json created = driver.call("tolva_mail_create_draft",
                             {{"input", {{"to", "Иван <ivan@example.org>"}, {"subject", "Отчёт за март"}, {"body", body}}}}, 2);
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];

  offer_in_telegram(seeded.persona(), id);
  json sent = driver.call("tolva_mail_send_draft", {{"draftId", id}}, 3);
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  // Sending marks the offer executed, while discarding, in the test above, marks it cancelled.
  EXPECT_EQ(telegram_offer_status(seeded.persona()), telegram::PendingActionStatus::executed)
      << "the chat no longer offers a draft sent in the window";
  EXPECT_EQ(sent["ok"]["status"], "sent");
  EXPECT_TRUE(sent["ok"]["sent_at"].is_string());
  EXPECT_EQ(error_of(driver.call("tolva_mail_send_draft", {{"draftId", id}}, 4)),
            "черновик " + id + " не ждёт подтверждения (статус Sent)");

  ASSERT_EQ(smtp.messages().size(), 1u) << "one message for two approvals";
  // The envelope takes the bare address, although the draft's recipient was written with a name
  // before it.
  EXPECT_EQ(smtp.recipients().at(0), std::vector<std::string>{"ivan@example.org"});
  // The received bytes go through the program's own reader, so the Cyrillic subject, body and
  // sender name are checked after a full round of encoding and decoding.
  const mail::MailMessage read = mail::parse_message(1, smtp.messages().at(0));
  EXPECT_EQ(read.subject, "Отчёт за март");
  EXPECT_EQ(read.body_text, body);
  EXPECT_EQ(read.from, "Вела <vela@example.org>");
  driver.finish();
}

// A sender killed, or told to quit, while the server holds its answer to the whole message: the
// letter may have gone, so the draft is never sent again (the next start's send is refused).
TEST(MailCommands, ASenderEndedMidDialogueLeavesADraftThatIsNeverSentAgain) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "quit");
    tolva::testing::SmtpScript script;
    // With the gate closed the server takes the whole message but does not confirm it, which is
    // the moment when the sender cannot know the outcome. The pointer lets the test open the gate
    // the script waits on.
    script.hold_acceptance = std::make_shared<tolva::testing::Gate>();  // opened at the end
    FakeMailServer server(tolva::testing::smtp_dialogue(script));
    SeededRoot seeded;
    std::string id;
    {
      // The inner block ends this driver before another starts on the same root, since a root
      // still held by one process is refused to the next. Only the draft's id outlives it.
      DriverProcess driver(seeded.root());
      ASSERT_TRUE(driver.call("tolva_mail_save_account", {{"cfg", loopback_account(server.port())}, {"password", "pw"}}, 1)
                      .contains("ok"));
      id = driver.call("tolva_mail_create_draft", {{"input", {{"to", "a@b.ru"}, {"subject", "s"}, {"body", "b"}}}}, 2)["ok"]["id"];
      driver.send({{"cmd", "tolva_mail_send_draft"}, {"args", {{"draftId", id}}}, {"id", 3}});
      // Waits up to 10 seconds for the line with the single dot that closes the message. Ending
      // the sender sooner would test a different case, in which the letter cannot have gone.
      for (int i = 0; i < 1000; ++i) {
        const auto received = server.received();
        if (!received.empty() && received[0].find("\r\n.\r\n") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_NE(server.received().at(0).find("\r\n.\r\n"), std::string::npos) << "the message reached the server";
      // A kill leaves the sender no time to record anything, so the mark that protects the draft
      // must be on disk before the message goes out. A quit must finish although the server still
      // withholds its answer.
      if (killed) {
        driver.kill_now();
      } else {
        (void)driver.finish();
      }
    }

    DriverProcess again(seeded.root());
    // The refusal has its own text, neither "sent" nor "waiting", because the outcome is unknown.
    // The count of one connection shows that it came without contacting the server.
    const std::string refused = error_of(again.call("tolva_mail_send_draft", {{"draftId", id}}, 1));
    EXPECT_TRUE(refused.starts_with("черновик " + id + ": исход прежней отправки неизвестен")) << refused;
    EXPECT_EQ(server.connections(), 1u) << "nothing is sent again";
    EXPECT_EQ(again.call("tolva_mail_list_drafts", json::object(), 2)["ok"].size(), 1u) << "the draft stays for the owner";
    script.hold_acceptance->open();
    again.finish();
  }
}

}  // namespace
}  // namespace tolva::shell
