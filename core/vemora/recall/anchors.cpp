// Comparison questions and their two anchors. Sides are found by fixed separators tried in a
// fixed order; a plain " и " / " and " only separates two sides of a question that compares, or
// of one whose two parts name different calendar words («в марте и в апреле»).
#include "vemora/recall/anchors.h"

#include <algorithm>
#include <array>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/fts_search.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// Turns a question about two things into two lists of search stems and looks each list up on its
// own, so that one side cannot crowd out the other. split_two_anchor_stems first looks for two
// task codes, then lets find_sides cut the question, and side_stems turns each half into terms.
// Stems found on both sides are dropped, since they tell nothing apart. two_anchor_lane runs the
// searches and joins the ids. Matching is done on lower-cased text, so the word tables here must
// be lower-case too.
constexpr std::array<std::string_view, 18> kComparisonWords = {
    "сравни", "разниц", "отлич",   "раньше", "первым", "позже",  "сначала", "compare", "difference",
    "versus", "до и после", "раньше и сейчас", "first", "earlier", "before", "after", "order", "which"};

// Tested as prefixes of a side's terms, so that the words that merely ask for a comparison do not
// become search stems.
constexpr std::array<std::string_view, 21> kExcludedPrefixes = {
    "сравни", "сравн", "разниц", "отлич", "раньш",   "перв",       "позж",   "сначал", "какой", "какое", "compare",
    "difference", "versus", "first", "earli", "befor", "after", "order", "which", "событ", "event"};

// Cut before the ending, so that "апрел" matches both «апреле» and «апреля».
constexpr std::array<std::string_view, 22> kMonthPrefixes = {
    "январ", "феврал", "март",    "апрел",   "июн",   "июл",    "август", "сентябр", "октябр", "ноябр",  "декабр",
    "januar", "februar", "march", "april", "june", "july", "august", "septemb", "octob", "novemb", "decemb"};

constexpr std::u32string_view kSideTrim = U" !\"',.:;?";

template <size_t N>
bool starts_with_any(std::string_view term, const std::array<std::string_view, N>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return term.starts_with(p); });
}

// Looks for the words anywhere in the question, even inside longer ones, so "отлич" also finds
// «отличается».
bool is_comparison(std::string_view lowered) {
  return std::any_of(kComparisonWords.begin(), kComparisonWords.end(),
                     [&](std::string_view w) { return lowered.contains(w); });
}

bool is_calendar_word(std::string_view term) {
  // Accepts the years 2000 to 2099 as four bytes: "2024" passes, "1999" does not.
  if (term.size() == 4 && term.starts_with("20") && lex::is_ascii_digit(static_cast<unsigned char>(term[2])) &&
      lex::is_ascii_digit(static_cast<unsigned char>(term[3]))) {
    return true;
  }
  return starts_with_any(term, kMonthPrefixes);
}

std::vector<std::string> calendar_words(std::string_view part) {
  std::vector<std::string> out;
  for (auto& t : lex::query_terms(part)) {
    if (is_calendar_word(t)) out.push_back(std::move(t));
  }
  return out;
}

// Runs of ASCII letters, digits and "-", or alphanumeric characters from U+00AA up.
std::vector<std::string> code_tokens(std::string_view lowered) {
  return char_runs(lowered, [](char32_t c) {
    return lex::is_ascii_letter(c) || lex::is_ascii_digit(c) || c == '-' || (c >= 0xAA && uni::is_alphanumeric(c));
  });
}

using Sides = std::pair<std::string_view, std::string_view>;

// Cuts at the first separator only: "a vs b vs c" gives "a" and "b vs c".
std::optional<Sides> split_at(std::string_view text, std::string_view sep) {
  auto at = text.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return Sides{text.substr(0, at), text.substr(at + sep.size())};
}

