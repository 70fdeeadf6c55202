// Reading the topic context of a recall from the topic index.
#include "vemora/topics/context.h"

#include "vemora/topics/schema.h"
#include "vemora/topics/segmentation.h"
#include "vemora/topics/term_bag.h"

namespace tolva::vemora::topics {

namespace {

// Works out which session and topic a recall belongs to and sorts that session's nodes into those
// inside and outside the topic. The context function takes session and topic from the options
// where given; otherwise latest_session picks the session and resolve_topic compares the query's
// terms with each topic's summed terms. Failures travel up as absent values, so a caller gets
// either a complete split or none.
template <class T>
std::optional<T> value_of(Result<T> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The first column of the query's first row as text; absent for no row, NULL or any failure.
std::optional<std::string> first_session(Conn& conn, std::string_view sql) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return value_of(stmt->strict_text(0));
}

std::optional<std::string> latest_session(Conn& conn) {
  // An earlier layout lacks last_at_utc and a query naming it would fail, so the newest indexed
  // node then decides, with the higher id winning equal times.
  if (has_column(conn)) {
    return first_session(conn, "SELECT session_ref FROM topic_segments ORDER BY last_at_utc DESC LIMIT 1");
  }
  return first_session(conn,
                       "SELECT t.session_ref FROM node_topics t JOIN nodes n ON n.id=t.node_id\n"
                       "                     ORDER BY n.at_utc DESC, n.id DESC LIMIT 1");
}

std::optional<int64_t> current_topic(Conn& conn, std::string_view session) {
  auto stmt = conn.cached("SELECT topic_no FROM node_topics WHERE session_ref=?1 ORDER BY pos DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, session);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return value_of(stmt->strict_int64(0));
}

// The session's topics with the summed terms of their segments; absent when a row cannot be read.
std::optional<TopicMap> session_topics(Conn& conn, std::string_view session) {
  auto stmt = conn.cached("SELECT topic_no, terms FROM topic_segments WHERE session_ref=?1 ORDER BY seg_no");
  if (!stmt) return std::nullopt;
  stmt->bind(1, session);
  TopicMap topics;
  for (;;) {
    auto row = stmt->step();
    // A failure midway drops everything read so far, since half-summed bags would distort the
    // similarities.
    if (!row) return std::nullopt;
    if (!*row) return topics;
    auto topic_no = stmt->strict_int64(0);
    auto terms = stmt->strict_text(1);
    if (!topic_no || !terms) return std::nullopt;
    // A topic may own several segments: with topics 1, 2, 1 in segment order, the first and third
    // add up in one bag.
    add_bag(topics[*topic_no], stored_terms_bag(*terms));
  }
}

}  // namespace

std::optional<int64_t> resolve_topic(Conn& conn, std::string_view session, std::string_view query, double reentry) {
  auto current = current_topic(conn, session);
  if (!current) return std::nullopt;
  TermBag wanted = bag_of(query);
  // A query without terms resembles nothing, so the session stays on its current topic.
  if (wanted.empty()) return current;
  auto topics = session_topics(conn, session);
  if (!topics) return std::nullopt;
  int64_t best = *current;
  double best_sim = 0.0;
  // The current topic sets the mark to beat, and the comparison below is strict, so a tie leaves
  // it in place.
  if (auto it = topics->find(*current); it != topics->end()) best_sim = cosine(wanted, it->second);
  for (const auto& [topic_no, bag] : *topics) {
    if (double sim = cosine(wanted, bag); sim > best_sim) {
      best = topic_no;
      best_sim = sim;
    }
  }
  // With reentry 0.12 and the current topic at 0.05, another at 0.11 is the best but too weak and
  // the current one stays; at 0.30 it would take over.
  return best != *current && reentry <= best_sim ? best : *current;
}

std::optional<TopicCtx> context(Conn& conn, const TopicOpts& opts, std::string_view query) {
  if (!table_exists(conn, "node_topics")) return std::nullopt;
  auto session = opts.session ? opts.session : latest_session(conn);
  if (!session) return std::nullopt;
  // A topic id from the options is taken without any comparison. If the session has no such topic,
  // the empty in_topic check at the end gives no context.
  auto topic = opts.topic_id ? opts.topic_id : resolve_topic(conn, *session, query, opts.reentry);
  if (!topic) return std::nullopt;

  auto stmt = conn.cached("SELECT node_id, topic_no FROM node_topics WHERE session_ref=?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, *session);
  TopicCtx ctx{*session, {}, {}, *topic, opts.boost};
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    auto node_id = stmt->strict_int64(0);
    auto topic_no = stmt->strict_int64(1);
    if (!node_id || !topic_no) return std::nullopt;
    (*topic_no == *topic ? ctx.in_topic : ctx.other_topics).insert(*node_id);
  }
  if (ctx.in_topic.empty()) return std::nullopt;
  return ctx;
}

}  // namespace tolva::vemora::topics
