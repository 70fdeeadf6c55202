// The two tables of the topic index (node_topics: one row per indexed node; topic_segments: one
// row per segment), their creation and migration, and the predicate that says which nodes the
// index covers. Runs on the caller's connection and thread, inside whatever transaction the
// caller holds; no state of its own.
#pragma once

#include <string_view>

#include "common/result.h"
#include "vemora/db/conn.h"

namespace tolva::vemora::topics {

// The nodes the index covers, over the alias n for nodes: the live tier, the kinds of a
// conversation, not redacted by the owner and neither erased nor superseded.
inline constexpr std::string_view kEligibleFilter =
    "n.origin_tier='head' AND n.kind IN ('say','question','note')\n"
    "    AND n.text != '[REDACTED_BY_OWNER]'\n"
    "    AND NOT EXISTS (SELECT 1 FROM node_marks m WHERE m.node_id=n.id AND m.mark IN ('erased','superseded'))";

// Creates the tables and indexes when missing, drops the index of the earlier layout and adds and
// fills topic_segments.last_at_utc where an earlier layout lacks it. Stops at the first failing
// batch with SQLite's error; batches already run stay applied. The topic tabs share these tables
// and run it on their own connection.
Status ensure_topic_schema(sql::Db& db);
inline Status ensure_topic_schema(Conn& conn) { return ensure_topic_schema(conn.db()); }

// Whether topic_segments has the column last_at_utc; false on any failure.
bool has_column(sql::Db& db);
inline bool has_column(Conn& conn) { return has_column(conn.db()); }

}  // namespace tolva::vemora::topics
