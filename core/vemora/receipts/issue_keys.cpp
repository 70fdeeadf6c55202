// Candidate keys come from one pattern; the boundary, prefix and hexadecimal tests are a hand
// scanner over the characters around each candidate.
#include "vemora/receipts/issue_keys.h"

#include <algorithm>

#include "common/crypto.h"
#include "common/regex.h"
#include "common/unicode.h"
#include "vemora/lexicon/chars.h"

namespace tolva::vemora::receipts {

namespace {

// Finds issue keys by letting a pattern propose candidates of letters, hyphen and digits, then
// testing what stands around each one. issue_keys walks the matches in text order and passes each
// byte range to accept, which returns the key to keep or nothing. is_issue_key runs the same walk
// with a limit of one, so both answer by the same rules. The prefixes listed here are refused
// whatever number follows.
constexpr std::string_view kAcronyms[] = {
    "UTF",   "ISO",  "IEC",   "IEEE",  "ANSI", "ASCII", "CP",    "WINDOWS", "LATIN", "KOI",   "SHA",   "AES",
    "RSA",   "ECDSA", "ED",   "HMAC",  "PBKDF", "ARGON", "CHACHA", "POLY",  "TLS",   "SSL",   "HTTP",  "HTTPS",
    "IPV",   "TCP",  "UDP",   "ICMP",  "BGP",  "ASN",   "GMT",   "UTC",     "EST",   "PST",   "CST",   "MST",
    "CET",   "CEST", "MSK",   "NSK",   "BASE", "CRC",   "MD",    "PKCS",    "X509",  "FIPS",  "NIST",  "POSIX",
    "SIMD",  "AVX",  "SSE",   "ARM",   "X86",  "GCC",   "LLVM",  "GLIBC",   "JDK",   "PEP",
};
// Adjacent literals join when a comma is forgotten, which would silently merge two entries; the
// count catches that and must change with the list.
static_assert(std::size(kAcronyms) == 58);

bool is_stop_acronym(std::string_view prefix) {
  const std::string upper = uni::ascii_upper(prefix);
  return std::find(std::begin(kAcronyms), std::end(kAcronyms), upper) != std::end(kAcronyms);
}

// The character that ends just before byte `pos` (which is a character boundary).
char32_t char_before(std::string_view text, size_t pos) {
  size_t at = lex::char_start_before(text, pos);
  return utf8::next(text, at);
}

std::optional<char32_t> char_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  return utf8::next(text, pos);
}

// The accepted key for a candidate match, or nothing when a test rejects it.
std::optional<std::string> accept(std::string_view text, size_t begin, size_t end) {
  std::string_view m = text.substr(begin, end - begin);
  size_t hyphen = m.find('-');
  std::string_view prefix = m.substr(0, hyphen);
  std::string_view number = m.substr(hyphen + 1);

  if (begin > 0) {
    char32_t before = char_before(text, begin);
    // The pattern takes at most ten letters, so in "ABCDEFGHIJKLM-1" it matches from "D" on; the
    // "C" before it gets that fragment refused.
    if (lex::is_alnum(before) || before == '-' || before == '_') return std::nullopt;
  }
  bool ascii_prefix = std::all_of(prefix.begin(), prefix.end(), lex::is_ascii_letter);
  if (ascii_prefix) {
    // A lone ASCII letter needs at least three digits: "A-12" is refused, "A-123" passes. Cyrillic
    // prefixes skip both tests in this block.
    if (prefix.size() == 1 && (number.size() < 3 || number.size() > 7)) return std::nullopt;
    if (prefix.size() >= 2 && is_stop_acronym(prefix)) return std::nullopt;
  }

  auto after = char_at(text, end);
  if (!after) return std::string(m);
  // This also refuses numbers that are too long: in "PROJ-12345678" the match ends after the 7 and
  // the next digit rejects it.
  if (lex::is_word_char(*after)) return std::nullopt;
  if (*after == '.') {
    // "PROJ-1.5" is refused, while the full stop in "see PROJ-15." merely ends the sentence.
    if (end + 1 < text.size() && lex::is_ascii_digit(text[end + 1])) return std::nullopt;
    return std::string(m);
  }
  if (*after == '-') {
    std::string_view tail = text.substr(end + 1);
    if (prefix == "CVE") {
      // The pattern stops at "CVE-2024", so the second number is collected here. Counting up to
      // eight tells seven digits, which are allowed, from more.
      size_t digits = 0;
      while (digits < tail.size() && digits < 8 && lex::is_ascii_digit(tail[digits])) ++digits;
      if (digits >= 1 && digits <= 7) {
        auto next = char_at(tail, digits);
        if (!next || !lex::is_word_char(*next)) return std::string(m) + "-" + std::string(tail.substr(0, digits));
      }
    }
    size_t hex = 0;
    while (hex < tail.size() && is_hex_digit(tail[hex])) ++hex;
    bool letter_follows = hex < tail.size() && lex::is_ascii_letter(tail[hex]);
    // Four or more hexadecimal digits refuse the match unless a letter follows the run.
    // "AB-12-3f9c" is refused; "AB-12-feedback" passes, because "k" follows "feedbac".
    if (hex > 3 && !letter_follows) return std::nullopt;
    return std::string(m);
  }
  return std::string(m);
}

}  // namespace

std::vector<std::string> issue_keys(std::string_view text, size_t limit) {
  static const Regex candidate = Regex::constant("(?:[A-Z]{1,10}|[А-ЯЁ]{1,10})-[0-9]{1,7}");
  std::vector<std::string> keys;
  // Needed up front, since the callback adds a key before it compares the count with the limit.
  if (limit == 0) return keys;
  candidate.for_each(text, [&](const RegexMatch& m) {
    if (auto key = accept(text, m.begin(0), m.end(0))) {
      if (std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(std::move(*key));
    }
    return keys.size() < limit;
  });
  return keys;
}

bool is_issue_key(std::string_view text) {
  auto keys = issue_keys(text, 1);
  // "PROJ-7 fixed" yields the key "PROJ-7", which differs from the whole text, so the answer is
  // false.
  return keys.size() == 1 && keys[0] == text;
}

}  // namespace tolva::vemora::receipts
