// The three callbacks a window turn lends its provider: the activity sink (reasoning, tool calls
// and results, swarm reports, recorded in the action journal when the turn has a tracker), the
// answer stream, and the permission handler that asks the user through the page and waits for
// the answer. Each turns what it gets into events on the turn's emitter. They run on whatever
// thread the provider calls them from; the tracker they share is behind its own lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "actions/tracker.h"
#include "app/permission_gate.h"
#include "providers/model_provider.h"

namespace tolva::shell {

// Sends one event on "tolva-event"; shared by a turn, its callbacks and its after-answer steps,
// callable from any thread. A lost event is not reported.
using TurnEmitter = std::shared_ptr<const std::function<void(const nlohmann::ordered_json&)>>;

// A turn's action tracker behind the lock its users share.
struct LockedTracker {
  explicit LockedTracker(actions::ActionActivityTracker opened) : tracker(std::move(opened)) {}
  std::mutex mutex;
  actions::ActionActivityTracker tracker;
};

// How many characters of a tool's output the "toolres" event previews.
inline constexpr size_t kToolPreviewChars = 120;

// The event of one activity: "thought", "toolcall", "toolres" (with the whole output and a
// preview of its first characters) or "swarm".
nlohmann::ordered_json activity_event(const providers::ProviderActivity& activity);

// Records the activity with the tracker (when there is one), then emits its event.
providers::ActivitySink make_activity_sink(TurnEmitter emit, std::shared_ptr<LockedTracker> tracker);

// Emits each piece of the answer as a "delta" event, in order, unbuffered.
providers::DeltaCallback make_answer_stream(TurnEmitter emit);

// Gives each prompt the id "perm-{32 hex}" and waits for the user's decision through the open
// prompts of the shell (at most `timeout`); without a random source the tool is refused at once.
// A stop on `turn_over` (the turn has ended) withdraws the prompts still open and refuses later
// ones without asking: an agent's hook may still be waiting when the turn is over.
providers::PermissionHandler make_permission_handler(TurnEmitter emit, std::shared_ptr<PendingPermissions> pending,
                                                     std::chrono::nanoseconds timeout = kPermissionTimeout,
                                                     std::stop_token turn_over = {});

}  // namespace tolva::shell
