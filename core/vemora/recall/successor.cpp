// Conversation successors. The successor list is collected before any of them is admitted, so a
// newly admitted successor is never followed in turn.
//
// Every conversation turn is stored in the one series of its channel ("core"), and a NEXT link
// runs along the series: from the last turn of one conversation it leads to the first turn of the
// conversation stored after it. A successor in another session therefore counts only when a
// session_fork link leads there, which is how a conversation goes on in another session.
#include "vemora/recall/successor.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "vemora/recall/pool.h"

namespace tolva::vemora::recall {

namespace {

constexpr std::string_view kSuccessor =
    "SELECT dst_id FROM links WHERE node_id=?1 AND etype IN ('NEXT','session_fork')\n"
    "             ORDER BY CASE etype WHEN 'NEXT' THEN 0 ELSE 1 END, dst_id ASC LIMIT 1";

constexpr std::string_view kFork =
    "SELECT dst_id FROM links WHERE node_id=?1 AND etype='session_fork' ORDER BY dst_id ASC LIMIT 1";

constexpr size_t kFollowedHits = 4;
constexpr unsigned kSuccessorSeriesQuota = 2;

std::optional<int64_t> first_target(Conn& conn, std::string_view sql, int64_t node_id) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::nullopt;
  stmt->bind(1, node_id);
  auto row = stmt->step();
  if (!row || !*row || stmt->is_null(0)) return std::nullopt;
  return stmt->int64(0);
}

}  // namespace

std::optional<N> pool_copy_or_load(Conn& conn, const Candidates& pool, int64_t id) {
  if (auto it = pool.find(id); it != pool.end()) return it->second;
  Candidates loaded = load(conn, {id});
  if (auto it = loaded.find(id); it != loaded.end()) return std::move(it->second);
  return std::nullopt;
}

std::optional<int64_t> successor_of(Conn& conn, int64_t node_id) { return first_target(conn, kSuccessor, node_id); }

std::optional<N> conversation_successor(Conn& conn, const Candidates& pool, const N& hit) {
  auto next = successor_of(conn, hit.id);
  if (!next) return std::nullopt;
  auto candidate = pool_copy_or_load(conn, pool, *next);
  if (!candidate || candidate->session_ref == hit.session_ref) return candidate;
  auto fork = first_target(conn, kFork, hit.id);
  return fork ? pool_copy_or_load(conn, pool, *fork) : std::nullopt;
}

void successor_stage(Conn& conn, const RecallOptions& options, const Candidates& pool, Admission& admission) {
  std::vector<N> successors;
  const size_t followed = std::min(kFollowedHits, admission.output().size());
  for (size_t i = 0; i < followed; ++i) {
    auto next = conversation_successor(conn, pool, admission.output()[i]);
    if (next && !admission.seen().contains(next->id)) successors.push_back(std::move(*next));
  }
  const unsigned quota =
      options.fill_budget ? static_cast<unsigned>(options.k) : kSuccessorSeriesQuota;
  for (const N& candidate : successors) {
    if (admission.output().size() >= options.k) break;
    if (!before_as_of(candidate.at_utc, options.as_of_text)) continue;
    admission.admit_candidate(candidate, "edge:next", quota);
  }
}

}  // namespace tolva::vemora::recall
