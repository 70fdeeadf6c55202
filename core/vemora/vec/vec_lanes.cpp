// Vector lanes: label check, query embedding, flat scan, SQL fallback and ranking.
#include "vemora/vec/vec_lanes.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/environment.h"
#include "vemora/lexicon/decimal.h"
#include "vemora/recall/text_rules.h"
#include "vemora/vec/query_cache.h"

namespace tolva::vemora::vec {

namespace {

constexpr std::string_view kOwnerFiles =
    "SELECT id FROM nodes\n"
    "         WHERE source_kind='file'\n"
    "           AND origin_tier='head'\n"
    "           AND author_role IS NULL\n"
    "           AND text != '[REDACTED_BY_OWNER]'\n"
    "           AND NOT EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=nodes.id AND m.mark IN "
    "('erased','superseded'))";

// A duration in the compact form of the debug lines: "812ns", "3.5µs", "12.25ms", "1.5s".
std::string compact_duration(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  const auto [value, unit] = ns >= 1e9 ? std::pair{ns / 1e9, "s"}
                             : ns >= 1e6 ? std::pair{ns / 1e6, "ms"}
                             : ns >= 1e3 ? std::pair{ns / 1e3, "µs"}
                                         : std::pair{ns, "ns"};
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string out(text);
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out + unit;
}

class LaneDebug {
 public:
  LaneDebug() : on_(env_text("VEMO_DEBUG").has_value()), t0_(std::chrono::steady_clock::now()) {}
  void line(std::string_view text) const {
    if (on_) std::cerr << "[lane] " << text << "\n";
  }
  void timed(std::string_view text) const {
    if (on_) line(std::string(text) + " за " + compact_duration(std::chrono::steady_clock::now() - t0_));
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point t0_;
};

int32_t code_dot_plain(const int8_t* a, const int8_t* b, size_t n) {
  int32_t dot = 0;
  for (size_t j = 0; j < n; ++j) dot += static_cast<int32_t>(a[j]) * static_cast<int32_t>(b[j]);
  return dot;
}

// Sixteen codes at a time: widened to 16 bits, multiplied and summed in pairs into 32 bits.
[[gnu::target("avx2")]] int32_t code_dot_avx2(const int8_t* a, const int8_t* b, size_t n) {
  __m256i sum = _mm256_setzero_si256();
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i wa = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j)));
    const __m256i wb = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(wa, wb));
  }
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return _mm_cvtsi128_si32(half) + code_dot_plain(a + j, b + j, n - j);
}

// Σ a·b of two code vectors in 32-bit integers (exact: |a·b| ≤ 127² per component). The scan is
// otherwise bound by widening the codes rather than by memory, so AVX2 is used where present.
int32_t code_dot(const int8_t* a, const int8_t* b, size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? code_dot_avx2(a, b, n) : code_dot_plain(a, b, n);
}

// One chunk's scored vectors, by the shard of their node.
struct Scored {
  int64_t id;
  float score;
};
using ShardBuckets = std::array<std::vector<Scored>, ScoreTable::kShards>;

// Scores vectors [begin, end) into the chunk's buckets; workers take disjoint ranges.
void score_chunk(const QuantisedVector& q, float query_norm, const FlatIndex& index, size_t begin, size_t end,
                 ShardBuckets& buckets) {
  const size_t dim = index.dim;
  const int8_t* qc = q.codes.data();
  for (auto& b : buckets) b.reserve((end - begin) / ScoreTable::kShards + (end - begin) / 64 + 16);
  for (size_t i = begin; i < end; ++i) {
    const int32_t dot = code_dot(qc, index.codes(i), dim);
    const float score = ((static_cast<float>(dot) * q.scale) * index.scales[i]) / (index.norms[i] * query_norm);
    buckets[ScoreTable::shard_of(index.ids[i])].push_back({index.ids[i], score});
  }
}

// Runs task(0) … task(count − 1), each but the first on a scoped thread of its own, and returns
// when all are done. A task whose thread cannot start runs on the calling thread.
template <class Task>
void on_workers(size_t count, const Task& task) {
  std::vector<std::thread> workers;
  for (size_t k = 1; k < count; ++k) {
    try {
      workers.emplace_back([&task, k] { task(k); });
    } catch (const std::system_error&) {
      task(k);
    }
  }
  if (count > 0) task(0);
  for (auto& w : workers) w.join();
}

// Raises the entries of shard s from the vectors of its buckets. A raise is one cache miss into a
// table of megabytes, so the slot of the raise a few steps ahead is fetched early and the misses
// overlap.
void raise_shard(const std::vector<ShardBuckets>& buckets, ScoreShard& shard, size_t s) {
  size_t vectors = 0;
  for (const ShardBuckets& b : buckets) vectors += b[s].size();
  shard.reserve(shard.size() + vectors);
  constexpr size_t kAhead = 16;
  for (const ShardBuckets& b : buckets) {
    const std::vector<Scored>& mine = b[s];
    for (size_t k = 0; k < mine.size(); ++k) {
      if (k + kAhead < mine.size()) shard.prefetch(mine[k + kAhead].id);
      shard.raise(mine[k].id, mine[k].score);
    }
  }
}

