// The topic service over the engine's topic module.
#include "vemora/topics/topic_threads.h"

#include "vemora/topics/context.h"
#include "vemora/topics/term_bag.h"
#include "vemora/topics/upkeep.h"

namespace tolva::vemora::topics {

// Passes each call to the free function of the same name in topics, keeping no state between
// calls. The topics:: qualifier is needed, since an unqualified name would find the member itself.
// The two index writers take their options from SegmentOptions::from_env at every call.
std::optional<TopicCtx> TopicThreads::context(Conn& conn, const TopicOpts& opts, std::string_view question) const {
  return topics::context(conn, opts, question);
}

bool TopicThreads::is_stop_term(std::string_view term) const { return topics::is_stop_term(term); }

Result<bool> TopicThreads::ingest_enabled(Conn& conn) const { return topics::ingest_enabled(conn); }

Status TopicThreads::rebuild_session(Conn& conn, std::string_view session) const {
  return topics::rebuild_session(conn, session, SegmentOptions::from_env());
}

Status TopicThreads::on_ingest(Conn& conn, const std::vector<IngestedNode>& nodes) const {
  return topics::on_ingest(conn, nodes, SegmentOptions::from_env());
}

}  // namespace tolva::vemora::topics
