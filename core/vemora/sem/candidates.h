// The two candidate stages of the semantic search, the same procedure for cards and for claims:
// the best full-text rows for the query's terms, and the stored vectors closest to the query's
// embedding. Each stage fails alone and silently (a missing table, another embedding model, an
// embedding error give it no rows). Caller's connections and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vemora/db/conn.h"

namespace tolva::vemora {
class EmbedProvider;
}

namespace tolva::vemora::sem {

enum class Corpus { Cards, Claims };

// Row id → 0-based position in the full-text ranking.
using LexicalPositions = std::unordered_map<int64_t, size_t>;

struct VectorHit {
  size_t position = 0;  // in the similarity ranking
  float cosine = 0.0f;
};
using VectorHits = std::unordered_map<int64_t, VectorHit>;

// What narrows a stage's rows: the time cut-off and, for claims, whether superseded ones count.
struct StageFilter {
  std::optional<std::string> as_of;
  bool historical = false;
};

// The corpus's full-text ranking for the terms (none for no terms); a failing step keeps the
// positions recorded so far.
LexicalPositions lexical_stage(Conn& sem, Corpus corpus, const std::vector<std::string>& terms,
                               const StageFilter& filter);

// The corpus's stored vectors closest to the query's (60 cards, 80 claims, above the corpus's least
// cosine), when a provider is given, the query has 3 characters or more, the sidecar's model and
// dimension label fit the provider's and the query embeds to a usable vector (through the query
// cache beside the main memory, so a repeated query does not call the provider again).
VectorHits vector_stage(Conn& main, Conn& sem, Corpus corpus, std::string_view query, const EmbedProvider* provider,
                        const StageFilter& filter);

// The cosine of a stored vector (dim little-endian float32 components) with the query, whose
// norm is given; absent when the blob's length or the stored norm is unusable.
std::optional<float> stored_cosine(std::string_view blob, double stored_norm, const std::vector<float>& query,
                                   float query_norm);

}  // namespace tolva::vemora::sem
