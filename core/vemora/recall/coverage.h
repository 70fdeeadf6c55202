// Query coverage of one ranked recall: the question's concept groups (a word with its stems and
// loan variants, groups sharing a form merged), its capitalised names and the number of groups a
// candidate text must match. Fused ranking can lift a candidate on one strong lane; the selection
// stages use this test to keep texts that say little about the question out of the free slots.
// Built once per recall and read-only afterwards; pure values, safe to read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vemora/recall/query_terms.h"

namespace tolva::vemora::recall {

using ConceptGroup = std::vector<std::string>;

// Merges a new group into the list: the first group sharing a text (byte-wise) absorbs the new
// group's missing texts in order; with none shared the group is appended.
void merge_group(std::vector<ConceptGroup>& groups, const ConceptGroup& group);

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
