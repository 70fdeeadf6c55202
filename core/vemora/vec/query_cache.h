// Query embeddings and their cache: turns a query text into its vector through the lent
// EmbedProvider and keeps the answers in a small SQLite database beside the memory database (its
// name with ".qcache" appended), keyed by the provider's model, its dimension, the service base
// and the query, so that the same question costs one provider call. Every failure of the cache
// itself only makes the call uncached. Runs on the caller's thread; each call opens and closes
// its own cache connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora::vec {

// At most this many rows stay after a miss; the oldest go first.
inline constexpr int kQueryCacheRows = 1000;

// The provider's dim label as an unsigned decimal (one leading "+" allowed), 0 for anything else.
uint64_t expected_dim(std::string_view dim_label);

// The cache key: lower-case hexadecimal SipHash-1-3 of the model, the expected dimension, the
// base (VEMORA_EMBED_BASE, else the public API of the provider's kind) and the query.
std::string query_cache_key(const EmbedProvider& provider, std::string_view query);

// The query's vector, from the cache or from the provider. Errors: the provider's own text,
// "пустой вектор запроса" for an empty answer, "нечисловой компонент вектора запроса" for a vector
// with a component that is not finite (such a vector is never cached).
Result<std::vector<float>> embed_query_cached(Conn& conn, const EmbedProvider& provider, std::string_view query,
                                              const Clock& clock = system_clock());

}  // namespace tolva::vemora::vec
