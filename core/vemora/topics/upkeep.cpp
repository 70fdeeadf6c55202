// The topic index's writers: rebuilds, the rewrite of a session's tail and the incremental upkeep.
// Every write goes through resegment_from (or the full delete of rebuild_all), so the index's
// invariants (positions from 0 without gaps, segments covering them) are kept in one place.
#include "vemora/topics/upkeep.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common/log.h"
#include "vemora/recall_settings.h"
#include "vemora/topics/schema.h"

namespace tolva::vemora::topics {

namespace {

// The number of turns with terms that the segmentation window spans on each side of a cut, plus
// the turn at the cut: the incremental rewrite starts at the segment holding the turn before them.
constexpr int kTailTurnsWithTerms = 4;

// Sorting by session first lets rebuild_all finish one session before the next begins, while it
// streams the rows.
const std::string& all_sessions_sql() {
  static const std::string sql = "SELECT n.session_ref, n.id, n.at_utc, n.text\n"
                                 "         FROM nodes n\n"
                                 "         WHERE n.session_ref IS NOT NULL AND n.session_ref != '' AND " +
                                 std::string(kEligibleFilter) +
                                 "\n"
                                 "         ORDER BY n.session_ref, n.at_utc, n.id";
  return sql;
}

// An item's place in this order becomes its position in the index, so the ordering here, in
// all_sessions_sql and in comes_before must change together.
const std::string& session_items_sql() {
  static const std::string sql = "SELECT n.id, n.at_utc, n.text FROM nodes n WHERE n.session_ref=?1 AND " +
                                 std::string(kEligibleFilter) + " ORDER BY n.at_utc, n.id";
  return sql;
}

// Eligibility is a result column here, not a condition, so that an indexed node which has lost it
// still appears and update_session can notice it.
const std::string& indexed_items_sql() {
  static const std::string sql = "SELECT t.node_id, n.at_utc, (" + std::string(kEligibleFilter) +
                                 "), n.text FROM node_topics t JOIN nodes n ON n.id=t.node_id\n"
                                 "             WHERE t.session_ref=?1 ORDER BY t.pos";
  return sql;
}

const std::string& new_item_sql() {
  static const std::string sql =
      "SELECT n.id, n.at_utc, n.text FROM nodes n WHERE n.id=?1 AND n.session_ref=?2 AND " + std::string(kEligibleFilter);
  return sql;
}

// Uses the same filter as session_items_sql, so the total equals the number of items a full
// rebuild would index.
const std::string& eligible_count_sql() {
  static const std::string sql =
      "SELECT count(*) FROM nodes n WHERE n.session_ref=?1 AND " + std::string(kEligibleFilter);
  return sql;
}

// A node already in node_topics, with whether it is still eligible.
struct IndexedItem {
  SessionItem item;
  bool eligible = false;
};

// (id, at_utc, text) read strictly from columns `first` on.
Result<SessionItem> read_item(const Stmt& stmt, int first) {
  TOLVA_TRY_ASSIGN(int64_t id, stmt.strict_int64(first));
  TOLVA_TRY_ASSIGN(std::string at, stmt.strict_text(first + 1));
  TOLVA_TRY_ASSIGN(std::string text, stmt.strict_text(first + 2));
  return SessionItem{id, std::move(at), std::move(text)};
}

// The count of a bound counting statement.
Result<int64_t> count_of(Stmt& stmt) {
  TOLVA_TRY_ASSIGN(bool has_row, stmt.step());
  // A count without GROUP BY yields one row even when nothing matches, so a missing row is an
  // error and not a zero.
  if (!has_row) return fail("Query returned no rows");
  return stmt.strict_int64(0);
}

Result<int64_t> single_count(Conn& conn, std::string_view sql) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
  return count_of(stmt);
}

// Segments a session's items from `base` on through the kept row statements.
Status write_rows(Conn& conn, std::string_view session, std::span<const SessionItem> items, int64_t base,
                  EarlierSegments earlier, const SegmentOptions& options) {
  TOLVA_TRY_ASSIGN(auto node_row, conn.cached(kNodeRowSql));
  TOLVA_TRY_ASSIGN(auto segment_row, conn.cached(kSegmentRowSql));
  return write_segments(session, items, base, std::move(earlier), options, node_row, segment_row);
}

// A session without eligible nodes gives an empty list, not an error; rebuild_session then only
// clears its rows.
Result<std::vector<SessionItem>> session_items(Conn& conn, std::string_view session) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(session_items_sql()));
  stmt.bind(1, session);
  std::vector<SessionItem> items;
  for (;;) {
    TOLVA_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return items;
    TOLVA_TRY_ASSIGN(SessionItem item, read_item(stmt, 0));
    items.push_back(std::move(item));
  }
}

