// Keeping the topic index in step with the memory: whether the ingest maintains it, the rebuild
// of every session or of one, the rewrite of a session's tail and the incremental upkeep of a
// stored batch. Runs on the caller's connection and thread inside the caller's transaction (the
// ingest batch): a failure returns SQLite's error and the caller rolls back.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"
#include "vemora/topics/options.h"
#include "vemora/topics/segmentation.h"

namespace tolva::vemora::topics {

struct TopicCounts {
  int64_t sessions = 0;
  int64_t segments = 0;
  int64_t topics = 0;

  bool operator==(const TopicCounts&) const = default;
};

// VEMO_TOPICS off: false. Where the topic tabs exist (tolva_topic_tabs) they are the one writer of
// the index: false, with one warning line per process when VEMO_TOPICS asks for on. On: true,
// after building the whole index when node_topics is missing. Otherwise whether node_topics exists.
Result<bool> ingest_enabled(Conn& conn);

// Rewrites the index of every session and reports its size.
Result<TopicCounts> rebuild_all(Conn& conn, const SegmentOptions& options);

// Rewrites the index of one session from its eligible nodes.
Status rebuild_session(Conn& conn, std::string_view session, const SegmentOptions& options);

// Rewrites the session's index from position p on: `items` is the session's whole ordered list;
// the segments before p stay and carry their topics into the rewrite.
Status resegment_from(Conn& conn, std::string_view session, std::span<const SessionItem> items, size_t p,
                      const SegmentOptions& options);

// Extends the index of each session named by the batch (sessions in byte order), or rewrites a
// session whose index no longer matches its eligible nodes.
Status on_ingest(Conn& conn, std::span<const IngestedNode> nodes, const SegmentOptions& options);

Result<TopicCounts> counts(Conn& conn);

}  // namespace tolva::vemora::topics
