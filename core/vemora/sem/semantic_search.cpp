// The semantic search as recall's semantic service.
#include "vemora/sem/search.h"

namespace tolva::vemora::sem {

// Forwards the service interface's two searches to the free functions of the same names and keeps
// no state of its own.
std::vector<SemMatch> SemanticSearch::search_cards(Conn& conn, std::string_view question,
                                                   const std::optional<std::string>& as_of,
                                                   const EmbedProvider* provider, size_t limit) const {
  // The sem:: qualifier is required: the bare name would find this method and recurse without end.
  return sem::search_cards(conn, question, as_of, provider, limit);
}

std::vector<SemClaimMatch> SemanticSearch::search_claims(Conn& conn, std::string_view question,
                                                         const std::optional<std::string>& as_of, bool historical,
                                                         const IdSet* other_topic, const EmbedProvider* provider,
                                                         size_t limit) const {
  // `other_topic` becomes the search's `exclude`, so claims of those nodes are dropped.
  return sem::search_claims(conn, question, as_of, historical, other_topic, provider, limit);
}

}  // namespace tolva::vemora::sem