// The segments before a rewrite point, as the rewrite takes them over.
Result<EarlierSegments> earlier_segments(Conn& conn, std::string_view session) {
  // The query has no position limit: resegment_from has already deleted the segments from the
  // rewrite point on, so whatever remains lies before it. Calling this before that delete would
  // carry over topics that are about to be rewritten.
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached("SELECT seg_no, topic_no, terms FROM topic_segments WHERE session_ref=?1 "
                                          "ORDER BY seg_no"));
  stmt.bind(1, session);
  EarlierSegments earlier;
  for (;;) {
    TOLVA_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return earlier;
    TOLVA_TRY_ASSIGN(int64_t seg_no, stmt.strict_int64(0));
    TOLVA_TRY_ASSIGN(int64_t topic_no, stmt.strict_int64(1));
    TOLVA_TRY_ASSIGN(std::string terms, stmt.strict_text(2));
    // The rows come in seg_no order, so the last one decides the next number; at the largest value
    // it stays put, as adding 1 would be signed overflow.
    earlier.next_seg_no = seg_no == std::numeric_limits<int64_t>::max() ? seg_no : seg_no + 1;
    earlier.last_topic = topic_no;
    earlier.exists = true;
    // A topic may return in several segments, and their bags are summed. Segments 0, 1, 2 with
    // topics 1, 2, 1 give topic 1 the terms of segments 0 and 2, last_topic 1 and next_seg_no 3.
    // Terms that cannot be read add nothing, but the topic number stays in the map.
    add_bag(earlier.topics[topic_no], stored_terms_bag(terms));
  }
}

// Rows come in position order, so with gapless positions an item's place in the vector is its
// position; rewrite_point relies on that.
Result<std::vector<IndexedItem>> indexed_items(Conn& conn, std::string_view session) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(indexed_items_sql()));
  stmt.bind(1, session);
  std::vector<IndexedItem> items;
  for (;;) {
    TOLVA_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return items;
    TOLVA_TRY_ASSIGN(int64_t id, stmt.strict_int64(0));
    TOLVA_TRY_ASSIGN(std::string at, stmt.strict_text(1));
    TOLVA_TRY_ASSIGN(int64_t eligible, stmt.strict_int64(2));
    TOLVA_TRY_ASSIGN(std::string text, stmt.strict_text(3));
    items.push_back({SessionItem{id, std::move(at), std::move(text)}, eligible != 0});
  }
}

// The new ids of the batch that are eligible nodes of the session and not indexed yet, each once.
Result<std::vector<SessionItem>> new_items(Conn& conn, std::string_view session, const std::vector<IndexedItem>& indexed,
                                           const std::vector<int64_t>& ids) {
  std::unordered_set<int64_t> seen;
  for (const IndexedItem& i : indexed) seen.insert(i.item.node_id);
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(new_item_sql()));
  std::vector<SessionItem> items;
  for (int64_t id : ids) {
    // The set starts with the indexed ids, so this one test drops both the nodes already indexed
    // and repeats within the batch.
    if (!seen.insert(id).second) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    stmt.reset();
    stmt.bind_all(id, session);
    TOLVA_TRY_ASSIGN(bool has_row, stmt.step());
    // No row means the id is not an eligible node of this session; it is passed over, not treated
    // as a failure.
    if (!has_row) continue;
    TOLVA_TRY_ASSIGN(SessionItem item, read_item(stmt, 0));
    items.push_back(std::move(item));
  }
  return items;
}

// Times are compared as text, which is time order only while they share one format; the id settles
// equal times, as in the queries' ORDER BY.
bool comes_before(const SessionItem& a, const SessionItem& b) {
  return a.at_utc < b.at_utc || (a.at_utc == b.at_utc && a.node_id < b.node_id);
}

