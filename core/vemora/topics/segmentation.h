// Segmentation of one session's turns: cuts where the terms before and after a position stop
// overlapping, a topic per segment (an earlier topic it resembles, or a new one), and the rows of
// node_topics and topic_segments that record both. Pure functions apart from write_segments,
// which writes through the caller's statements on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/topics/options.h"
#include "vemora/topics/term_bag.h"

namespace tolva::vemora::topics {

// One node of a session as the index sees it; a session's items come in (at_utc, id) order.
struct SessionItem {
  int64_t node_id = 0;
  std::string at_utc;
  std::string text;
};

// Topic number → the summed bag of all its segments, for the topics of one session.
using TopicMap = std::map<int64_t, TermBag>;

// What a rewrite from some position on carries over from the session's segments before it.
struct EarlierSegments {
  TopicMap topics;
  int64_t next_seg_no = 0;
  bool exists = false;      // a segment lies before the rewritten ones
  int64_t last_topic = 0;   // the topic of that last earlier segment
};

inline constexpr std::string_view kNodeRowSql =
    "INSERT OR REPLACE INTO node_topics(node_id, session_ref, topic_no, seg_no, pos) VALUES(?1,?2,?3,?4,?5)";
inline constexpr std::string_view kSegmentRowSql =
    "INSERT OR REPLACE INTO topic_segments(session_ref, seg_no, start_pos, topic_no, started_at, last_at_utc, n, "
    "terms) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";

// The cosine of the summed first 3 non-empty bags left of a (down to s) and from a on; absent when
// either side has none.
std::optional<double> window_sim(std::span<const TermBag> bags, size_t s, size_t a);

// The ascending start positions of the segments (0 first; none for no bags). A cut needs a
// segment of two turns before it and a turn with terms at it, and waits while the similarity
// still falls at the next position.
std::vector<size_t> segment_bags(std::span<const TermBag> bags, double tau);

// Segments the items, which start at position `base` of the session, chooses their topics and
// writes their rows through the two statements (prepared from kNodeRowSql and kSegmentRowSql).
// Stops at the first failing statement with SQLite's error; rows written before stay.
Status write_segments(std::string_view session, std::span<const SessionItem> items, int64_t base,
                      EarlierSegments earlier, const SegmentOptions& options, Stmt& node_row, Stmt& segment_row);

}  // namespace tolva::vemora::topics
