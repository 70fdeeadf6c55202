// What one ranked recall reads or computes once and keeps for its later stages: the erased and
// superseded nodes (read in one pass over node_marks the first time a stage asks; a recall reads
// one snapshot, see ReadTransaction, so they cannot change under it) and the lower-cased texts of
// its candidates (a node's text is the same wherever in the call it is met). A failed read keeps
// what it read. One recall call's values on its thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "vemora/db/conn.h"
#include "vemora/recall/candidate.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::recall {

class RecallCache {
 public:
  bool erased(Conn& conn, int64_t id) { return erased_ids(conn).contains(id); }
  bool superseded(Conn& conn, int64_t id) { return superseded_ids(conn).contains(id); }
  const IdSet& erased_ids(Conn& conn) {
    load_marks(conn);
    return erased_;
  }
  const IdSet& superseded_ids(Conn& conn) {
    load_marks(conn);
    return superseded_;
  }
  // uni::to_lower of the candidate's text.
  const std::string& lowered(const N& candidate);

 private:
  void load_marks(Conn& conn);
  bool marks_loaded_ = false;
  IdSet erased_;
  IdSet superseded_;
  std::unordered_map<int64_t, std::string> lowered_;
};

}  // namespace tolva::vemora::recall
