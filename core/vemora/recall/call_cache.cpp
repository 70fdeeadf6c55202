// The recall's kept marks and lower-cased texts.
#include "vemora/recall/call_cache.h"

#include "common/unicode.h"

namespace tolva::vemora::recall {

void RecallCache::load_marks(Conn& conn) {
  if (marks_loaded_) return;
  // Set before the read, so a failed read is not retried and later stages see the same sets.
  marks_loaded_ = true;
  auto stmt = conn.cached("SELECT node_id, mark='erased' FROM node_marks WHERE mark IN ('superseded','erased')");
  if (!stmt) return;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    (stmt->int64(1) != 0 ? erased_ : superseded_).insert(stmt->int64(0));
  }
}

const std::string& RecallCache::lowered(const N& candidate) {
  // Keyed by id alone. The returned reference stays valid while more texts are added, because
  // unordered_map does not move its elements.
  auto [it, fresh] = lowered_.try_emplace(candidate.id);
  if (fresh) it->second = uni::to_lower(candidate.text);
  return it->second;
}

}  // namespace tolva::vemora::recall
