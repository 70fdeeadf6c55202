// The morning digest's prompt over a real folder and a scripted IMAP server (the folder and mail
// facts, the refusals that become facts, the fixed prompt without any), and the journal entry of
// a run when the random source is there and when the journal cannot be opened.
#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "actions/journal.h"
#include "autonomy/run_reports.h"
#include "autonomy_fixture.h"
#include "mail/account.h"
#include "office/safe_path.h"
#include "support/fake_imap.h"
#include "support/fake_http_server.h"
#include "support/fake_mail_server.h"
#include "telegram/bot_token_store.h"
#include "telegram/bridge_config.h"

namespace tolva::autonomy::test {
namespace {

using namespace std::chrono_literals;
using tolva::testing::FakeMailServer;
using tolva::testing::imap_dialogue;
using tolva::testing::literal;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;

const std::string kBotToken = "123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr";

class Digest : public SchedulerTest {
 protected:
  // The empty last argument is a stop token without a source, so a prompt built through this
  // helper cannot be cancelled. The test of the quit calls the builder itself for that reason.
  std::string prompt(const std::optional<std::string>& folder, bool mail) {
    return build_morning_digest_prompt(root(), dir(), "ava", folder, mail, {});
  }
  // Each call saves the account of "ava" anew, so a test can move on to another server by calling
  // it again. The ASSERT inside ends only this helper, not the test that called it.
  void account_on(uint16_t port, const std::optional<std::string>& password = "secret") {
    mail::MailAccountConfig config;
    config.email = "ava@example.org";
    config.imap_host = config.smtp_host = "127.0.0.1";
    config.imap_port = config.smtp_port = port;
    config.tls = false;
    auto saved = mail::save_mail_account(root(), dir(), "ava", config, password);
    ASSERT_TRUE(saved) << saved.error();
  }
  // A folder of three files, two of them the same 3000 bytes.
  std::string folder_of_three() {
    // The sizes add up to 3000 + 3000 + 4 = 6004 bytes, which the digest shows as 5 КБ: 6004 /
    // 1024 is 5.86 and the fraction is dropped. The equal pair counts as one possible duplicate,
    // not two.
    ws_.write("docs/a.txt", std::string(3000, 'x'));
    ws_.write("docs/b.txt", std::string(3000, 'x'));
    ws_.write("docs/c.csv", "1;2\n");
    return ws_.path("docs").string();
  }
};

// Stops just before the header block, because the literal that follows differs from test to test.
// The \Seen flag makes message 4 a read one.
const char kFetch[] =
    "* 1 FETCH (UID 4 FLAGS (\\Seen) RFC822.SIZE 10 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] ";

TEST_F(Digest, HoldsTheFolderAndTheMailFacts) {
  const std::string headers4 = "From: boss@example.org\r\nSubject: Счёт\r\n\r\n";
  const std::string headers5 = "From: hr@example.org\r\nSubject: Отпуск\r\n\r\n";
  // Message 5 carries no \Seen flag, so it is the one unread message of the two. The server lists
  // 4 before 5, while the prompt must name the topic of 5 first.
  const std::string fetch = std::string(kFetch) + literal(headers4) + ")\r\n" +
                            "* 2 FETCH (UID 5 FLAGS () RFC822.SIZE 10 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] " +
                            literal(headers5) + ")\r\n{tag} OK\r\n";
  FakeMailServer server(imap_dialogue({{"UID SEARCH", "* SEARCH 4 5\r\n{tag} OK\r\n"}, {"UID FETCH", fetch}}));
  account_on(static_cast<uint16_t>(server.port()));
  const std::string folder = folder_of_three();
  // The folder goes in with blanks around it and must appear in the prompt without them. The whole
  // text is compared, so the order of the facts, folder first and then mail, is fixed here too.
  EXPECT_EQ(prompt("  " + folder + " ", true),
            "Подготовь краткую утреннюю сводку для владельца (1–3 деловых предложения, без выдумок) по этим фактам:\n"
            "Папка «" + folder + "»: файлов 3, общий объём 5 КБ, возможных дублей 1.\n"
            "Почта ava@example.org: последних писем 2, непрочитанных 1. Темы: «Отпуск» (hr@example.org); «Счёт» "
            "(boss@example.org)");
}

TEST_F(Digest, EmptyInboxNamesNoTopicsAndAFailedListingSaysSo) {
  {
    FakeMailServer empty(imap_dialogue({{"UID SEARCH", "* SEARCH\r\n{tag} OK\r\n"}}));
    account_on(static_cast<uint16_t>(empty.port()));
    // Only the end of the text is compared, since a folder line may stand before the mail line.
    // The leading line break makes sure that the mail fact starts a line of its own.
    EXPECT_TRUE(prompt(std::nullopt, true).ends_with("\nПочта ava@example.org: последних писем 0, непрочитанных 0. Темы: нет"));
  }
  FakeMailServer refusing(imap_dialogue({{"LOGIN", "NO denied"}}));
  // Replaces the account saved for the empty inbox, whose server went away with the block above.
  account_on(static_cast<uint16_t>(refusing.port()));
  const std::string text = prompt(std::nullopt, true);
  EXPECT_TRUE(text.find("\nПочта: не удалось проверить (") != std::string::npos) << text;
}

// The program's quit ends the digest's mail dialogue with a server that drips its greeting byte
// by byte (every read gets a byte, so no time-out ends it); the scheduler's thread, and with it
// the quit, waited for the whole dialogue.
TEST_F(Digest, AStopRequestEndsTheMailDialogueOfADrippingServer) {
  FakeMailServer dripping([](tolva::testing::MailPeer& peer) {
    // Drips for at most 300 * 100 ms = 30 s, and ends earlier once a send fails because the client
    // has gone.
    for (int i = 0; i < 300 && peer.send("*"); ++i) std::this_thread::sleep_for(100ms);
  });
  account_on(static_cast<uint16_t>(dripping.port()));
  std::stop_source quit;
  std::jthread quitter([&] {
    // Waits up to 500 * 10 ms = 5 s for the connection, then 300 ms more, so that the stop arrives
    // while the greeting is being read and not before the dialogue has begun. The thread is
    // declared after the server and the stop source it refers to, so it is joined before either is
    // destroyed.
    for (int i = 0; i < 500 && dripping.connections() == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    quit.request_stop();
  });
  const std::string text = build_morning_digest_prompt(root(), dir(), "ava", std::nullopt, true, quit.get_token());
  // A cancelled dialogue still yields a prompt, with the cancellation given as the reason in the
  // mail line.
  EXPECT_TRUE(text.ends_with("\nПочта: не удалось проверить (чтение почтового потока: request cancelled)")) << text;
}

TEST_F(Digest, FixedPromptWithoutAnyFactAndFolderRefusalsAsFacts) {
  {
    // Without a home directory there is no ~/Downloads to fall back on, which leaves the digest
    // without a folder fact.
    testing::ScopedEnv no_home("HOME", nullptr);
    testing::ScopedEnv no_profile("USERPROFILE", nullptr);
    EXPECT_EQ(prompt(std::nullopt, false),
              "Подготовь краткую деловую утреннюю сводку (1–3 предложения) по состоянию дел на сегодня.");
    EXPECT_EQ(prompt(std::string("  "), false), prompt(std::nullopt, false));
  }
  // Mail set up without a password gives no fact.
  account_on(1, std::nullopt);
  // HOME is back here, but its Downloads folder does not exist yet. A missing default folder is
  // passed over in silence, while a missing folder that the job names is reported as a fact
  // further down.
  EXPECT_EQ(prompt(std::nullopt, true),
            "Подготовь краткую деловую утреннюю сводку (1–3 предложения) по состоянию дел на сегодня.");

  // The reason is taken from the path check itself, so the digest must pass it on word for word
  // whatever its wording is.
  const std::string refusal = office::resolve_safe_office_path("/etc").error();
  EXPECT_TRUE(prompt(std::string("/etc"), false).ends_with("\nПапка «/etc»: не просканирована (" + refusal + ")."));
  const std::string missing = ws_.path("gone").string();
  EXPECT_TRUE(prompt(missing, false).ends_with("\nПапка «" + missing + "»: не просканирована (каталог не найден: " +
                                              missing + ")."));
  // Without a folder of its own the digest looks at ~/Downloads.
  ws_.write("home/Downloads/one.pdf", "%PDF");
  // The file has 4 bytes, and 4 / 1024 rounds down to 0 КБ.
  EXPECT_TRUE(prompt(std::nullopt, false).ends_with("файлов 1, общий объём 0 КБ, возможных дублей 0."));
}

class Delivery : public SchedulerTest {
 protected:
  // Rewrites the whole bridge config on each call and points its API base at the fake server, so
  // the sends stay on this machine.
  void telegram_on(bool enabled, std::vector<int64_t> chats) {
    telegram::TelegramConfig config;
    config.enabled = enabled;
    config.allowed_chat_ids = std::move(chats);
    config.api_base = tg_.url();
    ASSERT_TRUE(telegram::save_config(dir(), config));
  }
  bool deliver(std::string_view summary) {
    return deliver_result_to_owner_telegram(root(), dir(), "ava", "Утро", summary);
  }
  FakeHttpServer tg_;
  // The Bot API carries the token in the path, so a request matches the scripted reply only if the
  // stored token was read back unchanged.
  const std::string send_path_ = "/bot" + kBotToken + "/sendMessage";
};

TEST_F(Delivery, SendsTheResultWithoutControlTagsToEveryAllowedChat) {
  ASSERT_TRUE(telegram::save_bot_token(root(), "ava", kBotToken));
  telegram_on(true, {-100, 7});
  tg_.reply("POST", send_path_, Reply::json(200, R"({"ok":true,"result":true})"));
  EXPECT_TRUE(deliver(R"(Готово. {"do":"say","text":"вслух"} Итог.)"));
  const auto seen = tg_.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The two blanks before "Итог." are those that stood on either side of the removed tag. Requests
  // arrive in the order of the allowed chats, -100 before 7.
  EXPECT_EQ(seen[0].body, R"({"chat_id":-100,"text":"⏰ [24/7] Утро\n\nГотово.  Итог."})");
  EXPECT_EQ(seen[1].body, R"({"chat_id":7,"text":"⏰ [24/7] Утро\n\nГотово.  Итог."})");
}

TEST_F(Delivery, CountsAsNotDeliveredWithoutBridgeChatsTokenOrAnsweringServer) {
  // The missing token has to be tried first, because the token saved after it stays for the rest
  // of the test.
  telegram_on(true, {7});
  tg_.reply("POST", send_path_, Reply::json(200, R"({"ok":true,"result":true})"));
  EXPECT_FALSE(deliver("итог")) << "no token";
  ASSERT_TRUE(telegram::save_bot_token(root(), "ava", kBotToken));
  telegram_on(false, {7});
  EXPECT_FALSE(deliver("итог")) << "bridge off";
  telegram_on(true, {});
  EXPECT_FALSE(deliver("итог")) << "no chat";
  // A good reply was ready during the three cases above, so an empty list proves that they were
  // turned down before any request was sent.
  EXPECT_TRUE(tg_.requests().empty());
  tg_.reply("POST", send_path_, Reply::json(403, R"({"ok":false,"description":"Forbidden"})"));
  telegram_on(true, {7, 8});
  EXPECT_FALSE(deliver("итог")) << "every send refused";
  // The refusal for chat 7 does not keep chat 8 from being tried.
  EXPECT_EQ(tg_.requests().size(), 2u);
}

// The program's quit ends a send the Bot API holds (it kept the scheduler's thread, and with it
// the quit, for the call's 40 s and as long again for each further chat), and the chats after it
// get none.
TEST_F(Delivery, TheQuitEndsASendTheBotApiHolds) {
  ASSERT_TRUE(telegram::save_bot_token(root(), "ava", kBotToken));
  telegram_on(true, {7, 8});
  std::stop_source quit;
  tg_.handle("POST", send_path_, [&](const tolva::testing::RecordedRequest&) {
    // Asking for the stop inside the handler guarantees that the request has already reached the
    // server. The rest of the answer is held back for 25 s, well past the 15 s limit checked
    // below.
    quit.request_stop();
    return Reply::json(200, "").then(R"({"ok":true,"result":true})", 25s);
  });
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(deliver_result_to_owner_telegram(root(), dir(), "ava", "Утро", "итог", quit.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << "the send ended at the quit, not at its answer";
  EXPECT_EQ(tg_.requests().size(), 1u);
}

TEST_F(SchedulerTest, JournalIdsStayDistinctWhenTheRandomSourceFails) {
  const RandomHexSource broken = [] { return Result<std::string>(fail("no entropy")); };
  // Both calls name the same action and job, and the source fails each time, so the ids must get
  // their difference from something other than random digits.
  record_autonomy_journal(dir(), "autonomy.schedule_run", "job-1", true, "ok", clock_, broken);
  record_autonomy_journal(dir(), "autonomy.schedule_run", "job-1", false, "ошибка", clock_, broken);
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    // The entry id is "auto-" and 12 digits, 5 + 12 = 17 characters. The request id has 17 as
    // well, from the 9 of "auto-req-" and 8 digits, which repeat the first 8 of the entry id.
    EXPECT_TRUE(entry[0].starts_with("auto-") && entry[0].size() == 17u) << entry[0];
    EXPECT_TRUE(entry[1].starts_with("auto-req-") && entry[1].size() == 17u) << entry[1];
    EXPECT_EQ(entry[1].substr(9), entry[0].substr(5, 8)) << "both ids from the same digits";
  }
  EXPECT_NE(entries[0][0], entries[1][0]);
  EXPECT_EQ(entries[0][6], "ok");
  // The status column comes from the success flag and not from the summary, which was "ошибка" for
  // this entry.
  EXPECT_EQ(entries[1][6], "error");
}

TEST_F(SchedulerTest, JournalEntriesAreSkippedWhenTheJournalCannotBeOpened) {
  fs::create_directories(dir() / actions::kShellJournalFile);  // a folder where the file should be
  record_autonomy_journal(dir(), "autonomy.schedule_run", "job-1", true, "ok", clock_);
  // The call has to return without an error of its own and leave the obstacle in place, neither
  // deleting nor replacing it.
  EXPECT_TRUE(fs::is_directory(dir() / actions::kShellJournalFile));
}

}  // namespace
}  // namespace tolva::autonomy::test
