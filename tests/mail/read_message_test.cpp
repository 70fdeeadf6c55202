// Reading one message over the scripted IMAP server: the four commands, a missing UID after
// LOGOUT, and attachments saved owner-only under uid-N with safe, unique names, or not at all.
#include <chrono>

#include <gtest/gtest.h>

#include "mail/read_message.h"
#include "mail_fixture.h"
#include "support/fake_imap.h"
#include "support/fake_mail_server.h"
#include "support/file_mode.h"

namespace tolva::mail {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::quick;
using tolva::testing::FakeMailServer;
using tolva::testing::imap_dialogue;
using tolva::testing::literal;

// Drives read_message from a saved account to the returned message and the files on disk. Each
// test scripts the IMAP replies, starts a FakeMailServer with them, saves the persona's account
// for that server with account_for, and then makes the call. Results are checked on two sides: the
// fields of the returned message, and the folder under mail-attachments in the workspace. Where
// the client's commands matter, the test waits for the dialogue to finish before it looks at what
// the server received.
const std::string kPassword = "pw";

// One letter that carries the awkward names together, in an order the test relies on: a path that
// climbs out of the folder, the same name twice, a third part literally called "a (2).txt", and a
// part with no name. The expected table below is matched by index, so a part added or moved here
// must be added or moved there too.
const std::string kMessage =
    "From: =?UTF-8?B?0JjQstCw0L0=?= <ivan@example.org>\r\n"
    "To: ava@example.org\r\n"
    "Subject: =?UTF-8?Q?=D0=A4=D0=B0=D0=B9=D0=BB=D1=8B?=\r\n"
    "Date: Tue, 3 Mar 2026 10:00:00 +0300\r\n"
    "Message-ID: <m@example.org>\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "--outer\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nСм. файлы.\r\n"
    "--outer\r\nContent-Disposition: attachment; filename=\"../../etc/passwd\"\r\n\r\nroot:x\r\n"
    "--outer\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nfirst\r\n"
    "--outer\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nsecond\r\n"
    "--outer\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a (2).txt\"\r\n\r\nthird\r\n"
    "--outer\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nnameless\r\n"
    "--outer--\r\n";

class ReadMessage : public testing::MailPersona {
 protected:
  // Only the UID FETCH reply is scripted; the other commands get the dialogue's defaults. The
  // reply states UID 42 whatever the client asks for, so tests that use this helper read UID 42.
  static FakeMailServer::Dialogue serving(const std::string& message) {
    return imap_dialogue({{"UID FETCH", "* 1 FETCH (UID 42 BODY[] " + literal(message) + ")\r\n{tag} OK\r\n"}});
  }
};

TEST_F(ReadMessage, SavesAttachmentsUnderSafeUniqueNames) {
  FakeMailServer server(serving(kMessage));
  account_for(server, kPassword);
  auto message = read_message(root(), persona(), kPersonaId, 42, true, quick());
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->uid, 42u);
  EXPECT_EQ(message->from, "Иван <ivan@example.org>");
  EXPECT_EQ(message->to, "ava@example.org");
  EXPECT_EQ(message->subject, "Файлы");
  EXPECT_EQ(message->message_id, "<m@example.org>");
  EXPECT_EQ(message->body_text, "См. файлы.");

  const fs::path folder = persona() / "mail-attachments" / "uid-42";
  // filename is the name shown to the reader and saved is the name on disk; they differ when two
  // parts share a name.
  struct Expected {
    const char* filename;
    const char* saved;
    const char* content;
  };
  // The second a.txt cannot become "a (2).txt", because the next part brings that name itself, so
  // it moves on to "a (3).txt" and the third part keeps its own. The path in the first name is cut
  // to its last component, and the nameless part is called "file".
  const Expected expected[] = {{"passwd", "passwd", "root:x"},
                               {"a.txt", "a.txt", "first"},
                               {"a.txt", "a (3).txt", "second"},
                               {"a (2).txt", "a (2).txt", "third"},
                               {"file", "file", "nameless"}};
  ASSERT_EQ(message->attachments.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const MailAttachment& a = message->attachments[i];
    EXPECT_EQ(a.filename, expected[i].filename) << i;
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(a.saved_path) << i;
    EXPECT_EQ(*a.saved_path, (folder / expected[i].saved).string()) << i;
    EXPECT_EQ(ws_.read((fs::path("personas/ava/mail-attachments/uid-42") / expected[i].saved).string()),
              expected[i].content);
    EXPECT_EQ(tolva::testing::mode_of(*a.saved_path), 0600);
  }
  EXPECT_EQ(tolva::testing::mode_of(folder), 0700);
  EXPECT_FALSE(fs::exists(root() / "etc"));

  // The client can return before the server's side has recorded the end of the dialogue, so the
  // commands are compared only once it has finished.
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  // BODY.PEEK fetches the letter without setting its \Seen flag; a plain BODY[] would mark it as
  // read on the server.
  EXPECT_EQ(server.received().at(0), "A1 LOGIN \"ava@example.org\" \"pw\"\r\nA2 SELECT INBOX\r\n"
                                     "A3 UID FETCH 42 (UID BODY.PEEK[])\r\nA4 LOGOUT\r\n");
}

