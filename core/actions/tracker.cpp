// Action activity tracking over the shell action journal.
#include "actions/tracker.h"

#include <chrono>
#include <type_traits>
#include <variant>

#include "common/unicode.h"
#include "vemora/engine.h"

namespace tolva::actions {

namespace {

// `substr` clamps its count, so a text shorter than the prefix compares unequal instead of
// failing.
bool begins(std::string_view t, std::string_view prefix) { return t.substr(0, prefix.size()) == prefix; }

}  // namespace

// Trimming and lowercasing come first, so " Codex-CLI " is tested as "codex-cli" and yields
// "codex".
ActionExecutor ActionExecutor::from_provider_id(std::string_view id) {
  const std::string t = uni::ascii_lower(uni::trim(id));
  if (begins(t, "claude")) return named("claude");
  if (begins(t, "codex")) return named("codex");
  if (begins(t, "devin")) return named("devin");
  if (begins(t, "agy") || begins(t, "gemini")) return gemma();
  if (begins(t, "deepseek")) return named("deepseek");
  // From here the match is exact: "matcher:x" falls through to the last line and becomes a named
  // "matcher", unequal to `matcher()` although `text()` agrees.
  if (t == "matcher") return matcher();
  if (t == "zazedo") return zazedo();
  if (t == "dsh") return named("deepseek");
  // Without a colon `find` gives npos and the whole id is kept; "openai:gpt-4o" gives "openai",
  // while a blank id or ":x" gives "unknown".
  std::string head = t.substr(0, t.find(':'));
  return named(head.empty() ? "unknown" : head);
}

std::string ActionExecutor::text() const {
  switch (kind_) {
    case Kind::matcher: return "matcher";
    case Kind::gemma: return "gemma";
    case Kind::zazedo: return "zazedo";
    case Kind::named: return name_;
  }
  return name_;
}

Result<ActionActivityTracker> ActionActivityTracker::open(const std::filesystem::path& dir, std::string dialog_id,
                                                          std::string request_id, ActionExecutor executor,
                                                          const Clock& clock) {
  TOLVA_TRY_ASSIGN(auto journal, ShellActionJournal::open(dir / "actions.db", clock));
  (void)journal.recover_pending_intents();
  // Seeding from the clock keeps event ids apart when a later tracker reuses a request id: a start
  // of 5000 makes the first call "{request_id}-5001".
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  return ActionActivityTracker(std::move(journal), std::move(dialog_id), std::move(request_id), std::move(executor),
                               static_cast<uint64_t>(millis));
}

void ActionActivityTracker::on_activity(const providers::ProviderActivity& event) {
  if (const auto* call = std::get_if<providers::ToolCall>(&event)) {
    // Advances even if the journal write then fails, so no number is used twice within a tracker.
    ++sequence_;
    std::string event_id = request_id_ + "-" + std::to_string(sequence_);
    auto recorded = journal_.record_intent(event_id, request_id_, dialog_id_, static_cast<int64_t>(sequence_),
                                           call->name, "1.0", executor_.text(), call->summary + " " + call->input);
    // Only a stored intent can receive an outcome. A repeated call id points to its newest intent.
    if (recorded) pending_calls_.insert_or_assign(call->id, std::move(event_id));
    return;
  }
  if (const auto* result = std::get_if<providers::ToolResult>(&event)) {
    auto it = pending_calls_.find(result->id);
    // A result without a journaled call, or a second one for the same call, is dropped.
    if (it == pending_calls_.end()) return;
    // The event id is moved out first because `erase` destroys the entry.
    std::string event_id = std::move(it->second);
    pending_calls_.erase(it);
    (void)journal_.record_outcome(event_id, result->ok, result->output);
  }
}

Result<size_t> ActionActivityTracker::finish_and_deliver(MemoryIngest& memory, const RetryPacing& pacing) {
  return journal_.deliver_to_vemo(memory, dialog_id_, pacing);
}

// The adapter lives on this stack frame, which suffices because delivery finishes before
// returning; pacing is the default.
Result<size_t> ActionActivityTracker::finish_and_deliver(vemora::Engine& engine) {
  EngineIngest memory(engine);
  return finish_and_deliver(memory);
}

}  // namespace tolva::actions
