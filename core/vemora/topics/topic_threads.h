// The engine's topic threads as the topic service that ingest and recall consult: upkeep of the
// index after each stored batch, the topic context of a recall and the stop terms. Stateless and
// shared read-only; every call runs on the caller's connection and thread and reads the options
// it needs from the environment.
#pragma once

#include "vemora/services/recall_services.h"

namespace tolva::vemora::topics {

class TopicThreads final : public TopicService {
 public:
  std::optional<TopicCtx> context(Conn& conn, const TopicOpts& opts, std::string_view question) const override;
  bool is_stop_term(std::string_view term) const override;
  Result<bool> ingest_enabled(Conn& conn) const override;
  Status rebuild_session(Conn& conn, std::string_view session) const override;
  Status on_ingest(Conn& conn, const std::vector<IngestedNode>& nodes) const override;
};

}  // namespace tolva::vemora::topics
