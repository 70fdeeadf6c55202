// Conversation successors. The successor list is collected before any of them is admitted, so a
// newly admitted successor is never followed in turn.
#include "vemora/recall/successor.h"

#include <algorithm>
#include <vector>

#include "vemora/recall/pool.h"

namespace tolva::vemora::recall {

namespace {

constexpr std::string_view kSuccessor =
    "SELECT dst_id FROM links WHERE node_id=?1 AND etype IN ('NEXT','session_fork')\n"
    "             ORDER BY CASE etype WHEN 'NEXT' THEN 0 ELSE 1 END, dst_id ASC LIMIT 1";

constexpr size_t kFollowedHits = 4;
constexpr unsigned kSuccessorSeriesQuota = 2;

}  // namespace

std::optional<N> pool_copy_or_load(Conn& conn, const Candidates& pool, int64_t id) {
  if (auto it = pool.find(id); it != pool.end()) return it->second;
  Candidates loaded = load(conn, {id});
  if (auto it = loaded.find(id); it != loaded.end()) return std::move(it->second);
  return std::nullopt;
}

std::optional<int64_t> successor_of(Conn& conn, int64_t node_id) {
  auto stmt = conn.cached(kSuccessor);
  if (!stmt) return std::nullopt;
  stmt->bind(1, node_id);
  auto row = stmt->step();
  if (!row || !*row || stmt->is_null(0)) return std::nullopt;
  return stmt->int64(0);
}

void successor_stage(Conn& conn, const RecallOptions& options, const Candidates& pool, Admission& admission) {
  std::vector<int64_t> successors;
  const size_t followed = std::min(kFollowedHits, admission.output().size());
  for (size_t i = 0; i < followed; ++i) {
    auto next = successor_of(conn, admission.output()[i].id);
    if (next && !admission.seen().contains(*next)) successors.push_back(*next);
  }
  const unsigned quota =
      options.fill_budget ? static_cast<unsigned>(options.k) : kSuccessorSeriesQuota;
  for (int64_t id : successors) {
    if (admission.output().size() >= options.k) break;
    auto candidate = pool_copy_or_load(conn, pool, id);
    if (!candidate || !before_as_of(candidate->at_utc, options.as_of_text)) continue;
    admission.admit_candidate(*candidate, "edge:next", quota);
  }
}

}  // namespace tolva::vemora::recall
