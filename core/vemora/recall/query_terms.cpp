// Question terms and the full-text lanes.
#include "vemora/recall/query_terms.h"

#include <algorithm>
#include <array>

#include "common/unicode.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/fts_search.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::recall {

namespace {

// Turns the question into word lists and searches the two full-text tables with them.
// question_terms comes first and splits and thins the words; full_text_lanes later takes the final
// terms, widens them with indexed trigrams for CJK text and with stems, and keeps the ids and
// scores of both searches. Focus terms come last, as they fall back on the stems. Lists built
// through UniqueTexts hold each text once, in the order it was first added.
constexpr std::array<std::string_view, 15> kFiller = {"вот",      "так",    "давай",    "скажи",   "говоря",
                                                      "собственно", "давайте", "скажите", "наверное", "вообще",
                                                      "просто",   "значит", "типа",     "короче",  "блин"};

// Compared whole and in lower case, so callers lower the word first. The declared size must follow
// the list: too small does not compile, too large leaves empty entries at the end.
constexpr std::array<std::string_view, 73> kFocusStop = {
    "это", "как", "что", "для", "все", "или", "его", "их", "она", "они", "мы", "вы", "он", "и", "в",
    "на", "с", "по", "за", "от", "до", "из", "у", "о", "об", "но", "да", "не", "ни", "же",
    "бы", "то", "так", "там", "тут", "когда", "где", "кто", "кого", "кому", "кем", "чем", "чей", "чья", "чьё",
    "про", "над", "под", "при", "the", "a", "an", "and", "or", "of", "to", "in", "on", "for", "with",
    "is", "are", "was", "were", "be", "последний", "последняя", "последнее", "сейчас", "сегодня", "текущий",
    "текущая", "очень"};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// 2 for CJK text, and for a two-byte ASCII text in a CJK question; 3 otherwise.
size_t min_focus_length(std::string_view candidate, bool cjk_question) {
  if (has_cjk(candidate)) return 2;
  bool ascii = std::all_of(candidate.begin(), candidate.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // "AI" thus counts as a focus term in a CJK question, but is too short in any other.
  if (cjk_question && candidate.size() == 2 && ascii) return 2;
  return 3;
}

std::vector<std::string> without(const std::vector<std::string>& terms, bool (*drop)(std::string_view)) {
  std::vector<std::string> out;
  for (const auto& t : terms) {
    if (!drop(t)) out.push_back(t);
  }
  return out;
}

bool is_cjk_noise(std::string_view t) { return lex::is_cjk_question_noise(t); }

}  // namespace

bool is_filler_word(std::string_view word) { return std::find(kFiller.begin(), kFiller.end(), word) != kFiller.end(); }

bool is_focus_stop_word(std::string_view word) {
  return std::find(kFocusStop.begin(), kFocusStop.end(), word) != kFocusStop.end();
}

QuestionTerms question_terms(std::string_view question, bool filler_stop) {
  QuestionTerms q;
  q.initial = lex::query_terms(question);
  q.cjk = has_cjk(question);
  if (q.cjk) {
    q.bigrams = lex::cjk_bigrams(question);
    q.short_ascii = lex::query_short_ascii(question);
  }
  // The filters below work on this copy, so initial keeps the unthinned list.
  q.current = q.initial;
  if (filler_stop) {
    auto kept = without(q.current, is_filler_word);
    // A filter that would remove every term is ignored: if the terms are just "короче" and "блин",
    // both stay, and the search still has words.
    if (!kept.empty()) q.current = std::move(kept);
  }
  if (q.cjk) {
    // Works on what the filler filter left, with the same guard against an empty result.
    auto kept = without(q.current, is_cjk_noise);
    if (!kept.empty()) q.current = std::move(kept);
  }
  return q;
}

bool UniqueTexts::add(std::string text) {
  if (held_.contains(text)) return false;
  // The set takes its copy before the move below; in the reverse order it would store a moved-from
  // string and miss later duplicates.
  held_.insert(text);
  items_.push_back(std::move(text));
  return true;
}

std::vector<std::string> stem_and_variants(std::string_view term) {
  UniqueTexts out;
  const std::string stem = stem_by_script(term);
  out.add(stem);
  for (auto& v : lex::loan_variants(stem)) out.add(std::move(v));
  return std::move(out).take();
}

// The term itself leads, followed by its stem and the stem's loan variants. A stem equal to the
// term is held once.
std::vector<std::string> term_group(std::string_view term) {
  UniqueTexts out;
  out.add(std::string(term));
  for (auto& v : stem_and_variants(term)) out.add(std::move(v));
  return std::move(out).take();
}

std::vector<std::string> stem_terms(const std::vector<std::string>& final_terms) {
  UniqueTexts out;
  for (const auto& t : final_terms) {
    for (auto& v : stem_and_variants(t)) out.add(std::move(v));
  }
  return std::move(out).take();
}

std::vector<std::string> trigram_expansion(Conn& conn, const std::vector<std::string>& bigrams) {
  if (bigrams.empty()) return {};
  // IF NOT EXISTS lets later recalls on the same connection reuse the temporary table. If the
  // statement fails, the expansion is empty and the search runs on the final terms alone.
  if (!conn.exec("PRAGMA temp_store=MEMORY;\n"
                 "         CREATE VIRTUAL TABLE IF NOT EXISTS temp.vemo_tri_vocab USING fts5vocab(main, node_fts, row);"))
    return {};
  // Reads the index terms in a range, rarest first and at most 16 per bigram; terms found in more
  // than 2500 rows are passed over.
  auto stmt = conn.cached(
      "SELECT term FROM temp.vemo_tri_vocab\n"
      "         WHERE term >= ?1 AND term < ?2 AND doc <= 2500\n"
      "         ORDER BY doc ASC LIMIT 16");
  if (!stmt) return {};
  UniqueTexts out;
  for (const auto& bigram : bigrams) {
    size_t pos = 0;
    if (bigram.empty()) continue;
    char32_t c1 = utf8::next(bigram, pos);
    if (pos >= bigram.size()) continue;
    char32_t c2 = utf8::next(bigram, pos);
    // Raising the second character by one gives the exclusive end of a prefix range. For "中文"
    // (U+4E2D U+6587) the end is U+4E2D U+6588, so the range covers every term that begins with
    // the bigram. This works because UTF-8 bytes sort in code point order.
    char32_t up = c2 + 1;
    // Surrogates and values above U+10FFFF cannot be encoded in UTF-8, so a bigram whose upper
    // bound would land there is skipped.
    if ((up >= 0xD800 && up <= 0xDFFF) || up > 0x10FFFF) continue;
    std::string upper;
    utf8::append(upper, c1);
    utf8::append(upper, up);
    stmt->reset();
    stmt->bind(1, bigram).bind(2, upper);
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      if (stmt->is_null(0)) continue;
      out.add(stmt->text(0));
      // Caps the expansion over all bigrams together. Eight bigrams with 16 distinct terms each
      // already reach it, and the later ones are then not read.
      if (out.size() >= 128) return std::move(out).take();
    }
  }
  return std::move(out).take();
}

