// Focused snippets. Texts are decoded to characters once and folded character by character (the
// first character of each lower-case mapping), so positions in the folded text are positions in
// the original.
#include "vemora/recall/snippet.h"

#include <algorithm>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"

namespace tolva::vemora::recall {

namespace {

// ASCII is folded directly without building a string. Other characters go through the full
// lower-case mapping, of which one character is kept, and a character with an empty mapping stays
// as it is.
char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  std::string lower = uni::to_lower(utf8::encode(c));
  size_t pos = 0;
  return lower.empty() ? c : utf8::next(lower, pos);
}

std::u32string folded(std::string_view text) {
  std::u32string out = lex::decode(text);
  for (auto& c : out) c = fold(c);
  return out;
}

struct Occurrence {
  size_t pos;
  size_t term;
  bool operator<(const Occurrence& o) const { return pos != o.pos ? pos < o.pos : term < o.term; }
};

bool all_ascii_digits(const std::u32string& s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return lex::is_ascii_digit(c); });
}

// Strict mode wants no letter or digit before a term, and none after it when the term is all
// digits or has at most three characters. So "cat" does not match "cats", but "plan" does match
// "plans". Terms with a CJK character skip both tests. The result is grouped by term, so the
// caller has to sort it by position.
std::vector<Occurrence> occurrences(const std::u32string& text, const std::vector<std::u32string>& terms, bool strict) {
  std::vector<Occurrence> out;
  for (size_t k = 0; k < terms.size(); ++k) {
    const auto& t = terms[k];
    // An empty term would match everywhere and advance `p` by zero, so the loop below would never
    // end.
    if (t.empty() || t.size() > text.size()) continue;
    const bool ideographic = std::any_of(t.begin(), t.end(), lex::is_cjk);
    const bool needs_end = t.size() <= 3 || all_ascii_digits(t);
    size_t p = 0;
    while (p + t.size() <= text.size()) {
      if (text.compare(p, t.size(), t) != 0) {
        ++p;
        continue;
      }
      bool accept = true;
      if (strict && !ideographic) {
        accept = p == 0 || !lex::is_alnum(text[p - 1]);
        if (accept && needs_end) {
          size_t end = p + t.size();
          accept = end == text.size() || !lex::is_alnum(text[end]);
        }
      }
      if (accept) {
        out.push_back({p, k});
        p += t.size();
      } else {
        ++p;
      }
    }
  }
  return out;
}

}  // namespace

std::string focused_snippet(std::string_view text, size_t max_chars, const std::vector<std::string>& terms) {
  if (max_chars == 0) return {};
  const std::u32string chars = lex::decode(text);
  const size_t total = chars.size();
  if (total <= max_chars) return std::string(text);
  auto head = [&] { return lex::encode(std::u32string_view(chars).substr(0, max_chars)); };
  if (terms.empty()) return head();

  std::u32string low = chars;
  for (auto& c : low) c = fold(c);
  std::vector<std::u32string> folded_terms;
  folded_terms.reserve(terms.size());
  for (const auto& t : terms) folded_terms.push_back(folded(t));

  auto occ = occurrences(low, folded_terms, true);
  // Matches inside words count only when no term at all has a strict match.
  if (occ.empty()) occ = occurrences(low, folded_terms, false);
  if (occ.empty()) return head();
  std::sort(occ.begin(), occ.end());

  const size_t third = max_chars / 3;
  // At least 1, since shorter texts have already returned; the subtraction cannot wrap.
  const size_t last = total - max_chars;
  std::vector<size_t> per_term(terms.size(), 0);
  size_t distinct = 0;
  size_t lo = 0;  // first occurrence inside the window
  size_t hi = 0;  // first occurrence past the window
  size_t best_start = 0;
  size_t best_distinct = 0;
  size_t best_count = 0;
  bool have_best = false;
  bool have_prev = false;
  size_t prev = 0;
  for (const auto& o : occ) {
    // The window starts a third of its length before the occurrence, held between 0 and `last`.
    // With 100 characters and a window of 30, an occurrence at 50 gives 40, and one at 95 gives 70
    // instead of 85.
    size_t s = std::min(o.pos > third ? o.pos - third : 0, last);
    if (have_prev && s == prev) continue;
    have_prev = true;
    prev = s;
    // Proposals never decrease, so both pointers only move forward.
    while (hi < occ.size() && occ[hi].pos < s + max_chars) {
      if (per_term[occ[hi].term]++ == 0) ++distinct;
      ++hi;
    }
    while (lo < hi && occ[lo].pos < s) {
      if (--per_term[occ[lo].term] == 0) --distinct;
      ++lo;
    }
    size_t count = hi - lo;
    // Different terms outweigh repeats of one term, and the occurrence count only breaks ties. On
    // a full tie the earlier window stays.
    if (!have_best || distinct > best_distinct || (distinct == best_distinct && count > best_count)) {
      have_best = true;
      best_start = s;
      best_distinct = distinct;
      best_count = count;
    }
  }

  std::string out;
  if (best_start > 0) out += "\u2026";
  out += lex::encode(std::u32string_view(chars).substr(best_start, max_chars));
  // The marks come on top of `max_chars`, so a cut at both ends returns two characters more.
  if (best_start + max_chars < total) out += "\u2026";
  return out;
}

}  // namespace tolva::vemora::recall
