// The two vector lanes of a query: the nodes whose stored vectors lie closest to the query's
// embedding (the main lane) and the same scores restricted to current file head nodes (the
// owner-file lane). The label is checked, the query embedded through the cache, the flat index
// scanned with 8-bit arithmetic on up to eight scoped worker threads (joined before the scan
// returns), and `vecs` scanned through SQL when the index yields nothing. Runs on the recall's
// thread and connection; writes only the best-effort health row, the 'gen' row and the caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/vec/flat_index.h"
#include "vemora/vec/score_table.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora::vec {

struct VecEntry {
  int64_t id = 0;
  float sim = 0.0f;
};

// The main list (at most kMainLane) and the owner-file list (at most kOwnerFileLane), best first:
// score descending, equal scores by node id ascending.
struct VecLanes {
  std::vector<VecEntry> main;
  std::vector<VecEntry> owner_files;
};

inline constexpr size_t kMainLane = 300;
inline constexpr size_t kOwnerFileLane = 32;
inline constexpr size_t kMaxScanWorkers = 8;
inline constexpr size_t kParallelScanFrom = 4096;

// True when the query has at least VEMO_VEC_MIN_WORDS words (default 4) split at Unicode white space.
bool lane_worth(std::string_view query);

// The threads this process may run on (its CPU affinity), at most kMaxScanWorkers; 1 when unknown.
size_t scan_workers();

// The contiguous [begin, end) chunks that the scan's workers take: one chunk below
// kParallelScanFrom vectors or with fewer than two threads, else ⌈n / threads⌉ vectors each.
std::vector<std::pair<size_t, size_t>> scan_chunks(size_t n, size_t threads);

// Adds the scores of every vector of the index to the table; nothing when the dimensions differ.
// The workers score disjoint ranges of the index, each sorting its (node, score) pairs by shard,
// then raise them into the table, each worker the shards of its own; the result is the table that
// raising every vector in turn would give.
void scan_flat(const std::vector<float>& query, float query_norm, const FlatIndex& index, ScoreTable& table,
               size_t threads = scan_workers());

// The current file head nodes (no author role, not redacted, not erased or superseded) that the
// table holds, best first, at most kOwnerFileLane.
std::vector<VecEntry> collect_owner_file_lane(Conn& conn, const ScoreTable& table);

// The table's entries in lane order, cut to `limit`.
std::vector<VecEntry> ranked_entries(const ScoreTable& table, size_t limit);

struct LaneRun {
  size_t threads = scan_workers();
  const Clock* clock = nullptr;  // the health and cache stamps; the system clock when null
};

// Both lanes, two empty lanes when the label blocks the lane, or the embedding's error text (then
// recorded in vec_health) or the SQL fallback's statement error.
Result<VecLanes> lanes_scored(Conn& conn, const EmbedProvider& provider, std::string_view query,
                              const LaneRun& run = {});

}  // namespace tolva::vemora::vec
