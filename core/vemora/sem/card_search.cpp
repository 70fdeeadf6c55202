// Card search.
#include <algorithm>
#include <unordered_set>

#include "vemora/sem/candidates.h"
#include "vemora/sem/query_terms.h"
#include "vemora/sem/search.h"
#include "vemora/sem/sidecar.h"
#include "vemora/sem/verify.h"

namespace tolva::vemora::sem {

namespace {

// Merges the ids found by the full-text and the vector stage into one set, checks each against the
// main database and only then scores the card behind it. The stages meet only through node ids, so
// a card found by one is still a candidate and a card found by both adds two shares to its score.
// A failure before the loop ends in an empty result; one inside it costs a single candidate.
constexpr double kRankOffset = 40.0;
constexpr float kStrongCosine = 0.42f;

struct Card {
  std::string origin_uid;
  std::string fact;
  std::string role;
  std::string entities;
  std::string aliases;
};

// The one statement serves the whole candidate loop, so it is reset before the next id is bound.
// No row, a failed step and an unreadable column all give nullopt.
std::optional<Card> card_of(Stmt& stmt, int64_t id) {
  stmt.reset();
  stmt.bind(1, id);
  auto row = stmt.step();
  if (!row || !*row) return std::nullopt;
  Card card;
  // Follows the column order of the SELECT in search_cards; all five are text, so a swap would go
  // unnoticed.
  std::string* fields[] = {&card.origin_uid, &card.fact, &card.role, &card.entities, &card.aliases};
  for (int c = 0; c < 5; ++c) {
    auto value = stmt.strict_text(c);
    if (!value) return std::nullopt;
    *fields[c] = std::move(*value);
  }
  return card;
}

double role_factor(std::string_view role) {
  if (role == "asks") return 0.85;
  if (role == "did") return 1.25;
  return 1.0;
}

}  // namespace

std::vector<SemMatch> search_cards(Conn& main, std::string_view query, const std::optional<std::string>& as_of,
                                   const EmbedProvider* provider, size_t k) {
  if (k == 0) return {};
  auto sem = open_sem_ro(main);
  if (!sem) return {};
  const QueryTerms q = sem_fts_query_groups(query);
  const StageFilter filter{as_of, false};
  const LexicalPositions lexical = lexical_stage(*sem, Corpus::Cards, q.terms, filter);
  const VectorHits vectors = vector_stage(main, *sem, Corpus::Cards, query, provider, filter);
  std::unordered_set<int64_t> ids;
  for (const auto& [id, p] : lexical) ids.insert(id);
  for (const auto& [id, hit] : vectors) ids.insert(id);
  if (ids.empty()) return {};

  auto card_stmt = sem->prepare("SELECT origin_uid, fact, role, entities, aliases FROM sem_cards "
                                "WHERE origin_node_id=?1 AND fact != ''");
  if (!card_stmt) return {};
  const size_t n = q.groups.size();
  std::vector<SemMatch> out;
  for (int64_t id : ids) {
    auto node = node_state(main, id);
    if (!node || !visible(*node, as_of, false)) continue;
    auto card = card_of(*card_stmt, id);
    if (!card || !same_node(card->origin_uid, *node)) continue;
    const auto tokens = candidate_tokens(card->fact + " " + card->entities + " " + card->aliases);
    const Coverage cover = coverage(q.groups, tokens);
    auto lex = lexical.find(id);
    auto vec = vectors.find(id);
    const bool has_lex = lex != lexical.end();
    const bool has_vec = vec != vectors.end();
    // First in both rankings with full coverage and cosine 0.5 gives 1/40 + 2*0.5/40 = 0.05; the
    // role then makes it 0.0625 for "did" or 0.0425 for "asks".
    double score = has_lex ? cover.ratio / (static_cast<double>(lex->second) + kRankOffset) : 0.0;
    if (has_vec) score += 2.0 * static_cast<double>(vec->second.cosine) / (static_cast<double>(vec->second.position) + kRankOffset);
    score *= role_factor(card->role);
    const bool strong = has_vec && vec->second.cosine >= kStrongCosine;
    // With five groups two matches are too few (4 < 5) and three suffice (6 >= 5); a hit in both
    // rankings needs no match.
    const bool confident = (has_lex && (n == 1 || n == 2) && cover.matched >= 1) || strong ||
                           (has_lex && cover.matched >= 2 && 2 * cover.matched >= n) || (has_lex && has_vec);
    out.push_back(SemMatch{std::move(card->fact), std::move(card->role), id, score, confident});
  }
  std::sort(out.begin(), out.end(), [](const SemMatch& a, const SemMatch& b) {
    return a.score > b.score || (a.score == b.score && a.node_id > b.node_id);
  });
  if (out.size() > k) out.resize(k);
  return out;
}

}  // namespace tolva::vemora::sem
