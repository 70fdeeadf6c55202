// Full-text and vector candidates from the semantic sidecar. The vector arithmetic is 32-bit and
// summed in component order (this file is built without floating-point contraction), so a cosine
// is the same wherever it is computed.
#include "vemora/sem/candidates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>

#include "common/unicode.h"
#include "vemora/recall/fts_search.h"
#include "vemora/sem/sidecar.h"
#include "vemora/vec/flat_index.h"
#include "vemora/vec/query_cache.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora::sem {

namespace {

// Ranks rows of the semantic sidecar for a query in two separate ways, by full-text match and by
// vector similarity, and returns ids mapped to zero-based positions. Each stage picks its corpus's
// settings, prepares the statement, binds the filter and steps through the rows; a statement that
// cannot be prepared gives an empty result. The vector stage first passes the query through
// gated_query, then scores rows with stored_cosine and keeps the best in a TopList. The parameter
// numbers in each SQL text must match the order in which bind_filter binds.
struct CorpusSettings {
  std::string_view fts_sql;     // ?1 match expression, then (claims) the superseded flag, then the cut-off
  std::string_view probe_sql;   // a row when the corpus has vectors
  std::string_view vector_sql;  // (claims) the superseded flag, then the cut-off
  float min_cosine;
  size_t hit_count;
};

// A NULL cut-off switches the date test off, and a row with an empty at_utc passes whatever the
// cut-off. bm25 gives better matches smaller values, so ascending order puts the best first.
constexpr CorpusSettings kCards{
    "SELECT f.rowid FROM sem_fts f JOIN sem_cards c ON c.origin_node_id = f.rowid WHERE sem_fts MATCH ?1 "
    "AND c.fact != '' AND (?2 IS NULL OR c.at_utc = '' OR c.at_utc < ?2) ORDER BY bm25(sem_fts) LIMIT 120",
    "SELECT 1 FROM sem_vecs LIMIT 1",
    "SELECT v.origin_node_id, v.dim, v.norm, v.vec FROM sem_vecs v JOIN sem_cards c ON c.origin_node_id = "
    "v.origin_node_id WHERE c.fact != '' AND (?1 IS NULL OR c.at_utc = '' OR c.at_utc < ?1)",
    0.3f, 60};

// The ids returned for this corpus are claim ids, not node ids. Superseded claims take part only
// when the flag is 1.
constexpr CorpusSettings kClaims{
    "SELECT f.rowid FROM sem_claims_fts f JOIN sem_claims c ON c.claim_id = f.rowid WHERE sem_claims_fts MATCH ?1 "
    "AND c.fact != '' AND (?2 = 1 OR c.superseded_by_node_id = 0) AND (?3 IS NULL OR c.at_utc = '' OR c.at_utc < ?3) "
    "ORDER BY bm25(sem_claims_fts) LIMIT 140",
    "SELECT 1 FROM sem_claims_vecs LIMIT 1",
    "SELECT v.claim_id, v.dim, v.norm, v.vec FROM sem_claims_vecs v JOIN sem_claims c ON c.claim_id = v.claim_id "
    "WHERE c.fact != '' AND (?1 = 1 OR c.superseded_by_node_id = 0) AND (?2 IS NULL OR c.at_utc = '' OR c.at_utc < ?2)",
    0.32f, 80};

const CorpusSettings& settings_of(Corpus corpus) { return corpus == Corpus::Cards ? kCards : kClaims; }

// Binds the corpus's filter from parameter `first` on: (claims) the superseded flag, the cut-off.
void bind_filter(Stmt& stmt, Corpus corpus, const StageFilter& filter, int first) {
  // Claims have one parameter more, so their cut-off moves up by one: starting at 2, the flag is
  // ?2 and the cut-off ?3, while for cards the cut-off is ?2.
  if (corpus == Corpus::Claims) stmt.bind(first++, int64_t{filter.historical ? 1 : 0});
  stmt.bind(first, filter.as_of);
}

// The query's vector and norm when every gate of the stage holds.
struct QueryVector {
  std::vector<float> values;
  float norm = 0.0f;
};

std::optional<QueryVector> gated_query(Conn& main, Conn& sem, const CorpusSettings& corpus, std::string_view query,
                                       const EmbedProvider* provider) {
  if (!provider || utf8::decoded_length(uni::trim(query)) < 3) return std::nullopt;
  auto model = sem.first_strict_text("SELECT v FROM sem_meta WHERE k='embed_model'");
  auto dim = sem.first_strict_text("SELECT v FROM sem_meta WHERE k='embed_dim'");
  if (!sem.has_row(corpus.probe_sql)) return std::nullopt;
  const std::string provider_model = provider->model();
  // Vectors of different models do not share a space, so a cosine between them would mean nothing.
  if (!model || *model != provider_model) return std::nullopt;
  if (!dim || !embed_dims_compatible(provider_model, *dim, provider->dim())) return std::nullopt;
  // Embedding comes after the other gates, so a query that cannot be compared with the stored
  // vectors is never embedded.
  auto values = vec::embed_query_cached(main, *provider, query);
  if (!values) return std::nullopt;
  const float norm = vec::euclidean_norm(*values);
  // Written as a negation so that NaN is refused too; a zero norm would make the cosine divide by
  // zero.
  if (!(norm > 0.0f) || !std::isfinite(norm)) return std::nullopt;
  return QueryVector{std::move(*values), norm};
}

struct Scored {
  float cosine;
  int64_t id;
};

// The ranking's order: higher cosine first, then the larger id.
bool ranks_before(const Scored& a, const Scored& b) {
  // The tie-break matters because the vector statements have no ORDER BY: equal cosines rank the
  // same whatever order the rows arrive in.
  return a.cosine > b.cosine || (a.cosine == b.cosine && a.id > b.id);
}

// The best `limit` rows seen so far, the worst of them on top.
class TopList {
 public:
  explicit TopList(size_t limit) : limit_(limit) {}

