// Recent-window recall: lists the newest eligible nodes of a time window (or the last N nodes)
// instead of ranking by relevance. Erased, superseded (unless historical mode is on), redacted,
// arm-tier and service texts, excluded ids and sessions, off-topic and digested nodes are left
// out; no session may crowd out the others; a question about a request puts the user's own turns
// first. The options come from the call's settings. Never fails: a failing query contributes nothing.
// Runs on the caller's thread and connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "vemo_api/memory_engine.h"
#include "vemora/context/recent_window.h"
#include "vemora/db/conn.h"
#include "vemora/recall_settings.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::context {

// One row of the recent query: the node row and its session.
struct RecentRow : NodeRow {
  std::string session_ref;  // NULL read as empty
};

// Nodes the current conversation must not see on the recent road.
struct Eligibility {
  IdSet off_topic_ids;  // the session's nodes of other topics (filter mode only)
  IdSet decayed_ids;    // nodes the digest pack has taken over

  static Eligibility for_recall(Conn& conn, const std::optional<TopicOpts>& topics, bool digest_on,
                                std::string_view question, const RecallServices& services);
  bool blocks(int64_t id) const { return off_topic_ids.contains(id) || decayed_ids.contains(id); }
};

// Which source kinds one recent query reads.
enum class SourceClause { Any, AgentsOnly, NotAgents };

// The recent query's rows, newest first; empty when the statement cannot run.
std::vector<RecentRow> fetch_recent_rows(Conn& conn, SourceClause sources, bool historical, std::string_view lower,
                                         std::string_view upper, const std::optional<std::string>& as_of,
                                         int64_t row_limit);

// The newest eligible nodes of the window as hits tagged "recent" (k = 0 is read as 1), with the
// call's recent-road settings.
std::vector<Hit> recent_hits_with(Conn& conn, const RecentWindow& window, std::optional<std::string_view> reference,
                                  size_t k, std::string_view question, const Eligibility& eligibility,
                                  const RecentSettings& settings, const Clock& clock = system_clock());
// The last 24 hours, or, when they hold nothing, the 24 hours up to the last activity.
std::vector<Hit> recent_hits_auto_with(Conn& conn, std::optional<std::string_view> reference, size_t k,
                                       std::string_view question, const Eligibility& eligibility,
                                       const RecentSettings& settings, const Clock& clock = system_clock());

}  // namespace tolva::vemora::context
