/*
 * Turns what a provider reports during a turn into JSON events on the turn's emitter, and turns
 * the user's decision on a tool back into a bool. An activity passes through the tracker, if any,
 * and then the emitter; answer pieces go straight to the emitter. A permission prompt blocks the
 * provider's calling thread until a decision, timeout or stop. Each callback holds its own share
 * of the emitter, so it stays usable after its maker has returned.
 */
#include "app/turn_callbacks.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "common/crypto.h"
#include "common/unicode.h"

namespace tolva::shell {

using nlohmann::ordered_json;

ordered_json activity_event(const providers::ProviderActivity& activity) {
  return std::visit(
      [](const auto& event) -> ordered_json {
        using T = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<T, providers::Thought>) {
          return {{"t", "thought"}, {"text", event.text}};
        } else if constexpr (std::is_same_v<T, providers::ToolCall>) {
          return {{"t", "toolcall"}, {"id", event.id}, {"name", event.name}, {"summary", event.summary},
                  {"input", event.input}};
        } else if constexpr (std::is_same_v<T, providers::ToolResult>) {
          return {{"t", "toolres"},
                  {"id", event.id},
                  {"name", event.name},
                  {"ok", event.ok},
                  {"output", event.output},
                  {"preview", std::string(utf8::prefix(event.output, kToolPreviewChars))}};
        } else {
          // The last branch takes whatever alternative is left, so a new activity type needs a
          // branch of its own above.
          return {{"t", "swarm"}, {"member", event.member}, {"status", event.status}, {"detail", event.detail}};
        }
      },
      activity);
}

providers::ActivitySink make_activity_sink(TurnEmitter emit, std::shared_ptr<LockedTracker> tracker) {
  return std::make_shared<const std::function<void(const providers::ProviderActivity&)>>(
      [emit = std::move(emit), tracker = std::move(tracker)](const providers::ProviderActivity& activity) {
        if (tracker) {
          // The lock covers the recording only and is released before the event is emitted, so a
          // slow emitter does not hold up other users of the tracker.
          std::lock_guard lock(tracker->mutex);
          tracker->tracker.on_activity(activity);
        }
        (*emit)(activity_event(activity));
      });
}

providers::DeltaCallback make_answer_stream(TurnEmitter emit) {
  return [emit = std::move(emit)](std::string_view piece) {
    (*emit)(ordered_json{{"t", "delta"}, {"text", std::string(piece)}});
  };
}

providers::PermissionHandler make_permission_handler(TurnEmitter emit, std::shared_ptr<PendingPermissions> pending,
                                                     std::chrono::nanoseconds timeout, std::stop_token turn_over) {
  return std::make_shared<const std::function<bool(const providers::PermissionPrompt&)>>(
      [emit = std::move(emit), pending = std::move(pending), timeout,
       turn_over = std::move(turn_over)](const providers::PermissionPrompt& prompt) {
        auto random = random_hex_128();
        if (!random) return false;
        const PermissionEmit send = [&emit](const ordered_json& event) { (*emit)(event); };
        // An asker that gives up sooner closes the prompt then, so no later answer is taken as given.
        std::chrono::nanoseconds wait = timeout;
        // With a timeout of 60 s, a prompt that allows 10 s waits 10 s, one that allows 90 s waits
        // 60 s, and a negative value waits 0.
        if (prompt.answer_within) wait = std::clamp<std::chrono::nanoseconds>(*prompt.answer_within, {}, timeout);
        return await_permission_decision(*pending, prompt, "perm-" + *random, wait, send, turn_over).allowed;
      });
}

}  // namespace tolva::shell
