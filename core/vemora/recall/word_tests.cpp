// Word tests of recall.
#include "vemora/recall/word_tests.h"

#include <array>
#include <string>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/dates.h"
#include "vemora/receipts/issue_keys.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::recall {

namespace {

constexpr std::array<std::string_view, 39> kBoilerplateStems = {
    "linear", "линеар", "project", "проект", "report", "отчет", "отчёт", "otchet", "proekt", "memory",
    "памят",  "pamyat", "agent",   "агент",  "everything", "general", "common", "команд", "правил", "заметк",
    "задач",  "документ", "focus", "фокус",  "readme", "index", "first", "main", "todo", "plan",
    "план",   "note",   "task",    "file",   "файл",   "rule",  "team",  "docs", "log"};

constexpr std::array<std::string_view, 7> kParticipleEndings = {"ено", "ано", "ята", "нуто", "ыты", "ены", "аны"};
constexpr std::array<std::string_view, 8> kFileExtensions = {".md", ".txt", ".markdown", ".py",
                                                             ".rs", ".json", ".toml", ".sh"};

// Letters and digits of the task-code prefix: a-z, а-я and ё.
bool is_code_prefix_char(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 0x0430 && c <= 0x044F) || c == 0x0451; }

}  // namespace

// A form of "кто" settles the question at once. "что" also needs a word with a participle ending,
// before or after it: "что решено" passes through "ено", while "что делать" does not.
bool is_event_question(std::string_view question) {
  auto words = lex::split_words(uni::to_lower(question));
  bool has_what = false;
  bool has_participle = false;
  for (const auto& w : words) {
    if (w == "кто" || w == "кем" || w == "ком" || w == "кому" || w == "кого") return true;
    if (w == "что") has_what = true;
    size_t n = char_count(w);
    // Counted in characters, because a Cyrillic letter takes two bytes in UTF-8.
    if (n >= 4 && n <= 12) {
      for (auto e : kParticipleEndings) {
        if (w.ends_with(e)) has_participle = true;
      }
    }
  }
  return has_what && has_participle;
}

bool query_names_file(std::string_view question) {
  static constexpr std::u32string_view kTrim = U"!\"'(),:;?\u00AB\u00BB";
  for (auto raw : split_white(question)) {
    std::string_view w = trim_chars(raw, kTrim);
    std::string l = uni::to_lower(w);
    if (w.find('/') != std::string_view::npos) {
      size_t alnum = 0;
      bool ascii_letter = false;
      size_t pos = 0;
      while (pos < w.size()) {
        char32_t c = utf8::next(w, pos);
        if (lex::is_alnum(c)) ++alnum;
        if (lex::is_ascii_letter(c)) ascii_letter = true;
      }
      // A slash alone is not enough, since it also joins fractions and alternatives. "src/main"
      // passes by its ASCII letters, while "1/2" and "и/или" have no leading "~", no dot and no
      // ASCII letter.
      if (alnum >= 2 && (w.starts_with('~') || w.find('.') != std::string_view::npos || ascii_letter)) return true;
    }
    if (l.size() >= 3) {
      for (auto ext : kFileExtensions) {
        // The word must be longer than the extension, so a bare ".md" names no file.
        if (l.size() > ext.size() && l.ends_with(ext)) return true;
      }
    }
  }
  return false;
}

// The token should be lower-case already: it is raised only for the issue key test, and the scan
// below accepts no capitals. "абв-ab-12" passes the scan with runs of 3, 2 and 2.
bool is_task_code_lower(std::string_view token) {
  if (receipts::is_issue_key(uni::to_upper(token))) return true;
  // ^[a-zа-яё]{1,10}-[a-z]{2,10}-[0-9]{1,7}$, scanned by hand: the three runs hold no "-", so each
  // ends at the next one.
  std::u32string chars = lex::decode(token);
  size_t i = 0;
  // Takes as many characters as it can and checks the length afterwards, so eleven letters fail
  // instead of being split at ten. `run` and `dash` share `i`, so the calls must stay in pattern
  // order.
  auto run = [&](auto accept, size_t lo, size_t hi) {
    size_t start = i;
    while (i < chars.size() && accept(chars[i])) ++i;
    return i - start >= lo && i - start <= hi;
  };
  auto dash = [&] { return i < chars.size() && chars[i++] == U'-'; };
  return run(is_code_prefix_char, 1, 10) && dash() && run([](char32_t c) { return c >= 'a' && c <= 'z'; }, 2, 10) &&
         dash() && run(lex::is_ascii_digit, 1, 7) && i == chars.size();
}

