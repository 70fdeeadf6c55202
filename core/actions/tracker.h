// Action activity tracking: turns the activity events of one agent request into rows of the shell
// action journal (a ToolCall becomes an intent, its ToolResult the outcome) and, when the request
// is over, delivers the journal's pending rows to memory. ActionExecutor names who carried the
// actions out. A tracker is not thread-safe: the turn runner keeps it behind its own lock, since
// events arrive on the provider's threads while the runner calls finish_and_deliver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "actions/journal.h"
#include "common/clock.h"
#include "common/result.h"
#include "providers/model_provider.h"

namespace tolva::actions {

class ActionExecutor {
 public:
  enum class Kind { matcher, gemma, zazedo, named };

  static ActionExecutor matcher() { return ActionExecutor(Kind::matcher, {}); }
  static ActionExecutor gemma() { return ActionExecutor(Kind::gemma, {}); }
  static ActionExecutor zazedo() { return ActionExecutor(Kind::zazedo, {}); }
  static ActionExecutor named(std::string name) { return ActionExecutor(Kind::named, std::move(name)); }
  // The executor of a provider id or engine name ("claude", "Codex-CLI", "openai:gpt-4o", "dsh").
  static ActionExecutor from_provider_id(std::string_view id);

  Kind kind() const { return kind_; }
  // "matcher", "gemma", "zazedo" or the name: the journal's executor column.
  std::string text() const;
  bool operator==(const ActionExecutor&) const = default;

 private:
  ActionExecutor(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

class ActionActivityTracker {
 public:
  // Opens `dir`/actions.db, turns rows left in intent into needs_check, and starts the action
  // sequence at the current time in milliseconds.
  static Result<ActionActivityTracker> open(const std::filesystem::path& dir, std::string dialog_id,
                                            std::string request_id, ActionExecutor executor,
                                            const Clock& clock = system_clock());

  // Journals a ToolCall as an intent and a ToolResult as the outcome of its call; errors are
  // dropped, other events ignored.
  void on_activity(const providers::ProviderActivity& event);

  Result<size_t> finish_and_deliver(MemoryIngest& memory, const RetryPacing& pacing = default_retry_pacing());
  Result<size_t> finish_and_deliver(vemora::Engine& engine);

  ShellActionJournal& journal() { return journal_; }

 private:
  ActionActivityTracker(ShellActionJournal journal, std::string dialog_id, std::string request_id,
                        ActionExecutor executor, uint64_t sequence)
      : journal_(std::move(journal)),
        dialog_id_(std::move(dialog_id)),
        request_id_(std::move(request_id)),
        executor_(std::move(executor)),
        sequence_(sequence) {}

  ShellActionJournal journal_;
  std::string dialog_id_;
  std::string request_id_;
  ActionExecutor executor_;
  std::map<std::string, std::string, std::less<>> pending_calls_;  // tool-call id -> event id
  uint64_t sequence_;
};

}  // namespace tolva::actions
