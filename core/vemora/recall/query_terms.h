// The question's search terms and the full-text lanes: filler and CJK-noise filtering, the trigram
// expansion of CJK bigrams through the index vocabulary, stem terms with loan-word variants, the
// searches of both full-text tables and the focus terms that later pick each hit's snippet window.
// One recall call's values; caller's connection and thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vemora/db/conn.h"

namespace tolva::vemora::recall {

// The 15 filler words («вот», «давай», «короче» …), compared exactly.
bool is_filler_word(std::string_view word);
// The stop words of the focus terms, compared exactly with a lower-cased text.
bool is_focus_stop_word(std::string_view word);

struct QuestionTerms {
  std::vector<std::string> initial;      // query_terms of the question
  std::vector<std::string> current;      // after the filler and CJK-noise filters
  bool cjk = false;                      // the question holds a CJK character
  std::vector<std::string> bigrams;      // CJK questions only
  std::vector<std::string> short_ascii;  // CJK questions only
};

QuestionTerms question_terms(std::string_view question, bool filler_stop);

// Texts in the order they were first added, each once. Finding an earlier copy is a hash look-up,
// so the terms of a question as long as a pasted page cost the same per term as a short one's.
class UniqueTexts {
 public:
  // Adds the text unless it is held already; whether it was added.
  bool add(std::string text);
  size_t size() const { return items_.size(); }
  std::vector<std::string> take() && { return std::move(items_); }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> held_;
};

// The term's stem (Russian stemmer for Cyrillic text, else English) followed by the stem's other
// loan-word variants.
std::vector<std::string> stem_and_variants(std::string_view term);
// The term, then stem_and_variants, without repeats.
std::vector<std::string> term_group(std::string_view term);
// stem_and_variants of every final term, in order, without repeats.
std::vector<std::string> stem_terms(const std::vector<std::string>& final_terms);

// For each bigram the up to 16 rarest trigrams of node_fts (in at most 2500 documents) that begin
// with it; at most 128 in all. Empty when the vocabulary table cannot be used.
std::vector<std::string> trigram_expansion(Conn& conn, const std::vector<std::string>& bigrams);

std::vector<std::string> focus_terms(const QuestionTerms& q, const std::vector<std::string>& final_terms,
                                     const std::vector<std::string>& stems);

struct FullTextLanes {
  std::vector<std::string> expansion;
  std::vector<std::string> fts_terms;
  std::vector<std::string> stem_terms;
  std::vector<int64_t> fts_ids;
  std::unordered_map<int64_t, double> trigram_scores;  // CJK questions only
  std::vector<int64_t> stem_ids;
  std::unordered_map<int64_t, double> stem_scores;
  std::vector<std::string> focus_terms;
};

FullTextLanes full_text_lanes(Conn& conn, const QuestionTerms& q, const std::vector<std::string>& final_terms,
                              bool historical);

}  // namespace tolva::vemora::recall