std::optional<Sides> find_sides(std::string_view lowered) {
  for (auto [lead, sep] : {std::pair<std::string_view, std::string_view>{"между ", " и "}, {"between ", " and "}}) {
    if (auto at = lowered.find(lead); at != std::string_view::npos) {
      // Once a lead is found its result is final, even when the separator is absent after it and
      // no sides come back. The text before the lead belongs to neither side.
      return split_at(lowered.substr(at + lead.size()), sep);
    }
  }
  for (std::string_view sep : {" vs ", " против "}) {
    if (auto s = split_at(lowered, sep)) return s;
  }
  bool comparison = is_comparison(lowered);
  std::optional<Sides> split = split_at(lowered, " и ");
  if (!split) split = split_at(lowered, " and ");
  // "or" and "или" are tried only for a comparing question, while a split at "and" may still pass
  // the calendar test below.
  if (!split && comparison) split = split_at(lowered, " or ");
  if (!split && comparison) split = split_at(lowered, " или ");
  if (!split || comparison) return split;
  auto a = calendar_words(split->first);
  auto b = calendar_words(split->second);
  // Without a comparing word, both halves must hold calendar words and the two lists must differ;
  // the same words in the same order give no split.
  if (a.empty() || b.empty() || a == b) return std::nullopt;
  return split;
}

std::vector<std::string> side_stems(std::string_view side) {
  std::vector<std::string> out;
  auto add = [&](const std::string& s) {
    if (char_count(s) >= 3 && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  for (const auto& t : lex::query_terms(trim_chars(side, kSideTrim))) {
    // A term needs four characters, but its variants pass add() with three, as a stem may be
    // shorter than its word.
    if (char_count(t) < 4 || is_filler_word(t) || starts_with_any(t, kExcludedPrefixes)) continue;
    // The term goes in ahead of its variants; order matters because the lane searches only the
    // first four entries of each list.
    add(t);
    for (const auto& v : lex::loan_variants(stem_by_script(t))) add(v);
  }
  return out;
}

}  // namespace

std::optional<TwoAnchors> split_two_anchor_stems(std::string_view question) {
  std::string lowered = uni::to_lower(question);
  std::vector<std::string> codes;
  for (auto& tok : code_tokens(lowered)) {
    if (is_task_code_lower(tok) && std::find(codes.begin(), codes.end(), tok) == codes.end()) codes.push_back(tok);
  }
  // Exactly two distinct codes settle the question without separators; a repeated code counts
  // once, and one code or three fall through to find_sides.
  if (codes.size() == 2) return TwoAnchors{{codes[0]}, {codes[1]}};

  auto sides = find_sides(lowered);
  if (!sides) return std::nullopt;
  TwoAnchors anchors{side_stems(sides->first), side_stems(sides->second)};
  // Collected before either list is changed, as dropping from one side first would hide the match
  // from the other. In "compare redis cache and kafka cache" the term "cache" leaves both sides.
  std::vector<std::string> shared;
  for (const auto& s : anchors.a) {
    if (std::find(anchors.b.begin(), anchors.b.end(), s) != anchors.b.end()) shared.push_back(s);
  }
  auto drop_shared = [&](std::vector<std::string>& list) {
    std::erase_if(list, [&](const std::string& s) { return std::find(shared.begin(), shared.end(), s) != shared.end(); });
  };
  drop_shared(anchors.a);
  drop_shared(anchors.b);
  // A side with nothing of its own left cancels the whole split.
  if (anchors.a.empty() || anchors.b.empty()) return std::nullopt;
  return anchors;
}

AnchorLane two_anchor_lane(Conn& conn, std::string_view question, size_t k, bool enabled, bool historical) {
  AnchorLane lane;
  // k only switches the lane on; it does not limit how many ids come back, which is at most 16.
  if (!enabled || k < 3) return lane;
  lane.anchors = split_two_anchor_stems(question);
  if (!lane.anchors) return lane;
  for (const auto* anchor : {&lane.anchors->a, &lane.anchors->b}) {
    // The anchor is not empty here, but it may hold fewer than four stems, hence the min.
    std::vector<std::string> first(anchor->begin(), anchor->begin() + std::min<size_t>(4, anchor->size()));
    auto plain = fts_ids(conn, FtsTable::Trigram, first, true, historical);
    auto stem = fts_ids(conn, FtsTable::Stem, first, false, historical);
    size_t added = 0;
    // Hits from the stem table fill the anchor's places first, and trigram hits take what is left
    // of the eight.
    for (const auto* list : {&stem, &plain}) {
      for (int64_t id : *list) {
        // Leaves only the inner loop; added stays at 8, so the second list stops at its first id.
        if (added == 8) break;
        // Ids already in the lane do not use up a place, so the second anchor can still add eight
        // of its own after overlapping with the first.
        if (std::find(lane.ids.begin(), lane.ids.end(), id) != lane.ids.end()) continue;
        lane.ids.push_back(id);
        ++added;
      }
    }
  }
  return lane;
}

}  // namespace tolva::vemora::recall
