// The one interface behind every way of answering a turn: the echo and offline models, the HTTP
// chat model, the command-line agents, the warm agents and the fallback chain. A provider is owned
// by one holder and lent to a session for a turn; its operations are const and may be called from
// several threads over its life, so implementations keep changing state in lock-guarded cells.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace tolva::providers {

// One event of an agent's work, shown live in the window.
struct Thought {
  std::string text;
};
struct ToolCall {
  std::string id;  // may be empty; names the same call as a later ToolResult
  std::string name;
  std::string summary;
  std::string input;
};
struct ToolResult {
  std::string id;
  std::string name;
  std::string output;
  bool ok = true;
};
struct Swarm {
  std::string member;
  std::string status;
  std::string detail;
};
using ProviderActivity = std::variant<Thought, ToolCall, ToolResult, Swarm>;

// One request to let an agent's tool run.
struct PermissionPrompt {
  std::string tool;
  std::string kind;
  std::string call_id;
  std::optional<std::string> server;
  std::string title;
  std::string input;  // made safe for display, possibly shortened
  uint64_t input_bytes = 0;
  bool input_truncated = false;
  bool input_missing = false;
  // How long the asker still waits for the answer, when it gives up on its own (a hook queued in
  // the permission bridge); an answer after that no longer reaches the tool. Not shown.
  std::optional<std::chrono::milliseconds> answer_within;
};

// Receives consecutive pieces of the answer, on the thread that called complete_stream and only
// during that call.
using DeltaCallback = std::function<void(std::string_view piece)>;

// Shared with the provider; may be called from any thread.
using ActivitySink = std::shared_ptr<const std::function<void(const ProviderActivity&)>>;
// Shared with the provider; may be called from any thread and may block while the user decides.
using PermissionHandler = std::shared_ptr<const std::function<bool(const PermissionPrompt&)>>;

// The handler of unattended turns (scheduled jobs, companion runs): nobody is there to decide, so
// every request is refused.
inline PermissionHandler deny_all_permissions() {
  return std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
      [](const PermissionPrompt&) { return false; });
}

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;

  // Answers one turn without streaming.
  virtual Result<std::string> complete(std::string_view system, std::string_view user) const = 0;
  // True for providers that consult no language model at all.
  virtual bool is_echo() const = 0;
  // True only for a provider that answers from the persona's memory alone.
  virtual bool is_memory_only() const { return false; }
  // The model id the provider learned from the model or agent itself.
  virtual std::optional<std::string> observed_model() const { return std::nullopt; }
  // Installs (or with nullptr removes) the sink for the following turns.
  virtual void set_activity_sink(ActivitySink /*sink*/) const {}
  virtual bool supports_permission_prompts() const { return false; }
  virtual void set_permission_handler(PermissionHandler /*handler*/) const {}
  // Answers one turn, passing the answer to `on_delta` in consecutive pieces.
  virtual Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                              const DeltaCallback& on_delta) const = 0;
};

using ProviderPtr = std::unique_ptr<ModelProvider>;

// Simulated streaming of a finished answer: pieces of 6 characters, the last one holding the rest;
// an empty text gives no call. Pieces never split a character.
void stream_chunks(std::string_view text, const DeltaCallback& on_delta);

// A model whose answer is ready at once (no network, no child process): its stream is the finished
// answer passed on in the pieces of stream_chunks.
class InstantAnswerModel : public ModelProvider {
 public:
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const DeltaCallback& on_delta) const final;
};

}  // namespace tolva::providers