  // With a limit of 2 and 0.9 and 0.5 held, 0.7 replaces 0.5 and 0.4 is ignored. The limit must be
  // above 0, since top() is read once the heap counts as full.
  void offer(Scored s) {
    if (heap_.size() < limit_) {
      heap_.push(s);
    } else if (ranks_before(s, heap_.top())) {
      heap_.pop();
      heap_.push(s);
    }
  }

  // Popping yields the worst row first, hence the reversal. The heap is emptied on the way, so the
  // method can be called only on an rvalue.
  std::vector<Scored> ranked() && {
    std::vector<Scored> out;
    out.reserve(heap_.size());
    for (; !heap_.empty(); heap_.pop()) out.push_back(heap_.top());
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  size_t limit_;
  // A priority queue puts on top the element its comparison orders last. With "ranks before" as
  // that comparison, the top is the worst row kept.
  std::priority_queue<Scored, std::vector<Scored>, decltype(&ranks_before)> heap_{&ranks_before};
};

}  // namespace

LexicalPositions lexical_stage(Conn& sem, Corpus corpus, const std::vector<std::string>& terms,
                               const StageFilter& filter) {
  LexicalPositions positions;
  if (terms.empty()) return positions;
  auto stmt = sem.prepare(settings_of(corpus).fts_sql);
  if (!stmt) return positions;
  stmt->bind(1, recall::match_expression(terms, true));
  bind_filter(*stmt, corpus, filter, 2);
  size_t position = 0;
  for (;;) {
    auto row = stmt->step();
    // An error ends the loop just as the last row does, and the positions found so far are
    // returned.
    if (!row || !*row) return positions;
    auto id = stmt->strict_int64(0);
    // A skipped row uses up no position, so the numbering has no gap for it.
    if (!id) continue;
    positions.emplace(*id, position++);
  }
}

VectorHits vector_stage(Conn& main, Conn& sem, Corpus corpus, std::string_view query, const EmbedProvider* provider,
                        const StageFilter& filter) {
  VectorHits hits;
  const CorpusSettings& settings = settings_of(corpus);
  auto q = gated_query(main, sem, settings, query, provider);
  if (!q) return hits;
  auto stmt = sem.prepare(settings.vector_sql);
  if (!stmt) return hits;
  bind_filter(*stmt, corpus, filter, 1);
  TopList top(settings.hit_count);
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->strict_int64(0);
    auto dim = stmt->strict_int64(1);
    auto norm = stmt->strict_real(2);
    // The view must be used before the next step, because SQLite may then release the memory
    // behind it.
    auto blob = stmt->strict_blob_view(3);
    if (!id || !dim || !norm || !blob || *dim != static_cast<int64_t>(q->values.size())) continue;
    auto cosine = stored_cosine(*blob, *norm, q->values, q->norm);
    if (cosine && *cosine >= settings.min_cosine) top.offer({*cosine, *id});
  }
  size_t position = 0;
  // The result is keyed by id, so the rank has to be stored with each hit.
  for (const Scored& s : std::move(top).ranked()) hits.emplace(s.id, VectorHit{position++, s.cosine});
  return hits;
}

std::optional<float> stored_cosine(std::string_view blob, double stored_norm, const std::vector<float>& query,
                                   float query_norm) {
  // Four bytes per component: a query of 768 values needs a blob of 3072 bytes.
  if (blob.size() != query.size() * 4 || !std::isfinite(stored_norm) || !(stored_norm > 0.0)) return std::nullopt;
  float dot = 0.0f;
  for (size_t j = 0; j < query.size(); ++j) {
    // The bytes are joined lowest first, independent of the machine's byte order and of the blob's
    // alignment. Bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
    uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(blob[j * 4])) |
                    static_cast<uint32_t>(static_cast<unsigned char>(blob[j * 4 + 1])) << 8 |
                    static_cast<uint32_t>(static_cast<unsigned char>(blob[j * 4 + 2])) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(blob[j * 4 + 3])) << 24;
    float component;
    std::memcpy(&component, &bits, sizeof component);
    dot += component * query[j];
  }
  // For a query {3, 4} of norm 5 and a stored {6, 8} of norm 10, the dot product is 18 + 32 = 50
  // and the cosine 50 / 50 = 1. The stored norm is taken from its column, not recomputed, so it
  // must belong to the same vector.
  const float cosine = dot / (static_cast<float>(stored_norm) * query_norm);
  // The sum can still overflow, or the product of two tiny norms shrink to zero; such a row gets
  // no cosine.
  if (!std::isfinite(cosine)) return std::nullopt;
  return cosine;
}

}  // namespace tolva::vemora::sem
