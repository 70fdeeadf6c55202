/*
 * Holds the two shared slots of an agent provider and turns a plain completion into a streaming
 * one whose pieces are thrown away, leaving only the final result.
 */
#include "agents/agent_provider.h"

namespace tolva::agents {

const providers::DeltaCallback& ignore_deltas() {
  // Being static, the callback outlives the call, so the returned reference stays valid.
  static const providers::DeltaCallback callback = [](std::string_view) {};
  return callback;
}

AgentProvider::AgentProvider()
    : observed_(std::make_shared<providers::ObservedModelSlot>()),
      activity_(std::make_shared<ActivitySlot>()) {}

AgentProvider::AgentProvider(providers::SharedObservedModel observed, SharedActivity activity)
    : observed_(std::move(observed)), activity_(std::move(activity)) {}

Result<std::string> AgentProvider::complete(std::string_view system, std::string_view user) const {
  return complete_stream(system, user, ignore_deltas());
}

std::optional<std::string> AgentProvider::observed_model() const { return observed_->get(); }

void AgentProvider::set_activity_sink(providers::ActivitySink sink) const {
  activity_->set(std::move(sink));
}

}  // namespace tolva::agents