// Where the increment starts: the start of the segment that holds the turn just before the
// fourth-latest indexed turn with terms; 0 when the session has fewer such turns.
Result<size_t> rewrite_point(Conn& conn, std::string_view session, const std::vector<IndexedItem>& indexed) {
  int with_terms = 0;
  // i is one past the turn looked at, so the unsigned counter can end at 0 without wrapping.
  for (size_t i = indexed.size(); i > 0; --i) {
    // Turns without terms do not count towards the four, so the rewritten tail may be much longer
    // than four turns.
    if (bag_of(indexed[i - 1].item.text).empty()) continue;
    if (++with_terms < kTailTurnsWithTerms) continue;
    // With ten turns at positions 0 to 9, all with terms, the fourth-latest is 6 and the anchor 5;
    // if segments start at 0, 4 and 8, the rewrite starts at 4. When the fourth-latest is position
    // 0 the anchor is -1, which matches no segment.
    const int64_t anchor = static_cast<int64_t>(i - 1) - 1;
    TOLVA_TRY_ASSIGN(auto stmt, conn.cached("SELECT max(start_pos) FROM topic_segments WHERE session_ref=?1 AND "
                                            "start_pos<=?2"));
    stmt.bind_all(session, anchor);
    TOLVA_TRY_ASSIGN(bool has_row, stmt.step());
    // max() over no rows still returns a row, holding NULL; the whole session is then rewritten.
    if (!has_row || stmt.is_null(0)) return size_t{0};
    TOLVA_TRY_ASSIGN(int64_t start, stmt.strict_int64(0));
    return static_cast<size_t>(std::max<int64_t>(start, 0));
  }
  return size_t{0};
}

// Extends the index only when the new turns simply follow the indexed ones. Each earlier check
// that finds anything else falls back to rebuild_session, which does not depend on the old rows.
Status update_session(Conn& conn, std::string_view session, const std::vector<int64_t>& ids,
                      const SegmentOptions& options) {
  // Must come first, as the queries below name the index tables and cannot be prepared without
  // them.
  TOLVA_TRY(ensure_topic_schema(conn));
  TOLVA_TRY_ASSIGN(auto indexed, indexed_items(conn, session));
  // Taking a turn out of the middle would shift every later position, which a rewrite of the tail
  // alone cannot do in general.
  if (std::any_of(indexed.begin(), indexed.end(), [](const IndexedItem& i) { return !i.eligible; })) {
    return rebuild_session(conn, session, options);
  }
  TOLVA_TRY_ASSIGN(auto fresh, new_items(conn, session, indexed, ids));
  TOLVA_TRY_ASSIGN(auto count, conn.cached(eligible_count_sql()));
  count.bind(1, session);
  TOLVA_TRY_ASSIGN(int64_t total, count_of(count));
  // Catches eligible nodes that neither the index nor this batch knows: with 10 indexed, 2 fresh
  // and 13 eligible, one turn would be left out.
  if (total != static_cast<int64_t>(indexed.size() + fresh.size())) return rebuild_session(conn, session, options);
  if (fresh.empty()) return ok();
  // new_items keeps the batch's order, which need not be the session's order.
  std::stable_sort(fresh.begin(), fresh.end(), comes_before);
  // After sorting, comparing the last indexed turn with the first fresh one is enough to show that
  // nothing belongs in between.
  if (!indexed.empty() && !comes_before(indexed.back().item, fresh.front())) {
    return rebuild_session(conn, session, options);
  }
  // Has to run before the loop below, which moves the texts out of indexed while rewrite_point
  // still reads them.
  TOLVA_TRY_ASSIGN(size_t p, rewrite_point(conn, session, indexed));
  std::vector<SessionItem> items;
  items.reserve(indexed.size() + fresh.size());
  for (IndexedItem& i : indexed) items.push_back(std::move(i.item));
  for (SessionItem& item : fresh) items.push_back(std::move(item));
  return resegment_from(conn, session, items, p, options);
}

// One warning line per process: the user asked for the engine's topic threads in a memory whose
// topic tabs own the index.
void warn_tabs_own_topics(Conn& conn) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::string folder = ":memory:";
    if (auto file = conn.main_file_name()) folder = std::filesystem::path(*file).parent_path().string();
    warn("topics", "VEMO_TOPICS включён, но у личности уже есть вкладки тем (" + folder +
                       "): собственная разметка тем движка остаётся выключенной, чтобы не стереть вкладки");
  });
}

}  // namespace

Result<bool> ingest_enabled(Conn& conn) {
  auto mode = env_mode("VEMO_TOPICS");
  // An off word ends the matter before any table is looked at; a word that is neither on nor off
  // acts as if the variable were unset.
  if (mode && is_off_word(*mode)) return false;
  const bool forced_on = mode && is_on_word(*mode);
  // Tested before the build further down, because rebuild_all empties both index tables and would
  // erase the rows the tabs keep there.
  if (table_exists(conn, "tolva_topic_tabs")) {
    if (forced_on) warn_tabs_own_topics(conn);
    return false;
  }
  // Goes on to the build only when the mode is on and the table is missing; the build creates the
  // table, so later calls return true here.
  if (!forced_on || table_exists(conn, "node_topics")) return table_exists(conn, "node_topics");
  TOLVA_TRY(rebuild_all(conn, SegmentOptions::from_env()));
  return true;
}

