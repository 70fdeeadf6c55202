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

bool has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Terms below four characters and filler words form no group, so they neither help a text to cover
// nor raise the number of groups required.
void add_plain_groups(GroupMerger& groups, const std::vector<std::string>& final_terms) {
  for (const auto& term : final_terms) {
    if (char_count(term) < 4 || is_filler_word(term)) continue;
    groups.merge(term_group(term));
  }
}

void add_cjk_groups(GroupMerger& groups, const std::vector<std::string>& final_terms,
                    const QuestionTerms& q) {
  for (const auto& term : final_terms) {
    if (has_cjk(term) || char_count(term) < 3 || is_filler_word(term)) continue;
    ConceptGroup g{term};
    if (std::string stem = lex::stem_en(term); stem != term) g.push_back(std::move(stem));
    groups.merge(g);
  }
  for (const auto& token : q.short_ascii) groups.merge({token});
  // All bigrams form one group, so a text that holds many of them still matches just one group.
  // Without bigrams each CJK term is merged as a group of its own.
  if (!q.bigrams.empty()) {
    groups.merge(q.bigrams);
  } else {
    for (const auto& term : final_terms) {
      if (has_cjk(term)) groups.merge({term});
    }
  }
}

}  // namespace

bool GroupMerger::holds(size_t index, const std::string& text) const {
  auto it = holders_.find(text);
  return it != holders_.end() && std::binary_search(it->second.begin(), it->second.end(), index);
}

void GroupMerger::add(size_t index, const std::string& text) {
  std::vector<size_t>& holders = holders_[text];
  // Inserting in order keeps the indexes ascending: holds() searches them by halves, and merge()
  // takes the front one as the earliest group.
  holders.insert(std::upper_bound(holders.begin(), holders.end(), index), index);
  groups_[index].push_back(text);
}

// With groups {a, b} and {c}, merging {c, a, d} picks the first group, the lowest index that
// shares a text, and makes it {a, b, c, d}. The group {c} stays as it is, so c then has two
// holders. An empty group changes nothing.
void GroupMerger::merge(const ConceptGroup& group) {
  size_t first = groups_.size();
  for (const auto& t : group) {
    if (auto it = holders_.find(t); it != holders_.end()) first = std::min(first, it->second.front());
  }
  if (first == groups_.size()) {
    if (group.empty()) return;
    groups_.emplace_back();
  }
  for (const auto& t : group) {
    if (!holds(first, t)) add(first, t);
  }
}

// One matching name is enough, whatever `required` says. Otherwise groups are counted, each at
// most once however many of its forms occur.
bool QueryCoverage::covers(std::string_view lowered) const {
  if (groups.empty()) return true;
  for (const auto& name : names) {
    // A name longer than the text cannot occur in it (its whole-word rule reads all of the name).
    if (name.size() > lowered.size()) continue;
    // Short names and names with digits must match as whole words, since they easily occur as the
    // beginning of something else.
    bool whole = char_count(name) <= 4 || has_digit(name);
    if (matches_at_word_boundary(lowered, name, whole)) return true;
  }
  size_t matched = 0;
  for (const auto& group : groups) {
    bool hit = std::any_of(group.begin(), group.end(), [&](const std::string& t) {
      // Digits must match as a whole word too, so that "20" is not found in "2024".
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
  GroupMerger groups;
  if (question.cjk) {
    add_cjk_groups(groups, final_terms, question);
  } else {
    add_plain_groups(groups, final_terms);
  }
  out.groups = std::move(groups).take();
  out.required = out.groups.size() >= 4 ? 2 : 1;
  // Reads the question as it was written, because the final terms no longer show which words were
  // capitalised.
  for (const auto& token : lex::caps_tokens(question_text)) {
    std::string lowered = uni::to_lower(token);
    if (char_count(lowered) > 2 && !is_filler_word(lowered)) out.names.push_back(std::move(lowered));
  }
  return out;
}

}  // namespace tolva::vemora::recall
