// The read side of the topic tables: a tab's question and answer pairs, and the filter that keeps
// the recall hits of the tab the user is on.
#include <limits>

#include "topics/topics.h"

namespace tolva::topics {

namespace {

// One row of tolva_unfiled_turns as the merge needs it. after_pos is the filed position the turn
// follows; 0 puts it ahead of the filed nodes, whose positions start at 1.
struct UnfiledTurn {
  int64_t after_pos = 0;
  std::string question;
  std::string answer;
};

// load_topic_history walks this list once, front to back, so the sort by after_pos is required; id
// then keeps turns with an equal after_pos in the order they were inserted.
Result<std::vector<UnfiledTurn>> unfiled_turns_of_tab(sql::Db& db, const std::string& ref, int64_t topic_no) {
  auto stmt = db.prepare(
      "SELECT after_pos, question, answer FROM tolva_unfiled_turns WHERE session_ref = ?1 AND topic_no = ?2 "
      "ORDER BY after_pos ASC, id ASC");
  if (!stmt) return fail("prepare load_topic_history: " + stmt.error());
  stmt->bind_all(ref, topic_no);
  std::vector<UnfiledTurn> turns;
  while (true) {
    TOLVA_TRY_ASSIGN(auto row, stmt->step());
    if (!row) break;
    turns.push_back({stmt->int64(0), stmt->text(1), stmt->text(2)});
  }
  return turns;
}

}  // namespace

// Merges two sorted streams, the tab's nodes by pos and its unfiled turns by after_pos. With a
// question and answer at 1 and 2, another pair at 3 and 4, and an unfiled turn with after_pos 2,
// the unfiled turn comes out between the two pairs.
Result<std::vector<std::pair<std::string, std::string>>> load_topic_history(const fs::path& memory_dir,
                                                                            std::string_view session_ref,
                                                                            int64_t topic_no, const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  TOLVA_TRY_ASSIGN(const auto unfiled, unfiled_turns_of_tab(db, ref, topic_no));
  auto stmt = db.prepare(
      "SELECT n.kind, n.text, nt.pos FROM nodes n JOIN node_topics nt ON nt.node_id = n.id "
      "WHERE nt.session_ref = ?1 AND nt.topic_no = ?2 ORDER BY nt.pos ASC");
  if (!stmt) return fail("prepare load_topic_history: " + stmt.error());
  stmt->bind_all(ref, topic_no);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> pending;
  auto next_unfiled = unfiled.begin();
  // The unfiled turns shown before the node at `pos`; one of them ends a pending question as a
  // following question would.
  auto take_unfiled_before = [&](int64_t pos) {
    // Strictly less: a turn with after_pos 2 was shown after node 2 existed, so it must wait until
    // the node at 3 or later comes up.
    for (; next_unfiled != unfiled.end() && next_unfiled->after_pos < pos; ++next_unfiled) {
      if (pending) pairs.emplace_back(std::move(*pending), std::string());
      pending.reset();
      pairs.emplace_back(std::string(strip_shell_contract_prefix(next_unfiled->question)), next_unfiled->answer);
    }
  };
  while (true) {
    TOLVA_TRY_ASSIGN(auto row, stmt->step());
    if (!row) break;
    take_unfiled_before(stmt->int64(2));
    std::string kind = stmt->text(0);
    if (kind == "question") {
      // Two questions in a row: the earlier one is kept with an empty answer.
      if (pending) pairs.emplace_back(std::move(*pending), std::string());
      pending = std::string(strip_shell_contract_prefix(stmt->text(1)));
    } else if (kind == "say" && pending) {
      // The first "say" closes the question. A further "say" finds nothing pending and is skipped,
      // as are nodes of other kinds.
      pairs.emplace_back(std::move(*pending), stmt->text(1));
      pending.reset();
    }
  }
  // Turns shown after the tab's last node have no later node to release them, so the largest
  // position does.
  take_unfiled_before(std::numeric_limits<int64_t>::max());
  return pairs;
}

// Asks about the whole conversation, not one tab. It takes an open connection so that
// adopt_older_turns can ask inside its own transaction.
Result<bool> keeps_turns(sql::Db& db, std::string_view session_ref) {
  auto stmt = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM node_topics WHERE session_ref = ?1) "
      "OR EXISTS(SELECT 1 FROM tolva_unfiled_turns WHERE session_ref = ?1)");
  if (!stmt) return fail("prepare has_filed_turns: " + stmt.error());
  stmt->bind(1, normalize_session_ref(session_ref));
  TOLVA_TRY_ASSIGN(auto row, stmt->step());
  return row && stmt->int64(0) != 0;
}

Result<bool> has_filed_turns(const fs::path& memory_dir, std::string_view session_ref, const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  return keeps_turns(db, ref);
}

std::vector<vemora::Hit> filter_hits_for_topic(const fs::path& memory_dir, std::string_view session_ref,
                                               int64_t topic_no, std::vector<vemora::Hit> hits, size_t limit,
                                               const Clock& clock) {
  if (hits.empty()) return hits;
  auto db = open_db(memory_dir);
  if (!db) {
    // Without a database the tab of a hit is unknown, so the hits pass unsorted by tab and are
    // merely cut to the limit.
    if (hits.size() > limit) hits.resize(limit);
    return hits;
  }
  std::string ref = normalize_session_ref(session_ref);
  (void)ensure_topic_tables(*db, ref, clock);
  std::vector<vemora::Hit> kept;
  kept.reserve(std::min(hits.size(), limit));
  auto place = db->prepare("SELECT session_ref, topic_no FROM node_topics WHERE node_id = ?1");
  for (vemora::Hit& hit : hits) {
    if (kept.size() >= limit) break;
    bool keep = topic_no == 1;  // unfiled nodes, or a failed read, belong to the main tab
    if (place) {
      place->reset();
      place->bind(1, hit.id);
      auto row = place->step();
      // A found row overrides the default: a node filed under another session or tab is dropped
      // even when the main tab asks.
      if (row && *row) keep = place->text(0) == ref && place->int64(1) == topic_no;
    }
    if (keep) kept.push_back(std::move(hit));
  }
  return kept;
}

}  // namespace tolva::topics
