// The base score of every pool candidate: full-text score, coverage of the question's terms, file
// names that match the question's names (with their transliterations and loan variants), dates,
// the speaker's peer, node roles and pasted-content ageing, with erased nodes pushed out of reach
// and repeated texts damped. The same pass finds the name hits: file candidates whose file name
// matches a distinctive name of the question. One recall call's values; caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vemora/recall/pool.h"
#include "vemora/recall/query_terms.h"

namespace tolva::vemora::recall {

struct NameTerm {
  std::string text;
  bool distinctive = false;
};

struct BaseScoreInputs {
  const std::vector<std::string>* final_terms = nullptr;
  const QuestionTerms* question = nullptr;  // bigrams and short ASCII tokens (CJK questions)
  const std::unordered_map<int64_t, double>* stem_scores = nullptr;
  const std::unordered_map<int64_t, double>* plain_scores = nullptr;  // CJK questions only
  const CorpusStats* stats = nullptr;  // of the same pool and final terms: its term hits give the coverage
  std::optional<std::string> peer;
  double name_idf_max_df = 0.15;  // VEMO_NAME_IDF_MAX_DF
};

struct NameMatch {
  std::vector<NameTerm> terms;
  IdSet name_hits;
  bool name_hit = false;
  std::unordered_map<std::string, unsigned> thash_counts;
};

// A file candidate: source kind "file" with no author role.
bool is_file_candidate(const N& n);
// The last segment of the series, lower-cased, without a final ".md".
std::string file_name_of(const N& n);
// The highest level of the terms present in the file name: 0 none, 1 common, 2 distinctive. A
// term of up to three characters is present as a whole run of letters and digits only, a longer
// one anywhere.
int name_level(const std::vector<NameTerm>& terms, std::string_view file_name);

// The question's name terms. File names and the database are consulted only when the pool holds
// file candidates.
std::vector<NameTerm> name_terms(Conn& conn, const std::vector<std::string>& final_terms,
                                 const std::vector<std::string>& file_names, int64_t newest_id, double max_df);

// Sets the `score` of every pool candidate. With `debug` the six best are listed on standard error.
NameMatch base_scores(Conn& conn, Candidates& pool, const BaseScoreInputs& in, RecallCache& cache, bool debug);

}  // namespace tolva::vemora::recall