std::vector<std::string> focus_terms(const QuestionTerms& q, const std::vector<std::string>& final_terms,
                                     const std::vector<std::string>& stems) {
  UniqueTexts out;
  auto excluded = [](std::string_view l) { return is_filler_word(l) || is_focus_stop_word(l); };
  for (const auto& t : final_terms) {
    std::string l = uni::to_lower(t);
    if (excluded(l)) continue;
    std::string candidate = l;
    if (!has_cjk(l) && char_count(l) >= 4) {
      std::string stem = stem_by_script(l);
      // The stem replaces the word only if it keeps three characters and is not itself a stop or
      // filler word; otherwise the whole word stays the candidate.
      if (char_count(stem) >= 3 && !excluded(stem)) candidate = std::move(stem);
    }
    if (char_count(candidate) >= min_focus_length(candidate, q.cjk)) out.add(std::move(candidate));
  }
  for (const auto* list : {&q.bigrams, &q.short_ascii}) {
    for (const auto& t : *list) {
      // Bigrams and short ASCII words are taken without stemming, but pass the same length and
      // stop-word tests.
      std::string l = uni::to_lower(t);
      if (char_count(l) >= min_focus_length(l, q.cjk) && !excluded(l)) out.add(std::move(l));
    }
  }
  // When the tests above reject everything, as for a question made of stop words, the terms and
  // stems are taken again with the length test alone.
  if (out.size() == 0) {
    for (const auto* list : {&final_terms, &stems}) {
      for (const auto& t : *list) {
        std::string l = uni::to_lower(t);
        if (char_count(l) >= (has_cjk(l) ? 2u : 3u)) out.add(std::move(l));
      }
    }
  }
  return std::move(out).take();
}

FullTextLanes full_text_lanes(Conn& conn, const QuestionTerms& q, const std::vector<std::string>& final_terms,
                              bool historical) {
  FullTextLanes f;
  if (q.cjk && !q.bigrams.empty()) f.expansion = trigram_expansion(conn, q.bigrams);
  f.fts_terms = final_terms;
  for (const auto& t : f.expansion) {
    // Appended after the final terms and without duplicates, so the question's own words keep the
    // front of the list.
    if (!contains(f.fts_terms, t)) f.fts_terms.push_back(t);
  }
  // The ranked ids and the scores of a table come from one search; the trigram scores are read by
  // CJK questions only.
  FtsMatches trigram = fts_matches(conn, FtsTable::Trigram, f.fts_terms, true, historical);
  f.fts_ids = std::move(trigram.ids);
  if (q.cjk) f.trigram_scores = std::move(trigram.scores);
  f.stem_terms = stem_terms(final_terms);
  FtsMatches stem = fts_matches(conn, FtsTable::Stem, f.stem_terms, false, historical);
  f.stem_ids = std::move(stem.ids);
  f.stem_scores = std::move(stem.scores);
  // Must follow stem_terms above, whose list is the fallback when no better focus term is found.
  f.focus_terms = focus_terms(q, final_terms, f.stem_terms);
  return f;
}

}  // namespace tolva::vemora::recall
