// The account and the inbox against a real Dovecot on loopback over IMAPS, its certificate
// trusted through the CA-file setting: the saved account with its password in the key store,
// the newest messages with decoded headers left unseen, a refused login that shows no password,
// passwords that need escaping or a literal, a certificate for another name, and attachments of a
// letter given the UID of an earlier one after the inbox was rebuilt.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "keystore/keystore.h"
#include "mail/account.h"
#include "mail/inbox.h"
#include "mail/read_message.h"
#include "mail_fixture.h"
#include "support/dovecot_server.h"
#include "support/file_mode.h"

namespace tolva::mail {
namespace {

using testing::error_of;
using testing::quick;
using tolva::testing::DovecotServer;
using tolva::testing::MailUser;
using tolva::testing::ScopedEnv;

// Tests pick entries by index, so the order matters. The second password holds a double quote and
// a backslash, which a quoted IMAP string has to escape; the third holds Cyrillic letters, which
// do not fit a plain ASCII quoted string.
const std::vector<MailUser> kUsers = {
    {"ava@example.org", "app-pass-7Q"},
    {"quote@example.org", "pa\"ss\\word"},
    {"cyr@example.org", "пароль-ключ"},
};

// Each test gets its own workspace, key store setting and server. The usual order is save_for,
// then deliver, then list; every account is saved under the one persona "ava", so a later save_for
// replaces the earlier account.
class DovecotInbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so no test meets a null
    // dovecot_.
    if (!tolva::testing::dovecot_available()) GTEST_SKIP() << "dovecot is not installed (scripts/install-deps)";
    dovecot_ = std::make_unique<DovecotServer>(kUsers);
    fs::create_directories(persona_);
  }

  // The account of one user on the test's Dovecot, saved through the real save path.
  void save_for(const std::string& email, const std::string& password, const std::string& host = "localhost") {
    // The ASSERT below returns only from this helper. After a failed save the calling test goes
    // on, and its next list or read fails as well.
    MailAccountConfig config;
    config.email = email;
    config.display_name = "Ава";
    config.imap_host = host;
    config.imap_port = static_cast<uint16_t>(dovecot_->imaps_port());
    config.smtp_host = host;
    config.smtp_port = 465;
    auto saved = save_mail_account(ws_.root(), persona_, "ava", config, password);
    ASSERT_TRUE(saved) << saved.error();
  }
  Result<std::vector<MailSummary>> list(uint64_t limit, TransportSettings settings = {}) {
    // An empty ca_file means the caller gave no settings, and the whole struct is replaced. A test
    // that sets another field, such as resolver, must set ca_file too or lose its change.
    if (settings.ca_file.empty()) settings = quick(dovecot_->ca_file());
    return list_inbox(ws_.root(), persona_, "ava", limit, settings);
  }

  // Declared first because data_home_ and persona_ are built from its paths. Members are destroyed
  // in reverse, so the server goes before the workspace does.
  tolva::testing::TempWorkspace ws_;
  ScopedEnv keystore_{"TOLVA_KEYSTORE", "dev-file"};
  ScopedEnv data_home_{"XDG_DATA_HOME", ws_.path("xdg").c_str()};
  fs::path persona_ = ws_.path("personas/ava");
  std::unique_ptr<DovecotServer> dovecot_;
};

TEST_F(DovecotInbox, SavedAccountListsTheNewestMessagesDecodedAndUnseen) {
  // The spaces around the password are deliberate: the key store check below expects it trimmed.
  save_for("ava@example.org", " app-pass-7Q ");
  EXPECT_EQ(tolva::testing::mode_of(persona_ / "shell-home"), 0700);
  EXPECT_EQ(tolva::testing::mode_of(account_config_path(persona_)), 0600);
  // A read error and a missing entry both become nullopt here, so either one fails the comparison.
  EXPECT_EQ(keystore::read_full(ws_.root(), "ava/mail-password").value_or(std::nullopt), "app-pass-7Q");
  EXPECT_TRUE(fs::exists(ws_.path("xdg/tolva-desk-dev"))) << "the dev-file key store holds the password";
  auto status = mail_status(ws_.root(), persona_, "ava");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->configured);
  EXPECT_EQ(status->imap_port, dovecot_->imaps_port());

  // Delivery order sets the UIDs: this letter gets 1, the next 2 and the last 3.
  dovecot_->deliver("ava@example.org",
                    "From: =?UTF-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <ivan@example.org>\r\n"
                    "Subject: =?UTF-8?B?0J7RgtGH0ZHRgiDQt9CwINC80LDRgNGC?=\r\n"
                    "Date: Mon, 2 Mar 2026 09:00:00 +0000\r\n"
                    "Message-ID: <one@example.org>\r\n\r\nfirst\r\n");
  // This letter has no Date header, which the listing must give as an empty string rather than an
  // error.
  dovecot_->deliver("ava@example.org",
                    "From: b@example.org\r\n"
                    "Subject: =?windows-1251?Q?=D1=F7=B8=F2_=B9_5_=96_=EE=EF=EB=E0=F2=E0?=\r\n"
                    "Message-ID: <two@example.org>\r\n\r\nsecond\r\n");
  // The subject goes on in a folded line that starts with a tab; unfolded, the break reads as one
  // space before "folded".
  dovecot_->deliver("ava@example.org",
                    "From: c@example.org\r\n"
                    "Subject: =?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=\r\n\tfolded\r\n"
                    "Message-ID: <three@example.org>\r\n\r\nthird\r\n");

  // With three letters and a limit of 2, the result is UID 3 and then UID 2: the limit drops the
  // oldest, and the newest comes first.
  auto two = list(2);
  ASSERT_TRUE(two) << two.error() << "\n" << dovecot_->log();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].uid, 3u);
  EXPECT_EQ((*two)[1].uid, 2u);

  // One pass could miss a flag set by its own fetch, so the second pass shows whether the first
  // marked anything as seen.
  for (int round = 0; round < 2; ++round) {
    auto all = list(10);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    const MailSummary& koi = (*all)[0];
    const MailSummary& cp1251 = (*all)[1];
    const MailSummary& utf8 = (*all)[2];
    EXPECT_EQ(utf8.from, "Иван Петров <ivan@example.org>");
    EXPECT_EQ(utf8.subject, "Отчёт за март");
    EXPECT_EQ(utf8.date, "Mon, 2 Mar 2026 09:00:00 +0000");
    EXPECT_EQ(utf8.message_id, "<one@example.org>");
    EXPECT_EQ(cp1251.subject, "Счёт № 5 – оплата");
    EXPECT_EQ(cp1251.date, "");
    EXPECT_EQ(koi.subject, "Привет folded") << "KOI8-R read in its own table";
    for (const MailSummary& summary : *all) {
      EXPECT_FALSE(summary.seen) << "listing leaves messages unseen (round " << round << ")";
      EXPECT_GT(summary.size_bytes, 20u);
    }
  }
}