Result<TopicCounts> rebuild_all(Conn& conn, const SegmentOptions& options) {
  TOLVA_TRY(ensure_topic_schema(conn));
  // Clears everything up front, so sessions that no longer have an eligible node leave no rows
  // behind.
  TOLVA_TRY(conn.exec("DELETE FROM node_topics; DELETE FROM topic_segments;"));
  TOLVA_TRY_ASSIGN(auto rows, conn.prepare(all_sessions_sql()));
  std::string session;
  std::vector<SessionItem> items;
  for (;;) {
    TOLVA_TRY_ASSIGN(bool has_row, rows.step());
    std::string row_session;
    if (has_row) {
      TOLVA_TRY_ASSIGN(row_session, rows.strict_text(0));
    }
    // A session is written when the next one begins or the rows end, so only one session's texts
    // are held at a time. For rows A, A, B the third row writes A with two items and the end of
    // the rows writes B.
    if (!items.empty() && (!has_row || row_session != session)) {
      TOLVA_TRY(write_rows(conn, session, items, 0, EarlierSegments{}, options));
      items.clear();
    }
    if (!has_row) break;
    // Replaced only after the comparison and the write above, which still need the previous
    // session's name.
    session = std::move(row_session);
    TOLVA_TRY_ASSIGN(SessionItem item, read_item(rows, 1));
    items.push_back(std::move(item));
  }
  return counts(conn);
}

Status rebuild_session(Conn& conn, std::string_view session, const SegmentOptions& options) {
  TOLVA_TRY(ensure_topic_schema(conn));
  TOLVA_TRY_ASSIGN(auto items, session_items(conn, session));
  return resegment_from(conn, session, items, 0, options);
}

// p must be 0 or the start of a segment, as rewrite_point returns it. A segment that began before
// p and reached past it would stay with its old count and terms while its later turns were deleted
// and written again.
Status resegment_from(Conn& conn, std::string_view session, std::span<const SessionItem> items, size_t p,
                      const SegmentOptions& options) {
  const auto from = static_cast<int64_t>(p);
  for (std::string_view sql : {"DELETE FROM node_topics WHERE session_ref=?1 AND pos>=?2",
                               "DELETE FROM topic_segments WHERE session_ref=?1 AND start_pos>=?2"}) {
    TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
    stmt.bind_all(session, from);
    TOLVA_TRY(stmt.run());
  }
  EarlierSegments earlier;
  // At p = 0 nothing lies before the rewrite, so the default value is right: segment numbers start
  // at 0 and no topic is carried over.
  if (p > 0) {
    TOLVA_TRY_ASSIGN(earlier, earlier_segments(conn, session));
    // With no items from p on, the deletes above were the whole job; subspan also requires p to be
    // no larger than the size.
    if (p >= items.size()) return ok();
  } else if (items.empty()) {
    return ok();
  }
  // Passing p as the base keeps positions absolute: with 10 items and p = 4, the six remaining
  // ones are written at positions 4 to 9.
  return write_rows(conn, session, items.subspan(p), from, std::move(earlier), options);
}

Status on_ingest(Conn& conn, std::span<const IngestedNode> nodes, const SegmentOptions& options) {
  std::map<std::string, std::vector<int64_t>, std::less<>> by_session;
  for (const auto& [id, session] : nodes) {
    // Nodes without a session are left out, just as all_sessions_sql leaves them out of a full
    // rebuild.
    if (!session.empty()) by_session[session].push_back(id);
  }
  for (const auto& [session, ids] : by_session) TOLVA_TRY(update_session(conn, session, ids, options));
  return ok();
}

Result<TopicCounts> counts(Conn& conn) {
  TopicCounts c;
  TOLVA_TRY_ASSIGN(c.sessions, single_count(conn, "SELECT count(DISTINCT session_ref) FROM topic_segments"));
  TOLVA_TRY_ASSIGN(c.segments, single_count(conn, "SELECT count(*) FROM topic_segments"));
  // Topic numbers are counted within a session, so topic 1 of two sessions is two topics and the
  // pair has to be distinct.
  TOLVA_TRY_ASSIGN(c.topics,
                   single_count(conn, "SELECT count(*) FROM (SELECT DISTINCT session_ref, topic_no FROM topic_segments)"));
  return c;
}

}  // namespace tolva::vemora::topics
