// Digest merge of one ranked recall: the digest view's conversation digests that match the
// question's words either tag a hit they are anchored on or bring their anchor node in as a new
// hit (at most two uses), and their texts are kept for the hit output. One recall call's step on
// the caller's connection and thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vemora/recall/admission.h"
#include "vemora/recall/candidate.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {

// Digest texts by the node id they stand for in the hit output.
using DigestTexts = std::unordered_map<int64_t, std::string>;

// One group per final term that passes the digest term filter (a term of at least four characters,
// or a shorter capitalised token of the question, and not a stop term); every final term when
// none passes. Each group is the term followed by its stem and loan variants.
std::vector<std::vector<std::string>> digest_term_groups(std::string_view question,
                                                         const std::vector<std::string>& final_terms,
                                                         const TopicService& topics);

// How the stage reads the digest search for G groups.
struct DigestParams {
  size_t min_groups = 0;
  size_t extra_slots = 0;  // admissions allowed beyond k
  size_t search_limit = 0;
};
DigestParams digest_params(size_t group_count, bool topic_filter_mode);

struct DigestInputs {
  std::string_view question;
  const std::vector<std::string>& final_terms;
  const RecallOptions& options;
  const RecallViews& views;  // the digest view and the topic context
  const Candidates& pool;
  const IdSet& erased;
};

// Runs only when the views hold a digest view; returns the digest texts it recorded.
DigestTexts digest_stage(Conn& conn, const RecallServices& services, const DigestInputs& in, Admission& admission);

}  // namespace tolva::vemora::recall
