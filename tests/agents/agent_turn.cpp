/*
 * Runs one streamed turn of a provider and gathers its pieces, result and activity into one
 * record, with a sink installed before the turn and removed after it.
 */
#include "agent_turn.h"

#include <memory>
#include <mutex>

namespace tolva::agents::testing {

std::string describe(const providers::ProviderActivity& event) {
  if (auto* t = std::get_if<providers::Thought>(&event)) return "thought:" + t->text;
  if (auto* c = std::get_if<providers::ToolCall>(&event)) return "call:" + c->name + ":" + c->input;
  if (auto* r = std::get_if<providers::ToolResult>(&event)) {
    return std::string("result:") + (r->ok ? "ok:" : "fail:") + r->id;
  }
  return "swarm:" + std::get<providers::Swarm>(event).member;
}

TurnRecord run_turn(const providers::ModelProvider& provider, std::string_view system,
                    std::string_view user) {
  struct Events {
    std::mutex mutex;
    std::vector<std::string> list;
  };
  auto events = std::make_shared<Events>();
  // The callback shares ownership of the list, so it stays valid for as long as a copy of the sink
  // exists. The lock allows for events raised on another thread.
  provider.set_activity_sink(std::make_shared<const std::function<void(const providers::ProviderActivity&)>>(
      [events](const providers::ProviderActivity& e) {
        std::lock_guard lock(events->mutex);
        events->list.push_back(describe(e));
      }));
  // The empty error only fills the field until the turn's result replaces it.
  TurnRecord turn{{}, fail(""), {}};
  turn.result = provider.complete_stream(system, user, [&](std::string_view piece) {
    turn.pieces.emplace_back(piece);
  });
  provider.set_activity_sink(nullptr);
  std::lock_guard lock(events->mutex);
  turn.activity = events->list;
  return turn;
}

}  // namespace tolva::agents::testing
