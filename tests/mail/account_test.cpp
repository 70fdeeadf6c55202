// The mail account: presets and cleaning on save, the loopback-only rule for plain
// connections, the file's exact form and permissions, strict reading, the password kept apart in
// the key store, and the status record.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json_write.h"
#include "keystore/keystore.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "mail_fixture.h"
#include "support/file_mode.h"
#include "support/file_size_limit.h"
#include "support/stopped_at.h"

namespace tolva::mail {
namespace {

using testing::error_of;
using testing::MailPersona;

// An empty host and port 0 mean that the user left the field blank, and save fills them in. TLS
// stays at its default, which has to be on, since tests save external servers with the result
// unchanged.
MailAccountConfig config_for(std::string email, std::string imap_host = "", uint16_t imap_port = 0,
                             std::string smtp_host = "", uint16_t smtp_port = 0) {
  MailAccountConfig config;
  config.email = std::move(email);
  config.imap_host = std::move(imap_host);
  config.imap_port = imap_port;
  config.smtp_host = std::move(smtp_host);
  config.smtp_port = smtp_port;
  return config;
}

// The helpers bind the persona and its root, so a test states just the configuration and the
// password.
class MailAccount : public MailPersona {
 protected:
  // Leaving the password out means "do not change it", which is different from asking for it to be
  // removed.
  Result<MailStatusInfo> save(MailAccountConfig config, std::optional<std::string> password = std::nullopt) {
    return save_mail_account(root(), persona(), kPersonaId, std::move(config), password);
  }
  MailAccountConfig stored() {
    // The result has two layers, a read error and a missing account. Both are reported as a
    // failure and then give a blank configuration, so the test can go on without touching an empty
    // result.
    auto loaded = load_mail_account(persona());
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no account" : loaded.error());
    return loaded && *loaded ? **loaded : MailAccountConfig{};
  }
  std::optional<std::string> password() {
    // A persona's mail password is kept under its own account name in the key store. A read error
    // is recorded as a failure, so that a returned nullopt is not silently taken for "no
    // password".
    auto value = keystore::read_full(root(), "ava/mail-password");
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::nullopt;
  }
};

// The domain is compared without regard to case, while the stored address loses its outer blanks
// and keeps the case the user typed.
TEST_F(MailAccount, KnownServicesFillOnlyWhatIsEmpty) {
  auto saved = save(config_for(" Ivan.Petrov@GMAIL.com "));
  ASSERT_TRUE(saved) << saved.error();
  MailAccountConfig gmail = stored();
  EXPECT_EQ(gmail.email, "Ivan.Petrov@GMAIL.com");
  EXPECT_EQ(gmail.imap_host, "imap.gmail.com");
  EXPECT_EQ(gmail.imap_port, 993);
  EXPECT_EQ(gmail.smtp_host, "smtp.gmail.com");
  EXPECT_EQ(gmail.smtp_port, 465);

  // A host the user typed stays; only the empty one is filled; the typed port stays too.
  ASSERT_TRUE(save(config_for("a@yandex.ru", "mx.example.org", 1993)));
  MailAccountConfig yandex = stored();
  EXPECT_EQ(yandex.imap_host, "mx.example.org");
  EXPECT_EQ(yandex.imap_port, 1993);
  EXPECT_EQ(yandex.smtp_host, "smtp.yandex.ru");
  EXPECT_EQ(yandex.smtp_port, 465);

  // Subdomains, look-alikes and an address ending in "@" get no preset.
  for (const char* email : {"a@mail.gmail.com", "a@gmail.com.ru", "a@"}) {
    const HostPreset preset = preset_hosts_for_email(email);
    EXPECT_EQ(preset.imap_host, "") << email;
    EXPECT_EQ(preset.smtp_host, "") << email;
    EXPECT_EQ(preset.imap_port, 993);
    EXPECT_EQ(preset.smtp_port, 465);
  }
  // With no preset the host stays empty, and the save is refused instead of storing an account
  // that has no server.
  EXPECT_EQ(error_of(save(config_for("a@mail.gmail.com"))), "адрес почтового сервера не задан");
}

TEST_F(MailAccount, HostsLoseLineBreaksAndPortsDefault) {
  // Breaks at the end are trimmed away, and one in the middle becomes a blank: "smtp\nb.ru" turns
  // into "smtp b.ru". The domain is not a known service, so the ports come from the general
  // defaults.
  ASSERT_TRUE(save(config_for("a@b.ru", "imap.b.ru\r\n", 0, "smtp\nb.ru", 0)));
  MailAccountConfig config = stored();
  EXPECT_EQ(config.imap_host, "imap.b.ru");
  EXPECT_EQ(config.smtp_host, "smtp b.ru");
  EXPECT_EQ(config.imap_port, 993);
  EXPECT_EQ(config.smtp_port, 465);
}

TEST_F(MailAccount, RefusalsWriteNothing) {
  // A password goes along with the refused save, so a password written before the checks would be
  // found at the end of the test.
  EXPECT_EQ(error_of(save(config_for("no-at-sign", "h", 1, "h", 1), std::string("pw"))), "некорректный email адрес");
  EXPECT_EQ(error_of(save(config_for("a@b.ru", "  ", 1, "h", 1))), "адрес почтового сервера не задан");
  // The outgoing server is local and the incoming one is not. One external server without TLS is
  // enough to refuse the account, and the error names that server.
  MailAccountConfig remote = config_for("a@b.ru", "imap.b.ru", 143, "localhost", 25);
  remote.tls = false;
  EXPECT_EQ(error_of(save(remote, std::string("pw"))), "отказ безопасности: подключение к внешнему почтовому серверу imap.b.ru без TLS запрещено");
  EXPECT_FALSE(fs::exists(account_config_path(persona())));
  EXPECT_EQ(password(), std::nullopt);
}

// Three names are accepted, after trimming and without regard to case. Other spellings that also
// lead to the local machine, such as "127.1" or the long form of "::1", are refused, because the
// names are compared as text and not resolved.
TEST(TransportSecurity, PlainOnlyToExactLoopbackNames) {
  for (const char* host : {"localhost", "LocalHost", " 127.0.0.1 ", "::1"}) {
    EXPECT_TRUE(validate_transport_security(host, false)) << host;
  }
  for (const char* host : {"127.0.0.2", "[::1]", "localhost.", "127.1", "0:0:0:0:0:0:0:1", "mail.example.org"}) {
    EXPECT_EQ(error_of(validate_transport_security(host, false)), "отказ безопасности: подключение к внешнему почтовому серверу " + std::string(host) +
                   " без TLS запрещено")
        << host;
  }
  // With TLS the server may be external, but a blank name is refused in either mode.
  EXPECT_TRUE(validate_transport_security("mail.example.org", true));
  EXPECT_EQ(error_of(validate_transport_security(" \t", true)), "адрес почтового сервера не задан");
}

TEST_F(MailAccount, FileFormPermissionsAndPasswordApart) {
  MailAccountConfig config = config_for("a@b.ru", "localhost", 1143, "127.0.0.1", 1025);
  config.display_name = "Ава";
  config.tls = false;
  // The outer blanks of the password are trimmed and the one in the middle stays, so "s3cret pass"
  // is what the key store returns.
  auto saved = save(config, std::string("  s3cret pass  "));
  ASSERT_TRUE(saved) << saved.error();

  const fs::path file = account_config_path(persona());
  EXPECT_EQ(file, persona() / "shell-home" / "mail-account.json");
  // The whole text is compared, so the order of the fields, the two-blank indent and the missing
  // final line break are part of the format. The password does not appear in it.
  EXPECT_EQ(*read_file(file),
            "{\n"
            "  \"email\": \"a@b.ru\",\n"
            "  \"display_name\": \"Ава\",\n"
            "  \"imap_host\": \"localhost\",\n"
            "  \"imap_port\": 1143,\n"
            "  \"smtp_host\": \"127.0.0.1\",\n"
            "  \"smtp_port\": 1025,\n"
            "  \"tls\": false\n"
            "}");
  // Both modes matter: the folder is closed to other users and so is the file in it.
  EXPECT_EQ(tolva::testing::mode_of(file.parent_path()), 0700);
  EXPECT_EQ(tolva::testing::mode_of(file), 0600);
  EXPECT_EQ(password(), "s3cret pass");

  // A second save without a password, or with a blank one, keeps the stored password.
  ASSERT_TRUE(save(config));
  // A password of blanks alone is treated like none given. Storing it would wipe out the working
  // one.
  ASSERT_TRUE(save(config, std::string("  \n")));
  EXPECT_EQ(password(), "s3cret pass");
  // The credentials are put together from the two places, the configuration from the file and the
  // password from the key store.
  auto credentials = load_credentials(root(), persona(), kPersonaId);
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_EQ(credentials->password, "s3cret pass");
  EXPECT_EQ(credentials->config.smtp_port, 1025);
}

TEST_F(MailAccount, ReadingIsStrictAndNeverRewritesTheFile) {
  const fs::path file = account_config_path(persona());
  // No save has run in this test, so the folder has to be made by hand before files are planted in
  // it.
  fs::create_directories(file.parent_path());
  struct Case {
    const char* text;
    const char* error;  // null: loads
  };
  // Fields may be spelled imap_host or imapHost, and both count as the same field, so giving the
  // two together is a duplicate. Unknown fields are ignored. The column in an error is where
  // reading stopped: the text that breaks off after "email": is 9 characters long, hence column 9.
  // The port 70000 is over 65535, the largest value a u16 can hold.
  const Case cases[] = {
      {R"({"email":"a@b.ru","imapHost":"h","imap_port":1,"smtpHost":"h","smtpPort":2,"extra":[1]})", nullptr},
      {R"({"email":"a@b.ru","imap_host":"h","imap_port":1,"smtp_host":"h"})",
       "формат настроек почты: missing field `smtp_port` at line 1 column 64"},
      {R"({"email":"a@b.ru","imap_host":"h","imapHost":"h","imap_port":1,"smtp_host":"h","smtp_port":2})",
       "формат настроек почты: duplicate field `imap_host` at line 1 column 44"},
      {R"({"email":"a@b.ru","imap_host":"h","imap_port":70000,"smtp_host":"h","smtp_port":2})",
       "формат настроек почты: invalid value: integer `70000`, expected u16 at line 1 column 51"},
      {"{\"email\":", "формат настроек почты: EOF while parsing a value at line 1 column 9"},
      {"{\"email\":\"\xff@b.ru\"}", "чтение настроек почты: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file_atomic(file, c.text));
    auto loaded = load_mail_account(persona());
    if (c.error == nullptr) {
      ASSERT_TRUE(loaded && *loaded) << c.text;
      // The optional fields are missing from this row, so an empty name and TLS switched on are
      // the defaults of a read.
      EXPECT_EQ((*loaded)->display_name, "");
      EXPECT_TRUE((*loaded)->tls);
    } else {
      EXPECT_EQ(error_of(loaded), c.error) << c.text;
      // Credentials and status must pass the same error on. A damaged file shown as "not
      // configured" would hide the cause from the user.
      EXPECT_EQ(error_of(load_credentials(root(), persona(), kPersonaId)), c.error);
      EXPECT_EQ(error_of(mail_status(root(), persona(), kPersonaId)), c.error);
    }
    EXPECT_EQ(*read_file(file), c.text) << "a read never rewrites the file";
  }

  // A folder in the file's place is no account; an unreadable file is a read error.
  fs::remove(file);
  // The folder stands exactly where the file belongs, and loading must give an empty result and no
  // error.
  fs::create_directory(file);
  auto none = load_mail_account(persona());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  fs::remove(file);
  // The superuser can read a file in spite of its mode, so the refusal below could not be provoked
  // and the check is skipped.
  if (::geteuid() != 0) {
    ASSERT_TRUE(write_file_atomic(file, "{}"));
    ::chmod(file.c_str(), 0);
    EXPECT_EQ(error_of(load_mail_account(persona())), "чтение настроек почты: Permission denied");
  }
}

TEST_F(MailAccount, AFailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(save(config_for("a@b.ru", "h1", 1, "h1", 2), std::string("old")));
  // The text is remembered as bytes, so the comparison at the end also notices a rewrite with the
  // same meaning but another form.
  const std::string before = *read_file(account_config_path(persona()));
  {
    // A write that fails half-way (the file size limit) leaves the old file whole.
    tolva::testing::FileSizeLimit limit(16);
    // A new password goes along with the new servers. After the failure both the old file and the
    // old password must still be there, so the save may not leave one of the two changed.
    auto failed = save(config_for("a@b.ru", "h2", 1, "h2", 2), std::string("new"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("запись ")) << failed.error();
  }
  // A refused save changes nothing either.
  EXPECT_FALSE(save(config_for("a@b.ru", "", 1, "h2", 2), std::string("new")));
  EXPECT_EQ(*read_file(account_config_path(persona())), before);
  EXPECT_EQ(password(), "old");
}

// A save of another account with its password, killed before one of its files is replaced, never
// leaves the new servers with the old account's password (the next mail check would log in to
// them with it): what is stored is the old pair, the new one, or an account without a password.
TEST_F(MailAccount, ASaveKilledPartWayNeverPairsTheNewServersWithTheOldPassword) {
  // The two stopping points lie at the account file and at the password file, whose name is the
  // account "ava/mail-password" with the slash replaced. Together they cover a save killed at
  // either half of the pair.
  for (const std::string_view point : {"sync:mail-account.json", "sync:ava_mail-password.key"}) {
    SCOPED_TRACE(std::string(point));
    // Every round starts from a complete old pair, because the round before may have left the
    // account without a password.
    ASSERT_TRUE(save(config_for("old@a.ru", "imap.a.ru", 993, "smtp.a.ru", 465), std::string("pw-old")));
    // The assertion makes sure that the stopping point was really reached. If the name no longer
    // matched a step of the save, the checks below would look at an ordinary finished save.
    ASSERT_TRUE(tolva::testing::stopped_at(point, [&] {
      (void)save(config_for("new@b.ru", "imap.b.ru", 993, "smtp.b.ru", 465), std::string("pw-new"));
    })) << "the save stopped there";
    const std::optional<std::string> stored_password = password();
    // An account without a password is an allowed outcome, since nobody can log in with it until
    // the user enters one again.
    if (!stored_password) continue;
    // The stored address tells which servers are in the file, and the password has to come from
    // the same save.
    const std::string expected = stored().email == "new@b.ru" ? "pw-new" : "pw-old";
    EXPECT_EQ(*stored_password, expected) << stored().email;
  }
}

// The checks follow the order in which credentials are gathered: first no file, then a file
// without a password, then a key store that cannot be read.
TEST_F(MailAccount, CredentialsNeedTheFileAndThePassword) {
  EXPECT_EQ(error_of(load_credentials(root(), persona(), kPersonaId)), "почта не настроена: укажите email и пароль приложения в Настройках");
  ASSERT_TRUE(save(config_for("a@b.ru", "h", 1, "h", 2)));
  EXPECT_EQ(error_of(load_credentials(root(), persona(), kPersonaId)), "пароль приложения от почты не сохранён в сейфе ключей (keystore)");
  // An unknown backend makes the key store fail, which must be told apart from a password that was
  // simply not saved.
  tolva::testing::ScopedEnv broken("TOLVA_KEYSTORE", "no-such-backend");
  auto failed = load_credentials(root(), persona(), kPersonaId);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("ошибка чтения пароля почты из сейфа: ")) << failed.error();
}

TEST_F(MailAccount, StatusRecord) {
  auto status_text = [&] {
    auto status = mail_status(root(), persona(), kPersonaId);
    EXPECT_TRUE(status) << status.error();
    // Writing the record as compact JSON checks the names, the order and the nulls of all fields
    // in one comparison.
    return status ? jsonio::write_compact(status_json(*status)) : std::string();
  };
  EXPECT_EQ(status_text(),
            R"({"configured":false,"email":null,"display_name":null,"imap_host":null,"imap_port":null,)"
            R"("smtp_host":null,"smtp_port":null,"has_password":false,"pending_drafts":0})");

  // A password without a file: has_password but not configured.
  ASSERT_TRUE(keystore::save(root(), "ava/mail-password", "pw"));
  EXPECT_EQ(status_text(),
            R"({"configured":false,"email":null,"display_name":null,"imap_host":null,"imap_port":null,)"
            R"("smtp_host":null,"smtp_port":null,"has_password":true,"pending_drafts":0})");
  // The password is taken away again so that the next state has a file and no password.
  ASSERT_TRUE(keystore::remove(root(), "ava/mail-password"));

  // A file without a password, then both; pending drafts are counted.
  tolva::testing::ScopedEnv home("HOME", root().c_str());
  DraftInput draft;
  draft.to = "x@y.ru";
  draft.subject = "s";
  draft.body = "b";
  ASSERT_TRUE(create_draft(persona(), draft));
  // Of the two drafts made here one is discarded, so the status must count 1.
  auto discarded = create_draft(persona(), draft);
  ASSERT_TRUE(discarded);
  ASSERT_TRUE(discard_draft(persona(), discarded->id));
  ASSERT_TRUE(save(config_for("a@b.ru", "imap.b.ru", 993, "smtp.b.ru", 465)));
  // An account without a password is still not configured, but its servers are shown. The empty
  // display name comes out as null and not as an empty string.
  EXPECT_EQ(status_text(),
            R"({"configured":false,"email":"a@b.ru","display_name":null,"imap_host":"imap.b.ru","imap_port":993,)"
            R"("smtp_host":"smtp.b.ru","smtp_port":465,"has_password":false,"pending_drafts":1})");
  MailAccountConfig named = config_for("a@b.ru", "imap.b.ru", 993, "smtp.b.ru", 465);
  named.display_name = "Ава";
  auto saved = save(named, std::string("pw"));
  ASSERT_TRUE(saved);
  // The record returned by save is checked here, so it must already hold the new password and the
  // draft count, with no further call to mail_status.
  EXPECT_EQ(jsonio::write_compact(status_json(*saved)),
            R"({"configured":true,"email":"a@b.ru","display_name":"Ава","imap_host":"imap.b.ru","imap_port":993,)"
            R"("smtp_host":"smtp.b.ru","smtp_port":465,"has_password":true,"pending_drafts":1})");
}

}  // namespace
}  // namespace tolva::mail
