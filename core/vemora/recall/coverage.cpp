// Query coverage groups and the coverage test.
#include "vemora/recall/coverage.h"

#include <algorithm>

#include "common/unicode.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

bool holds(const ConceptGroup& group, std::string_view text) {
  return std::find(group.begin(), group.end(), text) != group.end();
}

bool has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void add_plain_groups(std::vector<ConceptGroup>& groups, const std::vector<std::string>& final_terms) {
  for (const auto& term : final_terms) {
    if (char_count(term) < 4 || is_filler_word(term)) continue;
    merge_group(groups, term_group(term));
  }
}

void add_cjk_groups(std::vector<ConceptGroup>& groups, const std::vector<std::string>& final_terms,
                    const QuestionTerms& q) {
  for (const auto& term : final_terms) {
    if (has_cjk(term) || char_count(term) < 3 || is_filler_word(term)) continue;
    ConceptGroup g{term};
    if (std::string stem = lex::stem_en(term); stem != term) g.push_back(std::move(stem));
    merge_group(groups, g);
  }
  for (const auto& token : q.short_ascii) merge_group(groups, {token});
  if (!q.bigrams.empty()) {
    merge_group(groups, q.bigrams);
  } else {
    for (const auto& term : final_terms) {
      if (has_cjk(term)) merge_group(groups, {term});
    }
  }
}

}  // namespace

void merge_group(std::vector<ConceptGroup>& groups, const ConceptGroup& group) {
  for (auto& existing : groups) {
    bool shares = std::any_of(group.begin(), group.end(), [&](const std::string& t) { return holds(existing, t); });
    if (!shares) continue;
    for (const auto& t : group) {
      if (!holds(existing, t)) existing.push_back(t);
    }
    return;
  }
  ConceptGroup fresh;
  for (const auto& t : group) {
    if (!holds(fresh, t)) fresh.push_back(t);
  }
  if (!fresh.empty()) groups.push_back(std::move(fresh));
}

bool QueryCoverage::covers(std::string_view lowered) const {
  if (groups.empty()) return true;
  for (const auto& name : names) {
    bool whole = char_count(name) <= 4 || has_digit(name);
    if (matches_at_word_boundary(lowered, name, whole)) return true;
  }
  size_t matched = 0;
  for (const auto& group : groups) {
    bool hit = std::any_of(group.begin(), group.end(), [&](const std::string& t) {
      return matches_at_word_boundary(lowered, t, only_digits(t));
    });
    if (hit && ++matched >= required) return true;
  }
  return false;
}

QueryCoverage build_coverage(const std::vector<std::string>& final_terms, const QuestionTerms& question,
                             std::string_view question_text, bool enabled) {
  QueryCoverage out;
  if (!enabled) return out;
  if (question.cjk) {
    add_cjk_groups(out.groups, final_terms, question);
  } else {
    add_plain_groups(out.groups, final_terms);
  }
  out.required = out.groups.size() >= 4 ? 2 : 1;
  for (const auto& token : lex::caps_tokens(question_text)) {
    std::string lowered = uni::to_lower(token);
    if (char_count(lowered) > 2 && !is_filler_word(lowered)) out.names.push_back(std::move(lowered));
  }
  return out;
}

}  // namespace tolva::vemora::recall
