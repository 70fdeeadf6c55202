// Card and claim search over the semantic sidecar: both fuse the full-text and the vector ranking
// by reciprocal rank, weight by how much of the query a row's words cover, keep only rows whose
// node is still live in the main memory and mark each result confident or not. Claims also look
// through the query's lens, fall back to the newest confirmed preferences without an embedding
// model, and lose their ungrounded causal clauses. Neither reports an error: a missing or foreign
// sidecar gives no results. Caller's connection and thread; the sidecar is opened per call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::sem {

// The best k cards, highest score first (the larger node id first on ties).
std::vector<SemMatch> search_cards(Conn& main, std::string_view query, const std::optional<std::string>& as_of,
                                   const EmbedProvider* provider, size_t k);

// The best k claims, highest score first (then the larger node id, then the smaller claim id).
// Superseded claims count when `historical`; claims of nodes in `exclude` never do.
std::vector<SemClaimMatch> search_claims(Conn& main, std::string_view query, const std::optional<std::string>& as_of,
                                         bool historical, const IdSet* exclude, const EmbedProvider* provider,
                                         size_t k);

// The search as the semantic service recall consults.
class SemanticSearch final : public SemanticService {
 public:
  std::vector<SemMatch> search_cards(Conn& conn, std::string_view question, const std::optional<std::string>& as_of,
                                     const EmbedProvider* provider, size_t limit) const override;
  std::vector<SemClaimMatch> search_claims(Conn& conn, std::string_view question,
                                           const std::optional<std::string>& as_of, bool historical,
                                           const IdSet* other_topic, const EmbedProvider* provider,
                                           size_t limit) const override;
};

}  // namespace tolva::vemora::sem