// The server rebuilds the inbox and its next letter gets UID 1 again: that letter's attachment is
// saved beside the first letter's, which keeps its file.
TEST_F(DovecotInbox, ALetterUnderAReusedUidLeavesTheEarlierAttachment) {
  save_for("ava@example.org", "app-pass-7Q");
  // The line break before the closing boundary belongs to the boundary, not the content, so the
  // saved file is exactly "first act".
  const auto letter = [](const std::string& content) {
    return "From: b@example.org\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=act.pdf\r\n\r\n" +
           content + "\r\n--b--\r\n";
  };
  // Both reads ask for UID 1, so only the rebuild between them makes the letters differ.
  const auto read_first = [&] { return read_message(ws_.root(), persona_, "ava", 1, true, quick(dovecot_->ca_file())); };
  dovecot_->deliver("ava@example.org", letter("first act"));
  auto first = read_first();
  ASSERT_TRUE(first) << first.error() << "\n" << dovecot_->log();
  ASSERT_EQ(first->attachments.size(), 1u);
  const std::string first_path = first->attachments[0].saved_path.value_or("");
  EXPECT_EQ(first_path, (persona_ / "mail-attachments" / "uid-1" / "act.pdf").string());

  dovecot_->rebuild_inbox("ava@example.org");
  dovecot_->deliver("ava@example.org", letter("second act"));
  auto second = read_first();
  ASSERT_TRUE(second) << second.error() << "\n" << dovecot_->log();
  ASSERT_EQ(second->attachments.size(), 1u);
  const std::string second_path = second->attachments[0].saved_path.value_or("");
  EXPECT_NE(second_path, first_path);
  // Only the start of the folder name is fixed here; what follows "uid-1-v" is left open.
  EXPECT_TRUE(second_path.starts_with((persona_ / "mail-attachments" / "uid-1-v").string())) << second_path;
  // Read after the second save, so an overwritten first file would show up here.
  EXPECT_EQ(ws_.read(fs::relative(first_path, ws_.root()).string()), "first act");
  EXPECT_EQ(ws_.read(fs::relative(second_path, ws_.root()).string()), "second act");
}

TEST_F(DovecotInbox, LoginsRefusedOrNeedingQuotingOrALiteral) {
  // Saving accepts a wrong password; the refusal comes only when list logs in.
  save_for("ava@example.org", "wrong-secret-Zx9");
  auto refused = list(5);
  ASSERT_FALSE(refused);
  // "A1 NO" is the server's tagged refusal, so the failure is the server's answer and not a
  // connection error.
  EXPECT_TRUE(refused.error().starts_with("IMAP отказ: A1 NO ")) << refused.error();
  EXPECT_EQ(refused.error().find("wrong-secret-Zx9"), std::string::npos) << refused.error();

  for (const MailUser& user : {kUsers[1], kUsers[2]}) {
    save_for(user.login, user.password);
    auto listed = list(5);
    ASSERT_TRUE(listed) << user.login << ": " << listed.error() << "\n" << dovecot_->log();
    // Nothing was delivered to these users, so a successful login gives an empty list, not an
    // error.
    EXPECT_TRUE(listed->empty());
  }
}

TEST_F(DovecotInbox, ACertificateForAnotherNameIsRefused) {
  // The certificate is checked against this configured name, while the resolver below leads the
  // connection to the local server.
  save_for("ava@example.org", "app-pass-7Q", "mail.example.org");
  TransportSettings settings = quick(dovecot_->ca_file());
  const int port = dovecot_->imaps_port();
  // The resolver ignores the host and port it is given, so no DNS lookup is needed for the name.
  settings.resolver = [port](const std::string&, uint16_t) -> Result<std::vector<SocketAddress>> {
    SocketAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    // Address and port go in network byte order, and length must be that of sockaddr_in, not of
    // the larger storage.
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in);
    return std::vector<SocketAddress>{address};
  };
  // The CA file is set, so the issuer is accepted and the name is the one thing left to fail; the
  // exact text tells this from an untrusted certificate.
  EXPECT_EQ(error_of(list(5, settings)), "чтение почтового потока: certificate verify failed: hostname mismatch");
}

}  // namespace
}  // namespace tolva::mail
