// Digest merge. A digest either strengthens a hit that is already chosen (tag and text) or, while
// a slot beyond k is free, brings its anchor in; either way it counts as one of at most two uses.
#include "vemora/recall/digest.h"

#include <algorithm>

#include "common/unicode.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/hit_output.h"
#include "vemora/recall/pool.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/successor.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::recall {

namespace {

// Turns the question's final terms into term groups, derives the match threshold from their
// number, searches the digest view, and walks the matches in the order the search returns them. A
// match that passes the refusals goes one of two ways, depending on whether its anchor is already
// in the admission's seen set. The stage both reads and changes the caller's admission, so the
// hits present when it starts decide what can be tagged and how much room is left.
constexpr size_t kMaxUses = 2;
constexpr int64_t kMaxSourcesOutsideTopic = 300;
constexpr unsigned kDigestSeriesQuota = 2;

bool passes_digest_term_filter(const std::string& term, const std::vector<std::string>& caps_lower,
                               const TopicService& topics) {
  if (topics.is_stop_term(term)) return false;
  if (char_count(term) >= 4) return true;
  return std::find(caps_lower.begin(), caps_lower.end(), term) != caps_lower.end();
}

}  // namespace

std::vector<std::vector<std::string>> digest_term_groups(std::string_view question,
                                                         const std::vector<std::string>& final_terms,
                                                         const TopicService& topics) {
  std::vector<std::string> caps_lower;
  for (const auto& token : lex::caps_tokens(question)) caps_lower.push_back(uni::to_lower(token));
  std::vector<std::vector<std::string>> groups;
  for (const auto& term : final_terms) {
    if (passes_digest_term_filter(term, caps_lower, topics)) groups.push_back(term_group(term));
  }
  // When the filter rejects every term, all of them are used unfiltered, so the groups stay empty
  // only if there are no final terms.
  if (groups.empty()) {
    for (const auto& term : final_terms) groups.push_back(term_group(term));
  }
  return groups;
}

// Both thresholds round up: a half in filter mode, two thirds otherwise. For 5 groups that is 5 -
// 2 = 3 against 12 / 3 = 4.
DigestParams digest_params(size_t g, bool topic_filter_mode) {
  if (topic_filter_mode) return {g < 3 ? 1 : g - g / 2, 2, 128};
  return {g <= 2 ? g : (2 * g + 2) / 3, 1, 16};
}

DigestTexts digest_stage(Conn& conn, const RecallServices& services, const DigestInputs& in, Admission& admission) {
  DigestTexts texts;
  if (!in.views.digest) return texts;
  const TopicCtx* topic = in.views.topic ? &*in.views.topic : nullptr;
  const bool filter_mode = topic && !topic->boost;

  auto groups = digest_term_groups(in.question, in.final_terms, *services.topics);
  const size_t g = groups.size();
  const DigestParams params = digest_params(g, filter_mode);
  auto hits = services.digests->search(*in.views.digest, groups, g, params.search_limit);

  const size_t s0 = admission.output().size();
  // Outside filter mode, a match on a single group is too thin to add a node once three hits
  // exist; it can still tag one.
  const bool new_nodes_allowed = filter_mode || !(g == 1 && s0 >= 3);
  size_t uses = 0;
  size_t admissions = 0;
  for (const DigestHit& hit : hits) {
    if (hit.matched_groups < params.min_groups) continue;
    if (uses >= kMaxUses) break;
    if (hit.n_src > kMaxSourcesOutsideTopic && !filter_mode) continue;
    if (in.options.as_of_text && !(hit.last_at < *in.options.as_of_text)) continue;
    if (filter_mode) {
      if (topic->other_topics.contains(hit.anchor_id)) continue;
      if (hit.session_ref == topic->session_ref && hit.topic_no != topic->topic_no) continue;
    }
    if (in.erased.contains(hit.anchor_id)) continue;
    if (!in.options.historical && admission.superseded(hit.anchor_id)) continue;
    if (services.digests->quotes_removed_node(conn, *in.views.digest, hit)) continue;

    if (admission.seen().contains(hit.anchor_id)) {
      auto& output = admission.output();
      auto it = std::find_if(output.begin(), output.end(), [&](const N& n) { return n.id == hit.anchor_id; });
      // The seen set may hold an id that has no hit in the output; such a digest is dropped
      // without costing a use.
      if (it == output.end()) continue;
      if (!has_tag(*it, "digest")) it->tags.emplace_back("digest");
      // The first digest on an anchor keeps its text; a later one on the same anchor still counts
      // as a use.
      texts.try_emplace(hit.anchor_id, hit.text);
      ++uses;
      continue;
    }
    // Two separate limits: total output size, and nodes added here. With free places below k, the
    // stage still adds no more than extra_slots.
    if (admission.output().size() >= in.options.k + params.extra_slots || !new_nodes_allowed ||
        admissions >= params.extra_slots) {
      continue;
    }
    auto candidate = pool_copy_or_load(conn, in.pool, hit.anchor_id);
    if (!candidate) continue;
    // Admission can refuse the candidate, so growth of the output is the proof that text and
    // counters may be recorded.
    const size_t before = admission.output().size();
    admission.admit_candidate(*candidate, "digest", kDigestSeriesQuota);
    if (admission.output().size() > before) {
      texts[hit.anchor_id] = hit.text;
      ++uses;
      ++admissions;
    }
  }
  return texts;
}

}  // namespace tolva::vemora::recall
