// The part every command-line agent provider shares: the observed-model slot and the activity
// slot it keeps for its life (shared with the readers of its agent's output), and the operations
// that only read or replace them. A subclass supplies complete_stream; complete runs it with a
// callback that ignores the pieces. Thread-safe as the slots are.
#pragma once

#include <string>
#include <string_view>

#include "agents/slots.h"
#include "providers/model_provider.h"
#include "providers/observed_model.h"

namespace tolva::agents {

class AgentProvider : public providers::ModelProvider {
 public:
  Result<std::string> complete(std::string_view system, std::string_view user) const override;
  bool is_echo() const override { return false; }
  std::optional<std::string> observed_model() const override;
  void set_activity_sink(providers::ActivitySink sink) const override;

 protected:
  AgentProvider();  // two new, empty slots
  // Slots shared with another provider (a warm provider's, for its cold fallback).
  AgentProvider(providers::SharedObservedModel observed, SharedActivity activity);

  providers::SharedObservedModel observed_;
  SharedActivity activity_;
};

// A delta callback that drops every piece.
const providers::DeltaCallback& ignore_deltas();

}  // namespace tolva::agents