// Step 9: every row whose blob holds as many floats as the query, scored exactly.
Status scan_sql(Conn& conn, const std::vector<float>& query, float query_norm, ScoreTable& table) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.prepare("SELECT node_id, dim, vec FROM vecs"));
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) break;
    const std::vector<float> v = floats_of_blob(stmt.blob(2));
    if (v.size() != query.size()) continue;
    float dot = 0.0f;
    for (size_t j = 0; j < v.size(); ++j) dot += query[j] * v[j];
    table.raise(stmt.int64(0), dot / (vector_norm(v) * query_norm));
  }
  return ok();
}

}  // namespace

bool lane_worth(std::string_view query) {
  uint64_t min_words = 4;
  if (auto v = env_text("VEMO_VEC_MIN_WORDS")) min_words = lex::parse_unsigned_option(*v).value_or(4);
  return recall::split_white(query).size() >= min_words;
}

size_t scan_workers() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp<size_t>(static_cast<size_t>(CPU_COUNT(&set)), 1, kMaxScanWorkers);
}

std::vector<std::pair<size_t, size_t>> scan_chunks(size_t n, size_t threads) {
  threads = std::min(threads, kMaxScanWorkers);
  if (threads < 2 || n < kParallelScanFrom) return {{0, n}};
  const size_t per = (n + threads - 1) / threads;
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t begin = 0; begin < n; begin += per) chunks.emplace_back(begin, std::min(begin + per, n));
  return chunks;
}

void scan_flat(const std::vector<float>& query, float query_norm, const FlatIndex& index, ScoreTable& table,
               size_t threads) {
  if (index.dim != query.size()) return;
  const QuantisedVector q = quantise(query);
  const auto chunks = scan_chunks(index.size(), threads);
  std::vector<ShardBuckets> buckets(chunks.size());
  on_workers(chunks.size(), [&](size_t c) {
    const auto [begin, end] = chunks[c];
    score_chunk(q, query_norm, index, begin, end, buckets[c]);
    // Each worker unmaps the pages it read, at once with the others, rather than the calling
    // thread all of them when the index goes.
    if (index.mapping) index.mapping->drop_pages(index.codes_offset + begin * index.dim, (end - begin) * index.dim);
  });
  // Each worker raises shards of its own, so no entry is touched by two threads; the table does
  // not depend on the order of the raises.
  const size_t raisers = std::min(chunks.size(), ScoreTable::kShards);
  on_workers(raisers, [&](size_t w) {
    for (size_t s = w; s < ScoreTable::kShards; s += raisers) raise_shard(buckets, table.shard(s), s);
  });
}

std::vector<VecEntry> ranked_entries(const ScoreTable& table, size_t limit) {
  auto better = [](const VecEntry& a, const VecEntry& b) { return a.sim != b.sim ? a.sim > b.sim : a.id < b.id; };
  // The best `limit` entries so far as a heap whose front is the worst of them: a table of a
  // million entries is read once and never copied.
  std::vector<VecEntry> best;
  best.reserve(std::min(limit, table.size()));
  if (limit == 0) return best;
  table.for_each([&](int64_t id, float sim) {
    const VecEntry e{id, sim};
    if (best.size() < limit) {
      best.push_back(e);
      std::push_heap(best.begin(), best.end(), better);
    } else if (better(e, best.front())) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = e;
      std::push_heap(best.begin(), best.end(), better);
    }
  });
  std::sort_heap(best.begin(), best.end(), better);
  return best;
}

std::vector<VecEntry> collect_owner_file_lane(Conn& conn, const ScoreTable& table) {
  ScoreTable files;
  auto stmt = conn.prepare(kOwnerFiles);
  if (!stmt) return {};
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    const int64_t id = stmt->int64(0);
    if (const float* score = table.find(id)) files.raise(id, *score);
  }
  return ranked_entries(files, kOwnerFileLane);
}

Result<VecLanes> lanes_scored(Conn& conn, const EmbedProvider& provider, std::string_view query,
                              const LaneRun& run) {
  const Clock& clock = run.clock ? *run.clock : system_clock();
  const LaneDebug debug;
  debug.line("вход");
  ensure_schema(conn);
  if (auto reason = lane_block_reason(conn, provider)) {
    debug.line("заблокирована: " + *reason);
    set_lane_off(conn, reason, clock);
    return VecLanes{};
  }
  set_lane_off(conn, std::nullopt, clock);
  auto q = embed_query_cached(conn, provider, query, clock);
  if (!q) {
    record_fail(conn, q.error(), clock);
    return fail(q.error());
  }
  record_ok(conn, clock);
  debug.timed("embed готов");
  const float query_norm = vector_norm(*q);
  ScoreTable table;
  debug.timed("перед flat");
  if (auto index = vecflat_load_or_build(conn)) {
    debug.timed("flat загружен");
    scan_flat(*q, query_norm, *index, table, run.threads);
    debug.timed("скан готов");
  }
  if (table.empty()) TOLVA_TRY(scan_sql(conn, *q, query_norm, table));
  VecLanes lanes;
  if (!table.empty()) lanes.owner_files = collect_owner_file_lane(conn, table);
  lanes.main = ranked_entries(table, kMainLane);
  debug.timed("сортировка готова");
  return lanes;
}

}  // namespace tolva::vemora::vec
