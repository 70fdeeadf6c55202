// UTF-8 handling, other charsets, Unicode trimming and case, Base64 and time stamps.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/event_id.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "support/temp_workspace.h"

namespace tolva {
namespace {

TEST(Utf8, LossyDecodingReplacesEachBadSequenceOnce) {
  const std::string cut_cyrillic = std::string("пр") + "\xD0";  // a letter cut in half
  EXPECT_FALSE(utf8::is_valid(cut_cyrillic));
  EXPECT_EQ(utf8::decode_lossy(cut_cyrillic), "пр\uFFFD");
  EXPECT_EQ(utf8::decode_lossy("a\xFF\xFE" "b"), "a\uFFFD\uFFFDb");
  EXPECT_EQ(utf8::decode_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate half
  EXPECT_EQ(utf8::decode_lossy("\xE2\x82"), "\uFFFD");                  // truncated 3-byte
  EXPECT_EQ(utf8::decode_lossy("ok ✓"), "ok ✓");
}

// A name from a mail header reaches the converter only when it is a charset name: ICU would
// also take converter options after a comma, or look a converter file up by a path.
TEST(Utf8, OtherCharsetsOnlyByTheirNames) {
  struct Case {
    std::string_view charset;
    std::string_view bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"ISO-8859-1", "caf\xE9", "café"},
      {"koi8-r", "\xE9", "И"},
      {"iso-8859-1,swaplfnl", "caf\xE9", std::nullopt},
      {"../../../tmp/iso-8859-1", "caf\xE9", std::nullopt},
      {"x-no-such-charset", "caf\xE9", std::nullopt},
      {"", "caf\xE9", std::nullopt},
      {std::string_view("iso-8859-1\0x", 12), "caf\xE9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::from_charset(c.bytes, c.charset), c.text) << c.charset;
}

TEST(Unicode, SplitLinesDropsOneCarriageReturnPerLine) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\r\r\n\n", {"a\r", "", ""}},
      {"\r", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(uni::split_lines(c.text), c.lines) << c.text;
}

TEST(Utf8, CountsAndCutsByScalarValues) {
  const std::string text = "Привет🙂!";
  EXPECT_EQ(utf8::length(text), 8u);
  EXPECT_EQ(utf8::prefix(text, 7), "Привет🙂");
  EXPECT_EQ(utf8::suffix(text, 2), "🙂!");
  EXPECT_EQ(utf8::prefix(text, 100), text);
  EXPECT_EQ(utf8::suffix("", 3), "");
  // Any bytes: each invalid sequence counts once, as decode_lossy writes one U+FFFD for it.
  for (std::string bytes : {std::string(""), text, std::string("a\xFF\xFE" "b"), std::string("\xED\xA0\x80"),
                            std::string("пр\xD0"), std::string("\x80\x80x")}) {
    EXPECT_EQ(utf8::decoded_length(bytes), utf8::length(utf8::decode_lossy(bytes))) << bytes;
  }
  EXPECT_EQ(utf8::decoded_length("a\xFF\xFE" "b"), 4u);
}

TEST(Unicode, TrimAndClasses) {
  EXPECT_EQ(uni::trim("\u00A0\u2003 x y\t\n\u3000"), "x y");
  EXPECT_EQ(uni::trim(" \t "), "");
  EXPECT_TRUE(uni::is_alphabetic(U'ж'));
  EXPECT_TRUE(uni::is_numeric(U'٣'));
  EXPECT_TRUE(uni::is_numeric(U'½'));
  EXPECT_FALSE(uni::is_alphanumeric(U'-'));
  EXPECT_EQ(uni::to_lower("ПРИВЕТ İ ΣΑΣ"), "привет i̇ σας");
}

// Russian and ASCII text is lowered without ICU; every character, alone and between others, and
// broken sequences must come out as ICU's root-locale lowering gives them.
TEST(Unicode, LoweringMatchesIcuForEveryCharacterAndBrokenBytes) {
  auto icu_lower = [](std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  std::vector<std::string> texts = {"", "Ёлка И ЁЖ — «Щука», №5…", "A\xD0", "\xD0\x41Б", "\xC2", "Я\xE2\x80", "Ѡ Ѣ",
                                    "\xD1\xA0z", "\xFF\xFE", std::string("Ж\0Ж", 5)};
  for (char32_t c = 0; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    utf8::append(one, c);
    texts.push_back(one);
    texts.push_back("Ж" + one + "z");
  }
  for (const auto& text : texts) EXPECT_EQ(uni::to_lower(text), icu_lower(text)) << text;
}

TEST(Unicode, QuotedLiteralShowsEveryInvisibleCharacter) {
  struct Case {
    std::string_view input;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"Вела", "\"Вела\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\n\r\ty", "\"x\\n\\r\\ty\""},
      {std::string_view("a\0b", 3), "\"a\\u{0}b\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},              // C1 control
      {"ab\xe2\x80\xae" "cd", "\"ab\\u{202e}cd\""},  // right-to-left override
      {"a\xe2\x80\x8b" "b", "\"a\\u{200b}b\""},      // zero-width space
      {"\xe2\x80\xa8", "\"\\u{2028}\""},          // line separator
      {"\xff", "\"\xef\xbf\xbd\""},                // not UTF-8: U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(uni::quoted_literal(c.input), c.quoted) << c.input;
}

TEST(Base64, EncodesAndDecodesLeniently) {
  EXPECT_EQ(b64_encode(""), "");
  EXPECT_EQ(b64_encode("ab"), "YWI=");
  EXPECT_EQ(b64_encode("abc"), "YWJj");
  for (const char* form : {"aGVsbG8=", "aGVsbG8", "aGV s\nbG8 =", "\taGVsbG8=\r\n"}) {
    auto decoded = b64_decode(form);
    ASSERT_TRUE(decoded) << form;
    EXPECT_EQ(*decoded, "hello") << form;
  }
  auto bad = b64_decode("aGVs!bG8=");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "некорректные данные base64");
}

TEST(Crypto, ShaAndRandomHex) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto a = random_hex_128();
  auto b = random_hex_128();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// Zero-key SipHash-1-3 against CPython 3.11's hash() of the same bytes under PYTHONHASHSEED=0,
// an independent implementation of it; lengths around the 8-byte words, and Cyrillic bytes.
TEST(Crypto, SipHash13MatchesAnIndependentImplementation) {
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {"12345678", 0x3489982430560a87ULL},
      {"hello world", 0xb1b1f2e707e4ac8aULL},
      {"123456789012345", 0x43699fe13351339fULL},
      {"1234567890123456", 0xd011ef4294227dbfULL},
      {"привет, мир", 0x871ef76fa97459e8ULL},
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(siphash13(bytes), want) << bytes;
    SipHash13 pieces;
    for (size_t i = 0; i < bytes.size(); i += 3) pieces.update(bytes.substr(i, 3));
    EXPECT_EQ(pieces.finish(), want) << bytes << " fed in pieces";
  }
  EXPECT_NE(siphash13("abc", 1, 0), siphash13("abc"));
}

// Without randomness, and under a clock that stands still, event ids still never repeat.
TEST(Crypto, EventIdsStayDistinctWhenTheRandomSourceFails) {
  const ManualClock still(TimePoint{});
  const RandomHexSource broken = [] { return Result<std::string>(fail("системный CSPRNG недоступен: EIO")); };
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = unique_event_hex(still, broken);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id.substr(0, 12));  // the part journal ids keep
  }
  EXPECT_EQ(seen.size(), 1000u);
  const RandomHexSource fixed = [] { return Result<std::string>(std::string(32, 'a')); };
  EXPECT_EQ(unique_event_hex(still, fixed), std::string(32, 'a')) << "the random digits come first";
}

TEST(TimeFormat, WritesTheThreeFormsAndParsesRfc3339) {
  auto t = parse_rfc3339("2025-03-09T07:05:41Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(utc_stamp(*t), "2025-03-09T07:05:41Z");
  EXPECT_EQ(file_stamp(*t), "20250309T070541Z");
  EXPECT_EQ(rfc3339_utc(*t), "2025-03-09T07:05:41+00:00");
  auto shifted = parse_rfc3339("2025-03-09T10:05:41.5+03:00");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(utc_stamp(*shifted), "2025-03-09T07:05:41Z");
  EXPECT_FALSE(parse_rfc3339("2025-03-09 07:05"));
  EXPECT_FALSE(parse_rfc3339("2025-13-09T07:05:41Z"));
  // Beyond what the clock can hold (years after 2261, before 1678): no time, not a wrapped one.
  EXPECT_FALSE(parse_rfc3339("2999-01-01T00:00:00Z"));
  EXPECT_FALSE(parse_rfc3339("1500-01-01T00:00:00Z"));
  EXPECT_TRUE(parse_rfc3339("2261-12-31T00:00:00Z"));
}

TEST(TimeFormat, Rfc3339RefusesDatesAndOffsetsTheCalendarLacks) {
  struct Case {
    const char* text;
    const char* utc;  // empty: refused
  };
  const Case cases[] = {
      {"2028-02-29T09:00:00Z", "2028-02-29T09:00:00Z"},
      {"2000-02-29T09:00:00Z", "2000-02-29T09:00:00Z"},
      {"2027-02-28T09:00:00Z", "2027-02-28T09:00:00Z"},
      {"2027-04-30T09:00:00Z", "2027-04-30T09:00:00Z"},
      {"2027-12-31T23:59:59+23:59", "2027-12-31T00:00:59Z"},
      {"2027-02-29T09:00:00Z", ""},
      {"1900-02-29T09:00:00Z", ""},
      {"2027-02-30T09:00:00Z", ""},
      {"2027-04-31T09:00:00Z", ""},
      {"2027-06-31T09:00:00Z", ""},
      {"2027-05-01T10:00:00+24:00", ""},
      {"2027-05-01T10:00:00-03:60", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_rfc3339(c.text);
    EXPECT_EQ(t ? utc_stamp(*t) : "", c.utc);
  }
}

TEST(TimeFormat, LocalFormUsesTheLocalZone) {
  auto t = parse_rfc3339("2025-03-09T22:05:41.9Z");
  ASSERT_TRUE(t);
  {
    testing::ScopedEnv zone("TZ", "UTC-3");  // POSIX sign: three hours east of UTC
    tzset();
    EXPECT_EQ(format_local(*t, "%Y-%m-%dT%H:%M:%S"), "2025-03-10T01:05:41");
    EXPECT_EQ(format_utc(*t, "%Y-%m-%dT%H:%M:%S"), "2025-03-09T22:05:41");
  }
  tzset();
}

TEST(TimeFormat, ExactFormKeepsEveryFractionDigitAndNoMore) {
  using namespace std::chrono;
  const TimePoint base = *parse_rfc3339("2025-03-09T07:05:41Z");
  struct Case {
    nanoseconds offset;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-09T07:05:41+00:00"},
      {120ms, "2025-03-09T07:05:41.120+00:00"},
      {1ms, "2025-03-09T07:05:41.001+00:00"},
      {123456us, "2025-03-09T07:05:41.123456+00:00"},
      {1ns, "2025-03-09T07:05:41.000000001+00:00"},
      {-1ms, "2025-03-09T07:05:40.999+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TimePoint t = base + duration_cast<TimePoint::duration>(c.offset);
    EXPECT_EQ(rfc3339_utc_exact(t), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), t);
  }
}

}  // namespace
}  // namespace tolva
