// The MIME walk over fixture messages: which parts are text, HTML or attachments, transfer
// decoding, boundaries found anywhere, lost last parts, deep nesting, parameters with quoted
// pairs, safe and unique attachment names.
#include <set>

#include <gtest/gtest.h>

#include "mail/mime.h"
#include "mail/read_message.h"

namespace tolva::mail {
namespace {

// A multipart/mixed message with boundary "b" around the parts given.
std::string mixed(const std::vector<std::string>& parts, const std::string& type = "multipart/mixed") {
  std::string out = "Subject: m\r\nContent-Type: " + type + "; boundary=\"b\"\r\n\r\npreamble\r\n";
  for (const std::string& part : parts) out += "--b\r\n" + part + "\r\n";
  return out + "--b--\r\nepilogue\r\n";
}

TEST(MimeWalk, TextHtmlAndAttachmentsAsTheReaderSortsThem) {
  struct Case {
    const char* name;
    std::string message;
    std::string body_text;
    std::vector<std::string> attachments;  // "filename|type|size"
  };
  const std::vector<Case> cases = {
      {"no content type", "Subject: x\r\n\r\n  Привет\r\nмир  \r\n", "Привет\r\nмир", {}},
      {"alternative prefers plain",
       mixed({"Content-Type: text/plain\r\n\r\nplain words", "Content-Type: text/html\r\n\r\n<p>html</p>"},
             "multipart/alternative"),
       "plain words", {}},
      // A plain part with no words in it (newsletters send one beside their HTML) is no text of
      // the letter: the HTML is read, where the letter came out empty.
      {"alternative with a blank plain part reads the html",
       mixed({"Content-Type: text/plain\r\n\r\n\r\n \r\n", "Content-Type: text/html\r\n\r\n<h1>Новости</h1><p>недели</p>"},
             "multipart/alternative"),
       "Новости недели", {}},
      {"blank and worded plain parts read the words",
       mixed({"Content-Type: text/plain\r\n\r\n \t", "Content-Type: text/plain\r\n\r\nwords",
              "Content-Type: text/html\r\n\r\n<p>html</p>"}),
       "words", {}},
      {"html alone becomes one line",
       mixed({"Content-Type: text/html; charset=utf-8\r\n\r\n<html><b>Hi</b>\r\n<i>there</i>&amp;\n<br></html>"}),
       "Hi there &", {}},
      // Style sheets, scripts and comments are no text of the letter, and character references
      // read as their characters; CSS and "&nbsp;" filled the text of HTML-only letters.
      {"html styles, scripts, comments and references",
       mixed({"Content-Type: text/html\r\n\r\n<head><STYLE type=\"text/css\">p { color: red; }</Style>"
              "<script>var a = 1 < 2;</script><!--[if mso]><xml>o:OfficeDocumentSettings</xml><![endif]--></head>"
              "<p>&laquo;Отчёт&raquo;&nbsp;&mdash; AT&T &#1056;&#x444; &foo; &#0; &amp;lt;</p><styles>kept</styles>"}),
       "«Отчёт» — AT&T Рф &foo; &#0; &lt; kept", {}},
      {"an unclosed style hides the rest", mixed({"Content-Type: text/html\r\n\r\nseen <style>hidden"}), "seen", {}},
      {"two plain parts", mixed({"Content-Type: text/plain\r\n\r\none", "Content-Type: text/plain\r\n\r\ntwo"}), "one\n\ntwo", {}},
      {"only attachments",
       mixed({"Content-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg=="}), "",
       {"r.pdf|application/pdf|4"}},
      {"attachment disposition on text",
       mixed({"Content-Type: text/plain\r\nContent-Disposition: ATTACHMENT; filename=notes.txt\r\n\r\nnotes"}), "",
       {"notes.txt|text/plain|5"}},
      {"named image without disposition", mixed({"Content-Type: image/png; name=p.png\r\n\r\nPNG"}), "",
       {"p.png|image/png|3"}},
      // A part that is no text, named or not, is never read as the letter's text: an HTML
      // letter with an unnamed inline picture came out as the picture's bytes, its words lost.
      {"nameless image is an attachment", mixed({"Content-Type: image/png\r\n\r\nPNG"}), "", {"file|image/png|3"}},
      // A media type that is malformed (no subtype, or none at all) is plain text, as for a part
      // without the header, and no attachment.
      {"a type without a subtype is text", "Content-Type: text; charset=utf-8\r\n\r\nслова", "слова", {}},
      {"an empty type is text", "Content-Type: \r\n\r\nслова", "слова", {}},
      {"html with an unnamed inline picture",
       mixed({"Content-Type: text/html\r\n\r\n<img src=\"cid:logo\"><p>Заказ готов</p>",
              "Content-Type: image/png\r\nContent-ID: <logo>\r\nContent-Disposition: inline\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=",
              "Content-Type: application/octet-stream\r\n\r\n\x01\x02"},
             "multipart/related"),
       "Заказ готов", {"file|image/png|8", "file|application/octet-stream|2"}},
      {"text with a filename stays text",
       mixed({"Content-Type: text/plain\r\nContent-Disposition: inline; filename=a.txt\r\n\r\ninline"}), "inline", {}},
      {"forwarded message is not walked into",
       mixed({"Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body"}), "Subject: inner\r\n\r\ninner body", {}},
      {"attachment without a name",
       mixed({"Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nxyz"}), "", {"file|application/octet-stream|3"}},
      {"parent steps and removed characters",
       mixed({"Content-Disposition: attachment; filename=\"../../etc/passwd\"\r\n\r\nroot",
              "Content-Disposition: attachment; filename=\"..\"\r\n\r\nx",
              "Content-Disposition: attachment; filename=\"<?*>\"\r\n\r\ny"}),
       "", {"passwd|text/plain|4", "attachment-2.bin|text/plain|1", "attachment-3.bin|text/plain|1"}},
      {"no closing delimiter loses the last part",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nkept\r\n--b\r\n\r\nlost\r\n", "kept", {}},
      {"content after the closing delimiter is ignored",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nkept\r\n--b--\r\n--b\r\n\r\nignored\r\n--b\r\n", "kept", {}},
      {"a boundary inside a longer nested one splits there too",
       mixed({"Content-Type: multipart/mixed; boundary=\"bb\"\r\n\r\n--bb\r\n\r\ninner\r\n--bb--"}), "inner", {}},
      {"a part without headers", mixed({"\r\nno headers here"}), "no headers here", {}},
      {"multipart without a boundary is a leaf", "Content-Type: multipart/mixed\r\n\r\nraw body", "raw body", {}},
      {"base64 with line breaks", mixed({"Content-Transfer-Encoding: base64\r\n\r\n0J/RgNC4\r\n0LLQtdGC\r\n"}), "Привет", {}},
      {"broken base64 stays as sent", mixed({"Content-Transfer-Encoding: base64\r\n\r\n0J/RgNC4\r\n0LLQtdG"}),
       "0J/RgNC4\r\n0LLQtdG", {}},
      {"quoted-printable soft breaks", mixed({"Content-Transfer-Encoding: Quoted-Printable\r\n\r\nsnake_=\r\ncase =D0=96"}),
       "snake_case Ж", {}},
      {"windows-1251 text", mixed({"Content-Type: text/plain; charset=windows-1251\r\n\r\n\xCF\xF0\xE8\xE2\xE5\xF2 \xB9"}),
       "Привет №", {}},
      {"KOI8-R text", mixed({"Content-Type: text/plain; charset=\"KOI8-R\"\r\n\r\n\xF0\xD2\xC9\xD7\xC5\xD4"}), "Привет", {}},
  };
  for (const Case& c : cases) {
    const MailMessage message = parse_message(7, c.message);
    EXPECT_EQ(message.body_text, c.body_text) << c.name;
    std::vector<std::string> seen;
    for (const MailAttachment& a : message.attachments) {
      seen.push_back(a.filename + "|" + a.content_type + "|" + std::to_string(a.size_bytes));
      EXPECT_FALSE(a.saved_path) << c.name;
    }
    EXPECT_EQ(seen, c.attachments) << c.name;
  }
}

TEST(MimeWalk, NestingBeyondTheLimitIsALeaf) {
  // 70 nested multiparts: the walk stops descending at depth 64 and reads the rest as text.
  std::string entity = "Content-Type: text/plain\r\n\r\ncore";
  for (int level = 70; level > 0; --level) {
    const std::string b = "b" + std::to_string(level) + "x";  // no boundary is a prefix of another
    entity = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" + entity + "\r\n--" + b + "--";
  }
  MimeParts parts;
  parse_mime_recursive(entity, parts);
  ASSERT_EQ(parts.plain.size(), 1u);
  EXPECT_TRUE(parts.plain[0].starts_with("--b65x\r\n")) << parts.plain[0].substr(0, 40);
  EXPECT_NE(parts.plain[0].find("core"), std::string::npos);
}

TEST(MimeParams, QuotedPairsEncodedWordsAndLooseMatches) {
  struct Case {
    const char* value;
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"attachment; filename=\"say \\\"hi\\\" \\\\ x.txt\"", "filename", "say \"hi\" \\ x.txt"},
      {"text/plain; CHARSET=  windows-1251 ; format=flowed", "charset", "windows-1251"},
      {"attachment; filename=\"=?UTF-8?B?0L7RgtGH0ZHRgi5wZGY=?=\"", "filename", "отчёт.pdf"},
      {"attachment; filename=\"unclosed", "filename", "unclosed"},
      {"attachment; filename=a.txt", "name", "a.txt"},
      {"text/plain", "charset", std::nullopt},
      {"multipart/mixed; boundary=\"\"", "boundary", ""},
      // The extended form, whole and in sections, as mail programs write names outside ASCII.
      {"attachment; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf", "filename", "отчёт.pdf"},
      {"attachment;\r\n filename*0*=utf-8'ru'%D0%BE%D1%82; filename*1*=%D1%87%D1%91%D1%82;\r\n filename*2=\" 1.pdf\"",
       "filename", "отчёт 1.pdf"},
      {"application/pdf; name*=windows-1251''%EE%F2%F7%B8%F2.pdf", "name", "отчёт.pdf"},
      {"attachment; filename*=''100%25 bad%zz.txt", "filename", "100% bad%zz.txt"},
      {"attachment; filename*=no-quotes.txt", "filename", "no-quotes.txt"},
      {"attachment; filename*1*=%D0%BE.pdf", "filename", std::nullopt},
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%D0%BE.txt", "filename", "plain.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_param(c.value, c.name), c.expected) << c.value;

  // A name in 20,000 sections (a 350 KB header a sender can write) is read in one pass: looking
  // each section up from the start of the value held the reader for more than five minutes.
  std::string sections = "attachment";
  for (int n = 0; n < 20000; ++n) sections += "; filename*" + std::to_string(n) + "=a";
  EXPECT_EQ(extract_param(sections, "filename"), std::string(20000, 'a'));

  // A page of 2 MB of "&" and unclosed style and script openings is read in one pass.
  const std::string ampersands = std::string(1 << 21, '&');
  EXPECT_EQ(html_to_words(ampersands), ampersands);
  std::string openings;
  for (int i = 0; i < 100000; ++i) openings += "<style x <script x ";
  EXPECT_EQ(html_to_words("a " + openings), "a");

  EXPECT_EQ(decode_transfer_body("a_b=3D", " QUOTED-PRINTABLE "), "a_b=");
  EXPECT_EQ(decode_transfer_body("raw", "8bit"), "raw");
  EXPECT_EQ(decode_transfer_body("Zm9v\r\n", "base64"), "foo");
}

TEST(AttachmentNames, SafeCutAndUnique) {
  EXPECT_EQ(safe_attachment_filename(std::nullopt, 0), "file");
  EXPECT_EQ(safe_attachment_filename("dir/sub/./", 0), "sub");
  EXPECT_EQ(safe_attachment_filename("  a|b:c.txt  ", 0), "abc.txt");
  EXPECT_EQ(safe_attachment_filename("/", 4), "attachment-5.bin");
  EXPECT_EQ(safe_attachment_filename("dir/..", 0), "attachment-1.bin");
  EXPECT_EQ(safe_attachment_filename(" .. ", 1), "attachment-2.bin") << "no dot step after trimming";
  EXPECT_EQ(safe_attachment_filename("a/ . ", 0), "attachment-1.bin");

  const std::string cut = safe_attachment_filename(std::string(300, 'a') + ".pdf", 0);
  EXPECT_EQ(cut.size(), kFileNameLimit);
  EXPECT_TRUE(cut.ends_with("a.pdf"));
  // A cut never splits a character.
  EXPECT_EQ(safe_attachment_filename(std::string(kFileNameLimit - 5, 'x') + "жжж.txt", 0),
            std::string(kFileNameLimit - 5, 'x') + ".txt");

  EXPECT_EQ(unique_file_names({"a.txt", "a.txt", "a (2).txt", "b", "b", "b"}),
            (std::vector<std::string>{"a.txt", "a (3).txt", "a (2).txt", "b", "b (2)", "b (3)"}));
  // A message of many attachments with one name is numbered in one pass (counting each copy
  // from 2 again took minutes for 8,000 copies and days for what a 32 MB message can hold).
  const std::vector<std::string> copies = unique_file_names(std::vector<std::string>(60000, "scan.pdf"));
  EXPECT_EQ(copies[1], "scan (2).pdf");
  EXPECT_EQ(copies.back(), "scan (60000).pdf");
  EXPECT_EQ(std::set<std::string>(copies.begin(), copies.end()).size(), copies.size());
  const std::string long_name = std::string(kFileNameLimit - 4, 'n') + ".txt";
  const std::vector<std::string> longs = unique_file_names({long_name, long_name});
  EXPECT_EQ(longs[1].size(), kFileNameLimit);
  EXPECT_TRUE(longs[1].ends_with(" (2).txt"));
}

TEST(MimeJson, MessageAndAttachmentForms) {
  MailMessage message;
  message.uid = 5;
  message.subject = "s";
  message.attachments.push_back(MailAttachment{"a.txt", "text/plain", 3, std::nullopt});
  message.attachments.push_back(MailAttachment{"b.bin", "application/octet-stream", 1, "/p/b.bin"});
  EXPECT_EQ(message_json(message).dump(),
            R"({"uid":5,"from":"","to":"","subject":"s","date":"","message_id":"","body_text":"",)"
            R"("attachments":[{"filename":"a.txt","content_type":"text/plain","size_bytes":3,"saved_path":null},)"
            R"({"filename":"b.bin","content_type":"application/octet-stream","size_bytes":1,"saved_path":"/p/b.bin"}]})");
  // A message without attachments still lists them, as an empty array.
  EXPECT_EQ(message_json(MailMessage{}).dump(),
            R"({"uid":0,"from":"","to":"","subject":"","date":"","message_id":"","body_text":"","attachments":[]})");
}

}  // namespace
}  // namespace tolva::mail