// Stems below five characters match only whole or with one added "s": "plans" counts, "planet"
// does not. Longer stems match as prefixes with up to three more characters, so "projects" counts.
// Adding a short stem to the list is therefore much narrower than adding a long one.
bool is_boilerplate_name_token(std::string_view token) {
  std::string l = uni::to_lower(token);
  size_t len = char_count(l);
  if (len < 3) return false;
  for (auto s : kBoilerplateStems) {
    size_t slen = char_count(s);
    if (slen < 5) {
      if (l == s || (l.size() == s.size() + 1 && l.starts_with(s) && l.back() == 's')) return true;
    } else if (l.starts_with(s) && len <= slen + 3) {
      return true;
    }
  }
  return false;
}

// The left edge is tested at every occurrence, the right edge only on request. For "log" in
// "catalog log", the occurrence at 4 fails because a letter precedes it, and the one at 8
// succeeds.
bool matches_at_word_boundary(std::string_view haystack, std::string_view needle, bool end_boundary) {
  // A needle longer than the haystack cannot occur in it; answering before looking at the needle
  // keeps the test within the haystack's length when a question holds a pasted blob.
  if (needle.empty() || needle.size() > haystack.size()) return false;
  // CJK text is written without spaces between words, so a boundary test would reject real
  // matches; any occurrence counts.
  if (has_cjk(needle)) return haystack.find(needle) != std::string_view::npos;
  size_t from = 0;
  while (true) {
    size_t at = haystack.find(needle, from);
    if (at == std::string_view::npos) return false;
    bool left_ok = true;
    if (at > 0) {
      // `at` is a byte offset, so the start of the preceding character has to be found before it
      // can be decoded.
      size_t pos = lex::char_start_before(haystack, at);
      left_ok = !lex::is_alnum(utf8::next(haystack, pos));
    }
    bool right_ok = true;
    if (end_boundary && at + needle.size() < haystack.size()) {
      size_t pos = at + needle.size();
      right_ok = !lex::is_alnum(utf8::next(haystack, pos));
    }
    if (left_ok && right_ok) return true;
    // One character past the start of this occurrence.
    size_t pos = at;
    // Moving by one character and not by the needle's length keeps overlapping occurrences in
    // play, and `from` stays on a character start.
    utf8::next(haystack, pos);
    from = pos;
  }
}

bool promise_name_matches(std::string_view first, std::string_view second, std::string_view name) {
  return uni::to_lower(first).find(name) != std::string::npos || uni::to_lower(second).find(name) != std::string::npos;
}

// A directory counts at the start of the series or right after a slash: "docs/archive/x" is
// archival, "myarchive/x" is not.
bool is_archival_series(std::string_view series) {
  std::string l = uni::to_lower(series);
  for (std::string_view dir : {"history/", "archive/", "old/"}) {
    std::string nested("/");
    nested += dir;
    if (l.starts_with(dir) || l.find(nested) != std::string::npos) return true;
  }
  return false;
}

bool is_general_file_node(const N& n) {
  if (n.source_kind != "file" || n.author_role || n.kernel) return false;
  std::string_view name = n.series;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Only the part after the last slash is tested, so a directory named "identity" does not exclude
  // the files in it.
  return !uni::to_lower(name).starts_with("identity");
}

int64_t approx_age_days(int64_t earlier, int64_t later) {
  if (earlier < 1 || later < 1) return 30;
  int64_t d = lex::day_number(later) - lex::day_number(earlier);
  // A reversed pair gives 0, the same as one day, so `unconfirmed_echoes` passes over candidates
  // dated after today.
  return d < 0 ? 0 : d;
}

}  // namespace tolva::vemora::recall
