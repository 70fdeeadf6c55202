// The topic context of a recall: which session and topic a query belongs to, and which indexed
// nodes of that session lie inside and outside the topic. Read only, over whichever writer filled
// the index (the engine's threads or the topic tabs); never fails: anything unreadable gives no
// context, so recall goes on without topic scoping. Caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::topics {

// The session's topic for the query: the topic of its last indexed node, unless an earlier topic
// resembles the query more, by at least `reentry`. Absent when the session has no indexed node or
// its rows cannot be read.
std::optional<int64_t> resolve_topic(Conn& conn, std::string_view session, std::string_view query, double reentry);

// The context of the options' session (else the latest one) and topic (else the resolved one);
// absent without node_topics, without such a session, or when the topic has no node there.
std::optional<TopicCtx> context(Conn& conn, const TopicOpts& opts, std::string_view query);

}  // namespace tolva::vemora::topics
