// Query coverage of one ranked recall: the question's concept groups (a word with its stems and
// loan variants, groups sharing a form merged), its capitalised names and the number of groups a
// candidate text must match. Fused ranking can lift a candidate on one strong lane; the selection
// stages use this test to keep texts that say little about the question out of the free slots.
// Built once per recall and read-only afterwards; pure values, safe to read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vemora/recall/query_terms.h"

namespace tolva::vemora::recall {

using ConceptGroup = std::vector<std::string>;

// Concept groups built one merge at a time: the first group sharing a text (byte-wise) with a new
// group absorbs the new group's missing texts in order; with none shared the new group (its
// repeats dropped) is appended. Each text knows the groups that hold it, so a question of
// thousands of terms merges in linear time.
class GroupMerger {
 public:
  void merge(const ConceptGroup& group);
  std::vector<ConceptGroup> take() && { return std::move(groups_); }

 private:
  bool holds(size_t index, const std::string& text) const;
  void add(size_t index, const std::string& text);

  std::vector<ConceptGroup> groups_;
  std::unordered_map<std::string, std::vector<size_t>> holders_;  // ascending group indexes
};

struct QueryCoverage {
  std::vector<ConceptGroup> groups;  // empty with VEMO_COVERAGE off: every text covers
  size_t required = 1;               // 1 below four groups, else 2
  std::vector<std::string> names;    // lower-cased capitalised tokens of the question

  // `lowered` is the candidate text after full Unicode lower-casing.
  bool covers(std::string_view lowered) const;
};

// `enabled` is VEMO_COVERAGE (a default-on switch).
QueryCoverage build_coverage(const std::vector<std::string>& final_terms, const QuestionTerms& question,
                             std::string_view question_text, bool enabled);

}  // namespace tolva::vemora::recall
