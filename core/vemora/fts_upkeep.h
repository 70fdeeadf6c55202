// Upkeep of the two full-text indexes. Every ingest batch leaves a small b-tree (a segment) in
// node_fts and node_fts_stem, and FTS5 merges them only in bursts, so a memory built turn by turn
// holds a dozen one-page segments per index, and every search looks each of its terms up in each.
// `merge_small_segments` folds them together when the memory opens. It runs on the caller's
// thread with the caller's connection and keeps nothing between calls.
#pragma once

#include <cstdint>

#include "vemora/db/conn.h"

namespace tolva::vemora {

// The most pages (of about 4 KB) one merge writes per index: enough for the small segments that
// batches leave, few enough to keep an open within milliseconds.
inline constexpr int64_t kMergePages = 64;

// In one transaction, merges every level of four or more segments in both indexes, writing at
// most kMergePages pages per index; every search answers as before. Best effort: it does nothing
// inside a transaction or while another connection writes (it never waits for the write lock),
// and a failure leaves the indexes as they were.
void merge_small_segments(Conn& conn);

}  // namespace tolva::vemora
