// Header fields and their decoding: the header/body split, folded lines, encoded words in B and
// Q, the windows-1251 rule, other charsets in their own tables and unknown ones as UTF-8, Q bytes
// and soft line breaks.
#include <gtest/gtest.h>

#include "mail/headers.h"

namespace tolva::mail {
namespace {

TEST(EncodedWords, DecodeAsTheReaderExpects) {
  struct Case {
    const char* value;
    const char* decoded;
  };
  const Case cases[] = {
      // One subject three ways: B in UTF-8, Q in windows-1251, and with small encoding letters.
      {"=?UTF-8?B?0J7RgtGH0ZHRgiDQt9CwINC80LDRgNGC?=", "Отчёт за март"},
      {"=?windows-1251?Q?=CE=F2=F7=B8=F2=20=E7=E0=20=EC=E0=F0=F2?=", "Отчёт за март"},
      {"=?utf-8?b?0J7RgtGH0ZHRgiDQt9CwINC80LDRgNGC?=", "Отчёт за март"},
      {"=?cp1251?q?=CE=F2=F7=B8=F2_=E7=E0_=EC=E0=F0=F2?=", "Отчёт за март"},
      // White space between two encoded words goes; a word between them keeps its spaces.
      {"=?UTF-8?B?0J7RgtGH0ZHRgg==?= =?UTF-8?B?INC30LAg0LzQsNGA0YI=?=", "Отчёт за март"},
      {"=?UTF-8?Q?a?= and =?UTF-8?Q?b?=", "a and b"},
      {"Re: =?UTF-8?Q?=D0=9E?= done", "Re: О done"},
      // No closing delimiter, an unknown encoding, broken Base64: the raw text stays.
      {"=?UTF-8?B?0J7RgtGH", "=?UTF-8?B?0J7RgtGH"},
      {"=?UTF-8?X?abc?=", "abc"},
      {"=?UTF-8?B?0J7Rg?=", "0J7Rg"},
      // An underscore is a space only inside a Q word.
      {"snake_case =?UTF-8?Q?a_b?=", "snake_case a b"},
      // Other charsets a Russian mailbox meets are read in their own tables: KOI8-R showed
      // replacement characters.
      {"=?KOI8-R?Q?=EF=D4=DE=A3=D4?=", "Отчёт"},
      {"=?koi8-u?B?8M/Sycf?=", "8M/Sycf"},
      {"=?KOI8-U?B?8M/SaWc=?=", "Порig"},
      // A charset with a language after "*" is read in that charset: KOI8-R showed
      // replacement characters.
      {"=?koi8-r*ru?B?8NLJ18XU?=", "Привет"},
      {"=?UTF-8*ru-RU?Q?=D0?= =?utf-8*en?Q?=9E=D0=9A?=", "ОК"},
      // The numero sign and the punctuation outside the letters in windows-1251; only the
      // code page's unassigned byte stays a question mark.
      {"=?windows-1251?Q?=B9_5_=96_=ABok=BB=A0=97_=98?=", "№ 5 – «ok»\u00a0— ?"},
      {"  plain text  ", "plain text"},
      // A character split across two adjacent words of one charset, as some mailers fold a
      // long subject, is read whole; words of another charset or apart from it are not joined.
      {"=?UTF-8?B?0J/R?= =?UTF-8?B?gNC40LLQtdGC?=", "Привет"},
      {"=?utf-8?Q?=D0=9F=D1?=\r\n =?UTF-8?Q?=80=D0=B8?=", "При"},
      {"=?UTF-8?B?0J/R?= =?windows-1251?Q?=E8?=", "\xD0\x9F\xEF\xBF\xBD\xD0\xB8"},
      {"=?UTF-8?B?0J/R?= x =?UTF-8?B?gNC4?=", "\xD0\x9F\xEF\xBF\xBD x \xEF\xBF\xBD\xD0\xB8"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_rfc2047(c.value), c.decoded) << c.value;
}

// An address list read for a reply: a decoded name that holds a comma or a quote is given in
// quotes, so the list splits into the addresses it had. "Петров, Иван <p@example.org>" read as
// two, "Петров" and "Иван <p@example.org>", and a reply to it was refused at the send.
TEST(EncodedWords, AddressListsKeepTheirAddresses) {
  struct Case {
    const char* value;
    const char* decoded;
  };
  const Case cases[] = {
      {"=?UTF-8?B?0J/QtdGC0YDQvtCyLCDQmNCy0LDQvQ==?= <p@example.org>", "\"Петров, Иван\" <p@example.org>"},
      {"=?UTF-8?B?0JHQvtCxICLQkdC+0LHQsdC4IiDQodC80LjRgg==?= <bob@example.org>",
       "\"Боб \\\"Бобби\\\" Смит\" <bob@example.org>"},
      // Two addresses; a name without such characters stays as it was.
      {"=?UTF-8?B?0J/QtdGC0YDQvtCyLCDQmNCy0LDQvQ==?= <a@example.org>, =?UTF-8?Q?=D0=91=D0=BE=D0=B1?= <b@example.org>",
       "\"Петров, Иван\" <a@example.org>, Боб <b@example.org>"},
      // A name cut over two words is quoted whole; white space at a word's end stays outside.
      {"=?UTF-8?Q?=D0=9F,?= =?UTF-8?Q?_=D0=98?= <p@example.org>", "\"П, И\" <p@example.org>"},
      {"=?UTF-8?Q?=D0=9F,_?=x <p@example.org>", "\"П,\" x <p@example.org>"},
      // Inside a quoted string (as some mail programs write it) only the quotes are escaped.
      {"\"=?UTF-8?Q?=D0=9F,_=22x=22?=\" <p@example.org>", "\"П, \\\"x\\\"\" <p@example.org>"},
      // Quoted ASCII names and their escapes are left as written.
      {"\"Doe, John \\\"JD\\\"\" <j@example.org>", "\"Doe, John \\\"JD\\\"\" <j@example.org>"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_address_list(c.value), c.decoded) << c.value;
  // A subject keeps its comma as text.
  EXPECT_EQ(decode_rfc2047("=?UTF-8?B?0J/QtdGC0YDQvtCyLCDQmNCy0LDQvQ==?="), "Петров, Иван");
}

// A sender's header full of openings that never close ("=?a?b" 400,000 times, 2 MB) is
// read in one pass: looking for the closing "?=" again behind each opening made a 2 MB Subject
// hold the inbox listing for many minutes. The text comes back as it was.
TEST(EncodedWords, OpeningsWithoutAnEndAreReadInOnePass) {
  std::string value;
  for (int i = 0; i < 400000; ++i) value += "=?a?b";
  EXPECT_EQ(decode_rfc2047(value), value);
}

TEST(EncodedWords, CharsetTableOfWindows1251) {
  EXPECT_EQ(decode_charset_bytes("\xC0\xFF\xA8\xB8\xB9", " CP1251 "), "АяЁё№");
  EXPECT_EQ(decode_charset_bytes("\x80\xBF\x98\x41", "windows-1251"), "Ђї?A");
  EXPECT_EQ(decode_charset_bytes("\xD0\x9E", "us-ascii"), "О");
  EXPECT_EQ(decode_charset_bytes("caf\xE9", "ISO-8859-1"), "café");
  EXPECT_EQ(decode_charset_bytes("\xBF\xD0\xD2\xDB\xDE\xD2", " iso-8859-5 "), "Павлов");
  EXPECT_EQ(decode_charset_bytes("\x8F\xE0\xA8\xA2\xA5\xE2", "cp866"), "Привет");
  // UTF-8, US-ASCII (often sent for UTF-8 text) and names no table knows read as UTF-8.
  EXPECT_EQ(decode_charset_bytes("\xD0\x9E\xFF", "utf-8"), "О\xEF\xBF\xBD");
  EXPECT_EQ(decode_charset_bytes("\xD0\x9E", "x-no-such-charset"), "О");
  EXPECT_EQ(decode_charset_bytes("\xD0\x9E", ""), "О");
}

TEST(QEncoding, EscapesSoftBreaksAndLooseEquals) {
  struct Case {
    const char* in;
    bool underscore;
    const char* out;
  };
  const Case cases[] = {
      {"a=3Db=3d", false, "a=b="}, {"line=\r\nnext", false, "linenext"}, {"line=\nnext", false, "linenext"},
      {"end=", false, "end="},     {"end=4", false, "end=4"},           {"=ZZ", false, "=ZZ"},
      {"a_b", false, "a_b"},       {"a_b", true, "a b"},                {"=\r", false, "=\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_q_encoding(c.in, c.underscore), c.out) << c.in;
}

TEST(HeaderSplit, FieldsFoldsAndTheBodyBoundary) {
  const SplitMessage m = split_headers_body(
      "Subject: Квартальный\r\n\tотчёт  \r\nFROM : a@b.ru\r\nbroken line\r\nX-Empty:\r\nSubject: second\r\n\r\nbody\r\n\r\nmore");
  ASSERT_EQ(m.headers.size(), 4u);
  EXPECT_EQ(m.headers[0], (HeaderField{"subject", "Квартальный отчёт"}));
  EXPECT_EQ(m.headers[1], (HeaderField{"from", "a@b.ru"}));
  EXPECT_EQ(m.headers[2], (HeaderField{"x-empty", ""}));
  EXPECT_EQ(first_header(m.headers, "subject"), "Квартальный отчёт");
  EXPECT_EQ(first_header(m.headers, "date"), "");
  EXPECT_EQ(m.body, "body\r\n\r\nmore");

  // Bare LF headers split at the first LF LF, unless CR LF CR LF occurs later in the body.
  EXPECT_EQ(split_headers_body("A: 1\n\nbody\n").body, "body\n");
  const SplitMessage late = split_headers_body("A: 1\n\nbody\r\n\r\ntail");
  EXPECT_EQ(late.body, "tail");
  ASSERT_EQ(late.headers.size(), 1u);
  EXPECT_EQ(late.headers[0].second, "1");

  // An entity that starts with its blank line has no header fields.
  const SplitMessage headless = split_headers_body("\r\nbody: not a field\r\n\r\nmore");
  EXPECT_TRUE(headless.headers.empty());
  EXPECT_EQ(headless.body, "body: not a field\r\n\r\nmore");

  // No blank line: everything is header. A leading folded line before any field is dropped.
  const SplitMessage whole = split_headers_body(" lost\r\nA: \xFF");
  EXPECT_EQ(whole.body, "");
  ASSERT_EQ(whole.headers.size(), 1u);
  EXPECT_EQ(whole.headers[0].second, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tolva::mail