// The server rebuilt its mailbox (a new UIDVALIDITY), so the UID of an old letter now names a new
// one: the new letter's attachments go beside the old letter's, which stay. A second read of a
// letter of the same mailbox replaces its own files, as before; a folder that an older read filled
// without noting the mailbox is kept as well.
TEST_F(ReadMessage, ANewLetterUnderAnOldUidLeavesTheOldLettersAttachments) {
  // The line break before a boundary belongs to the boundary in MIME, so the saved file must equal
  // content exactly, with no trailing newline.
  const auto letter = [](const std::string& content) {
    return "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
           "Content-Disposition: attachment; filename=a.txt\r\n\r\n" +
           content + "\r\n--b--\r\n";
  };
  // Stands for a folder left by a read that noted no mailbox: the file is there, but nothing says
  // which UIDVALIDITY it came from.
  ws_.write("personas/ava/mail-attachments/uid-43/a.txt", "older read");
  struct Case {
    uint64_t uid;
    int validity;
    std::string content;
    std::string folder;
  };
  // The cases run in order over one workspace, each building on the folders the earlier ones left.
  // UID 42 under validity 7 fills uid-42 twice; validity 8 then finds that folder taken by another
  // mailbox and goes to uid-42-v8, and its second read returns there.
  const Case cases[] = {
      {42, 7, "first letter", "uid-42"},
      {42, 7, "first letter, read again", "uid-42"},
      {42, 8, "new letter", "uid-42-v8"},
      {42, 8, "new letter, read again", "uid-42-v8"},
      {43, 8, "a letter after an older read", "uid-43-v8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string uid = std::to_string(c.uid);
    FakeMailServer server(imap_dialogue(
        {{"SELECT", "* 1 EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(c.validity) + "] UIDs valid\r\n{tag} OK\r\n"},
         {"UID FETCH", "* 1 FETCH (UID " + uid + " BODY[] " + literal(letter(c.content)) + ")\r\n{tag} OK\r\n"}}));
    account_for(server, kPassword);
    auto message = read_message(root(), persona(), kPersonaId, c.uid, true, quick());
    ASSERT_TRUE(message) << message.error();
    ASSERT_EQ(message->attachments.size(), 1u);
    const fs::path expected = persona() / "mail-attachments" / c.folder / "a.txt";
    EXPECT_EQ(message->attachments[0].saved_path, expected.string());
    EXPECT_EQ(ws_.read("personas/ava/mail-attachments/" + c.folder + "/a.txt"), c.content);
  }
  // Checked after the loop, as a later case could still have overwritten an earlier folder.
  EXPECT_EQ(ws_.read("personas/ava/mail-attachments/uid-42/a.txt"), "first letter, read again");
  EXPECT_EQ(ws_.read("personas/ava/mail-attachments/uid-43/a.txt"), "older read");
}

// A name as long as a file name may be still leaves the writer room for its temporary name
// beside the file, so the message is read and the attachment saved.
TEST_F(ReadMessage, AnAttachmentWithTheLongestNameIsSaved) {
  std::string name;
  // Each "я" takes two bytes in UTF-8, so the name is 600 bytes plus 4 for ".pdf", well over the
  // 255 bytes that common Linux file systems allow for one name.
  for (int i = 0; i < 300; ++i) name += "я";
  FakeMailServer server(serving("Subject: long\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                                "--b\r\nContent-Disposition: attachment; filename=\"" + name + ".pdf\"\r\n\r\n"
                                "pdf\r\n--b--\r\n"));
  account_for(server, kPassword);
  auto message = read_message(root(), persona(), kPersonaId, 42, true, quick());
  ASSERT_TRUE(message) << message.error();
  ASSERT_EQ(message->attachments.size(), 1u);
  ASSERT_TRUE(message->attachments[0].saved_path);
  const fs::path saved = *message->attachments[0].saved_path;
  // The shortening has to keep the extension and cut between characters: a cut inside a two-byte
  // letter would leave half of it before ".pdf".
  EXPECT_TRUE(saved.filename().string().ends_with("я.pdf"));
  EXPECT_EQ(tolva::testing::mode_of(saved), 0600);
}

TEST_F(ReadMessage, WithoutSavingNothingIsWritten) {
  FakeMailServer server(serving(kMessage));
  account_for(server, kPassword);
  auto message = read_message(root(), persona(), kPersonaId, 42, false, quick());
  ASSERT_TRUE(message) << message.error();
  ASSERT_EQ(message->attachments.size(), 5u);
  // The attachments are still listed with their names; only the path is empty, and not even the
  // folder is created.
  for (const MailAttachment& a : message->attachments) EXPECT_FALSE(a.saved_path);
  EXPECT_FALSE(fs::exists(persona() / "mail-attachments"));
}

TEST_F(ReadMessage, AMissingUidAndRefusals) {
  FakeMailServer missing(imap_dialogue({}));
  account_for(missing, kPassword);
  EXPECT_EQ(error_of(read_message(root(), persona(), kPersonaId, 9, true, quick())), "письмо UID 9 не найдено");
  ASSERT_TRUE(missing.wait_for_finished(1, 5s));
  EXPECT_TRUE(missing.received().at(0).ends_with("A4 LOGOUT\r\n")) << "LOGOUT before the answer";

  // The scripted reply carries no tag, yet the expected error shows A3, the tag of the third
  // command after LOGIN and SELECT.
  FakeMailServer refusing(imap_dialogue({{"UID FETCH", "BAD what"}}));
  account_for(refusing, kPassword);
  EXPECT_EQ(error_of(read_message(root(), persona(), kPersonaId, 9, true, quick())), "IMAP отказ: A3 BAD what");
}

}  // namespace
}  // namespace tolva::mail
