// Claim search.
#include <algorithm>
#include <unordered_set>

#include "vemora/sem/candidates.h"
#include "vemora/sem/lens.h"
#include "vemora/sem/query_terms.h"
#include "vemora/sem/search.h"
#include "vemora/sem/sidecar.h"
#include "vemora/sem/verify.h"

namespace tolva::vemora::sem {

namespace {

// Collects claim ids from the two ranking stages and, for a recommendation query without a
// provider, from the newest preferences, then loads and verifies each claim before scoring it. The
// rank shares come first, the confirmation factor scales them, and the fixed lens and correction
// bonuses are added afterwards, so the factor does not enlarge them. The query's lens thus shifts
// both the order and the confidence of claims.
constexpr double kRankOffset = 35.0;
constexpr double kPreferenceFloor = 0.03;

// The newest confirmed, untainted, current preference claims: without an embedding model they
// stand in for the vectors a recommendation question would need.
std::unordered_set<int64_t> newest_preferences(Conn& sem, const std::optional<std::string>& as_of) {
  std::unordered_set<int64_t> ids;
  // An unset as_of binds NULL and lifts the cut-off; a claim without a time passes any cut-off but
  // sorts last. A failure midway keeps the ids read so far.
  auto stmt = sem.prepare(
      "SELECT claim_id FROM sem_claims WHERE card_type = 'preference' AND user_confirmed = 1 AND tainted_arm = 0 "
      "AND superseded_by_node_id = 0 AND (?1 IS NULL OR at_utc = '' OR at_utc < ?1) "
      "ORDER BY at_utc DESC, claim_id DESC LIMIT 12");
  if (!stmt) return ids;
  stmt->bind(1, as_of);
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) return ids;
    auto id = stmt->strict_int64(0);
    if (!id) return ids;
    ids.insert(*id);
  }
}

std::optional<SemClaimRecord> claim_of(Stmt& stmt, int64_t id) {
  stmt.reset();
  stmt.bind(1, id);
  auto row = stmt.step();
  if (!row || !*row) return std::nullopt;
  auto record = load_claim_row(stmt);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

std::vector<SemClaimMatch> search_claims(Conn& main, std::string_view query, const std::optional<std::string>& as_of,
                                         bool historical, const IdSet* exclude, const EmbedProvider* provider,
                                         size_t k) {
  if (k == 0) return {};
  auto sem = open_sem_ro(main);
  // Opening the sidecar checks only for the cards table, so the claims table is probed here.
  if (!sem || !sem->has_row("SELECT 1 FROM sem_claims LIMIT 1")) return {};  // no table or no claim
  const LensIntent lens = classify_lens_intent(query);
  const QueryTerms q = sem_fts_query_groups(query);
  const size_t n = q.groups.size();
  const StageFilter filter{as_of, historical};
  const LexicalPositions lexical = lexical_stage(*sem, Corpus::Claims, q.terms, filter);
  const VectorHits vectors = vector_stage(main, *sem, Corpus::Claims, query, provider, filter);
  const std::unordered_set<int64_t> preferences =
      lens.preference && !provider ? newest_preferences(*sem, as_of) : std::unordered_set<int64_t>{};
  std::unordered_set<int64_t> ids(preferences);
  for (const auto& [id, p] : lexical) ids.insert(id);
  for (const auto& [id, hit] : vectors) ids.insert(id);
  if (ids.empty()) return {};

  auto claim_stmt = sem->prepare(kClaimRowSql);
  if (!claim_stmt) return {};
  std::vector<SemClaimMatch> out;
  for (int64_t id : ids) {
    auto claim = claim_of(*claim_stmt, id);
    // `exclude` takes effect only here, since neither the stage filter nor the preference query
    // carries it; fewer than k claims may therefore remain.
    if (!claim || !verify_claim_pointer(main, *claim, as_of, historical, exclude)) continue;
    // Must precede the tokens: words that are cut away may not count towards coverage.
    claim->fact = sanitize_ungrounded_causality(claim->fact, "");
    if (claim->fact.empty()) continue;  // nothing left once the causal clause is cut: unusable
    const auto tokens = candidate_tokens(claim->fact + " " + claim->entities + " " + claim->aliases + " " +
                                         claim->subject_key + " " + claim->slot_key);
    const Coverage cover = coverage(q.groups, tokens);
    auto lex = lexical.find(id);
    auto vec = vectors.find(id);
    const bool has_lex = lex != lexical.end();
    const bool has_vec = vec != vectors.end();
    const float c = has_vec ? vec->second.cosine : 0.0f;
    const double cd = static_cast<double>(c);
    const bool matched = cover.matched >= 1;
    const bool confirmed_preference = claim->card_type == "preference" && claim->user_confirmed;
    const bool correction = claim->user_confirmed && claim->supersedes_node_id > 0 && matched;

    // First in the text ranking with full coverage gives 1/35, about 0.0286, and 0.0357 once
    // confirmed, so a lens bonus of 0.035 weighs about as much as a top text hit.
    double score = has_lex ? cover.ratio / (static_cast<double>(lex->second) + kRankOffset) : 0.0;
    if (has_vec) score += 2.4 * cd / (static_cast<double>(vec->second.position) + kRankOffset);
    if (claim->user_confirmed) score *= 1.25;
    if (lens.preference && confirmed_preference) {
      // A confirmed preference with neither a matched word nor enough cosine gets no bonus, so the
      // lens does not lift unrelated tastes.
      if (matched || c >= 0.36f) score += 0.035;
    } else if (lens.temporal && claim->card_type == "event" && !claim->event_date_start.empty()) {
      score += 0.03;
    }
    if (correction) score += 0.025;
    if (!provider && preferences.contains(id)) score = std::max(score, kPreferenceFloor);

    // Under the preference lens a confirmed preference needs cosine 0.4 alone, or 0.32 with a
    // matched word, where other claims need 0.42 alone. Without a provider the matched word is
    // enough.
    const bool confident =
        (has_lex && (n == 1 || n == 2) && matched) || (has_lex && cover.matched >= 2 && 2 * cover.matched >= n) ||
        c >= 0.42f || (has_lex && has_vec && matched) ||
        (lens.preference && confirmed_preference && (c >= 0.4f || (matched && (!provider || c >= 0.32f)))) ||
        correction;
    // Braced initializers run left to right, so the fact and node id are copied out before the
    // record is moved.
    out.push_back(SemClaimMatch{claim->fact, claim->origin_node_id, score, confident, std::nullopt, std::move(*claim)});
  }
  // Several claims can share a node, so the claim id settles what score and node leave equal; the
  // candidates come from an unordered set.
  std::sort(out.begin(), out.end(), [](const SemClaimMatch& a, const SemClaimMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.node_id != b.node_id) return a.node_id > b.node_id;
    return a.record.claim_id < b.record.claim_id;
  });
  if (out.size() > k) out.resize(k);
  return out;
}

}  // namespace tolva::vemora::sem
