// Composition of a draft: header words, quoted display names, folded long subjects, the
// envelope recipients and their check, Base64 lines, dot-stuffing, and the exact message of a
// plain draft and of one with attachments (read back by our own MIME walk).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "common/base64.h"
#include "common/time_format.h"
#include "mail/compose.h"
#include "mail/private_file.h"
#include "mail/headers.h"
#include "mail/read_message.h"
#include "mail_fixture.h"
#include "support/temp_workspace.h"

namespace tolva::mail {
namespace {

using testing::error_of;

MailDraft draft_with(std::string to, std::string subject, std::string body) {
  MailDraft draft;
  draft.id = "draft-0123456789ab";
  draft.to = std::move(to);
  draft.subject = std::move(subject);
  draft.body = std::move(body);
  draft.created_at = "2026-03-03T10:00:00+00:00";
  return draft;
}

TimePoint at(std::string_view text) { return parse_rfc3339(text).value(); }

TEST(ComposeHeaders, WordsQuotingAndFolding) {
  EXPECT_EQ(encode_utf8_header(" Quarterly\r\nreport "), "Quarterly  report");
  EXPECT_EQ(encode_utf8_header("Отчёт"), "=?UTF-8?B?" + b64_encode("Отчёт") + "?=");

  EXPECT_EQ(display_name_phrase("Ivan Petrov"), "Ivan Petrov");
  EXPECT_EQ(display_name_phrase("Petrov, Ivan (\"IT\")"), "\"Petrov, Ivan (\\\"IT\\\")\"");
  EXPECT_EQ(display_name_phrase("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(display_name_phrase("Иван"), "=?UTF-8?B?" + b64_encode("Иван") + "?=");

  // Names outside ASCII in an address list go as encoded words (a quoted one without its quotes);
  // raw, they read as "unknown-8bit" bytes. Addresses and ASCII names stay as written.
  EXPECT_EQ(address_field("To", "\"Петров, Иван\" <p@b.ru>, Ава <ava@b.ru>,plain@b.ru, \"Q \\\"x\\\"\" <q@b.ru>"),
            "To: =?UTF-8?B?" + b64_encode("Петров, Иван") + "?= <p@b.ru>, =?UTF-8?B?" + b64_encode("Ава") +
                "?= <ava@b.ru>, plain@b.ru, \"Q \\\"x\\\"\" <q@b.ru>\r\n");
  EXPECT_EQ(header_address("\"Иван \\\"Ваня\\\"\" <i@b.ru>"), "=?UTF-8?B?" + b64_encode("Иван \"Ваня\"") + "?= <i@b.ru>");
  for (const char* kept : {"иван@пример.рф", "Иван >i@b.ru<", "<i@b.ru>", "Ivan <иван@b.ru>"}) {
    EXPECT_EQ(header_address(kept), kept);
  }

  // A Cyrillic subject stays one word while its line fits in 998 octets, however long.
  std::string fits;
  while (("Subject: " + encode_utf8_header(fits + "ж")).size() <= kHeaderLineLimit) fits += "ж";
  EXPECT_EQ(header_field("Subject", fits), "Subject: " + encode_utf8_header(fits) + "\r\n");
  EXPECT_EQ(header_field("Subject", "ASCII " + std::string(900, 'a')), "Subject: ASCII " + std::string(900, 'a') + "\r\n");

  // One character more: several words of whole characters on folded lines, each line short.
  const std::string longer = fits + "жё😀";
  const std::string field = header_field("Subject", longer);
  ASSERT_TRUE(field.starts_with("Subject: =?UTF-8?B?"));
  size_t lines = 0;
  for (size_t start = 0; start < field.size();) {
    const size_t end = field.find("\r\n", start);
    EXPECT_LE(end - start, 78u);
    if (start > 0) {
      EXPECT_EQ(field[start], ' ') << "continuation lines are folded";
    }
    start = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(decode_rfc2047(split_headers_body(field + "\r\n").headers.at(0).second), longer);
}

// Every line of a header field within 998 octets (servers refuse longer ones: "500 Line too
// long"), continuation lines folded, and the value read back as it was given.
void expect_folded_within_limit(const std::string& field) {
  for (size_t start = 0; start < field.size();) {
    const size_t end = field.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, kHeaderLineLimit);
    if (start > 0) {
      EXPECT_EQ(field[start], ' ') << "continuation lines are folded";
    }
    start = end + 2;
  }
}

TEST(ComposeHeaders, LongAsciiSubjectsAndAddressListsAreFolded) {
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word ";
  const std::string run = "ASCII " + std::string(2000, 'a');
  for (const std::string& subject : {words, run}) {
    const std::string field = header_field("Subject", subject);
    expect_folded_within_limit(field);
    EXPECT_EQ(decode_rfc2047(split_headers_body(field + "\r\n").headers.at(0).second), sanitize_header_line(subject));
  }

  std::string list;
  for (int i = 0; i < 80; ++i) list += (i > 0 ? ", " : "") + std::string("Получатель ") + std::to_string(i) + " <user" + std::to_string(i) + "@example.org>";
  const std::string field = address_field("To", list);
  expect_folded_within_limit(field);
  EXPECT_EQ(decode_rfc2047(split_headers_body(field + "\r\n").headers.at(0).second), list);
  EXPECT_EQ(address_field("Cc", " a@b.ru,c@d.ru "), "Cc: a@b.ru,c@d.ru\r\n") << "a short list stays as given";

  // A long list is folded after the commas between addresses, not inside a quoted name.
  std::string quoted;
  for (int i = 0; i < 40; ++i) quoted += (i > 0 ? ", " : "") + std::string("\"Petrov, Ivan ") + std::to_string(i) + "\" <p" + std::to_string(i) + "@example.org>";
  const std::string folded = address_field("To", quoted);
  expect_folded_within_limit(folded);
  EXPECT_EQ(folded.find(",\r\n Ivan"), std::string::npos) << folded.substr(0, 200);
  EXPECT_EQ(split_headers_body(folded + "\r\n").headers.at(0).second, quoted);
}

TEST(ComposeRecipients, SortedUniqueAndChecked) {
  MailDraft draft = draft_with("Иван <ivan@b.ru>, z@b.ru", "s", "b");
  draft.cc = " z@b.ru , ,";
  draft.bcc = "a@b.ru";
  EXPECT_EQ(recipient_list(draft), (std::vector<std::string>{"a@b.ru", "ivan@b.ru", "z@b.ru"}));

  draft.to = "Odd >x@b.ru<";
  draft.cc = "";
  draft.bcc = "";
  EXPECT_EQ(recipient_list(draft), (std::vector<std::string>{"Odd >x@b.ru<"}));

  // A comma inside a quoted name, as mail programs write "Surname, Name", splits nothing: the
  // send was refused over the address "\"Петров".
  draft.to = "\"Петров, Иван\" <p@b.ru>, \"say \\\"a, b\\\"\" <q@b.ru>";
  draft.cc = "\"unclosed, z@b.ru";
  EXPECT_EQ(recipient_list(draft), (std::vector<std::string>{"\"unclosed", "p@b.ru", "q@b.ru", "z@b.ru"}));
  // A quote never closed splits at every comma, as before: taken as one quoted name, the list lost
  // every address after the first one in angle brackets from the envelope, while To still showed them.
  draft.to = "\"Петров <p@b.ru>, z@b.ru";
  draft.cc = "";
  EXPECT_EQ(recipient_list(draft), (std::vector<std::string>{"p@b.ru", "z@b.ru"}));

  EXPECT_TRUE(check_envelope_address("a@b.ru"));
  for (const char* bad : {"", "no-at", "a b@c.ru", "a@b.ru\r\nRCPT TO:<x@y>", "<a@b.ru>", "Odd >x@b.ru<"}) {
    EXPECT_EQ(error_of(check_envelope_address(bad)), "некорректный адрес получателя: " + std::string(bad)) << bad;
  }
  EXPECT_EQ(error_of(check_envelope_address(std::string_view("a\0@b.ru", 7))),
            "некорректный адрес получателя: " + std::string("a\0@b.ru", 7));
}

TEST(ComposeBody, Base64LinesAndDotStuffing) {
  const std::string body = base64_lines(std::string(100, 'x'));
  ASSERT_EQ(body.find("\r\n"), 76u);
  EXPECT_EQ(body.size() - 78, 60u) << "a 100-byte body gives lines of 76 and 60";
  EXPECT_EQ(base64_lines(""), "");
  EXPECT_EQ(base64_lines(std::string(57, 'x')).size(), 76u);

  EXPECT_EQ(dot_stuffed_data("A\r\n.\r\n..b\r\n"), "A\r\n..\r\n...b\r\n\r\n.\r\n");
  EXPECT_EQ(dot_stuffed_data(".x"), "..x\r\n.\r\n");
}

TEST(ComposeMessage, APlainDraftExactly) {
  MailDraft draft = draft_with("Иван <ivan@b.ru>", "Отчёт", "Добрый день.\n.\nКонец");
  draft.cc = "c@b.ru";
  draft.bcc = "hidden@b.ru";
  draft.in_reply_to = "<orig@b.ru>";
  auto text = build_message_text("ava@example.org", "Ава", draft, draft.id, at("2026-03-03T10:04:05Z"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "From: =?UTF-8?B?" + b64_encode("Ава") + "?= <ava@example.org>\r\n"
                   "To: =?UTF-8?B?" + b64_encode("Иван") + "?= <ivan@b.ru>\r\n"
                   "Cc: c@b.ru\r\n"
                   "Subject: =?UTF-8?B?" + b64_encode("Отчёт") + "?=\r\n"
                   "Date: Tue, 03 Mar 2026 10:04:05 +0000\r\n"
                   "Message-ID: <draft-0123456789ab.1772532245@tolva.localhost>\r\n"
                   "In-Reply-To: <orig@b.ru>\r\n"
                   "MIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=UTF-8\r\n"
                   "Content-Transfer-Encoding: base64\r\n"
                   "\r\n" + b64_encode("Добрый день.\n.\nКонец") + "\r\n");
  EXPECT_EQ(text->find("hidden"), std::string::npos) << "no header names a blind copy";

  // No display name, no Cc, an empty In-Reply-To: those lines go.
  draft.cc = " ";
  draft.in_reply_to = "";
  auto bare = build_message_text("ava@example.org", "  ", draft, draft.id, at("2026-03-03T10:04:05Z"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->starts_with("From: <ava@example.org>\r\nTo: =?UTF-8?B?" + b64_encode("Иван") + "?= <ivan@b.ru>\r\nSubject: "));
  EXPECT_EQ(bare->find("Cc:"), std::string::npos);
  EXPECT_EQ(bare->find("In-Reply-To:"), std::string::npos);
}

TEST(ComposeMessage, AttachmentsMakeAMultipartOurReaderTakesApart) {
  tolva::testing::TempWorkspace ws;
  tolva::testing::ScopedEnv home("HOME", ws.root().c_str());
  const fs::path quoted = ws.write("say \"hi\" \\ there.txt", "quoted name");
  const fs::path cyrillic = ws.write("отчёт.pdf", std::string("%PDF\0\xFF", 6));
  MailDraft draft = draft_with("a@b.ru", "s", "Тело");
  draft.attachments = {quoted.string(), cyrillic.string()};
  auto text = build_message_text("ava@example.org", "", draft, draft.id, at("2026-03-03T10:04:05Z"));
  ASSERT_TRUE(text) << text.error();
  const std::string boundary = "----TOLVAMailBoundarydraft-0123456789ab";
  EXPECT_NE(text->find("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n"),
            std::string::npos);
  EXPECT_NE(text->find("filename=\"say \\\"hi\\\" \\\\ there.txt\""), std::string::npos);
  EXPECT_TRUE(text->ends_with("--" + boundary + "--\r\n"));

  const MailMessage read = parse_message(1, *text);
  EXPECT_EQ(read.body_text, "Тело");
  ASSERT_EQ(read.attachments.size(), 2u);
  EXPECT_EQ(read.attachments[0].filename, "say hi  there.txt") << "the reader's safe name drops the quotes";
  EXPECT_EQ(read.attachments[0].size_bytes, 11u);
  EXPECT_EQ(read.attachments[1].filename, "отчёт.pdf");
  EXPECT_EQ(read.attachments[1].content_type, "application/octet-stream");
  EXPECT_EQ(read.attachments[1].size_bytes, 6u);

  // A file removed since the draft was made.
  fs::remove(cyrillic);
  EXPECT_TRUE(error_of(build_message_text("ava@example.org", "", draft, draft.id, at("2026-03-03T10:04:05Z")))
                  .starts_with("чтение вложения " + cyrillic.string() + ": "));
}

// What an agent may leave at an attachment's path after the owner saw the draft: the message is
// built from what the gate checked, or not at all; a named pipe in the file's place neither goes
// out as an empty attachment nor keeps the send waiting for a writer.
TEST(ComposeMessage, AnAttachmentChangedSinceTheDraftIsReadAsTheGateSawItOrRefused) {
  tolva::testing::TempWorkspace ws;
  tolva::testing::ScopedEnv home("HOME", ws.root().c_str());
  const fs::path attachment = ws.root() / "docs" / "отчёт.pdf";
  ws.write(".ssh/id_work.pdf", "PRIVATE KEY");
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string refusal;
  };
  const Case cases[] = {
      {"a named pipe nobody writes to", [&] { ASSERT_EQ(::mkfifo(attachment.c_str(), 0600), 0); },
       "чтение вложения " + attachment.string() + ": не обычный файл (именованный канал)"},
      {"a link into a key folder", [&] { fs::create_symlink(ws.root() / ".ssh" / "id_work.pdf", attachment); },
       "доступ запрещён (secret_path): Доступ к каталогу ключей/секретов `.ssh` запрещён"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ws.root() / "docs");
    ws.write("docs/отчёт.pdf", "%PDF");
    MailDraft draft = draft_with("a@b.ru", "s", "Тело");
    draft.attachments = {attachment.string()};
    fs::remove(attachment);
    c.change();
    auto built = std::async(std::launch::async, [&] {
      return build_message_text("ava@example.org", "", draft, draft.id, at("2026-03-03T10:04:05Z"));
    });
    if (built.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let a read stuck on the pipe go before failing.
      ::close(::open(attachment.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "the message waited for a writer of the pipe";
    }
    EXPECT_EQ(error_of(built.get()), c.refusal);
  }
}

}  // namespace
}  // namespace tolva::mail
