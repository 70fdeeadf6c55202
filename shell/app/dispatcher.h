// The one command dispatcher. A CommandTable binds each command name the page may invoke to
// its handler, whether it runs on the command thread ("main") or as a task on the shared
// thread pool, and, for tasks, the prefix of its worker-failure text. The Dispatcher matches a
// name exactly, reads nothing itself and answers each call exactly once through its Reply:
// main handlers inside dispatch(), tasks from a pool thread while dispatch() has returned.
// Arguments are read by the handlers through CommandArgs, whose errors name the command and
// the key. A built table is read-only and may be shared; dispatch() may be called from any
// thread. The table and what the context points to must outlive the pool's tasks (shut the
// pool down first).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/find_binary.h"
#include "common/json_record.h"
#include "common/result.h"
#include "common/thread_pool.h"
#include "platform/window_shell.h"

namespace tolva::shell {

struct ShellState;
class SpeechSynth;
class MicRecorder;

// The argument object of one call, read key by key in the order the handler asks for them.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const jsonio::Node& args) : command_(command), args_(args) {}

  // A key that must be present and of type T.
  template <class T>
  Result<T> required(std::string_view key) const {
    const jsonio::Node* node = find(key);
    if (node == nullptr || node->kind == jsonio::Kind::null) {
      if constexpr (std::is_same_v<T, nlohmann::json>) {
        if (node != nullptr) return nlohmann::json(nullptr);  // any JSON value, null included
      }
      return fail(invalid(key, "missing required key `" + std::string(key) + "`"));
    }
    T value{};
    if (auto fault = jsonio::detail::read_value(*node, value)) return fail(invalid(key, fault->message));
    return value;
  }

  // A key that may be absent or null (both: not given).
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const jsonio::Node* node = find(key);
    if (node == nullptr || node->kind == jsonio::Kind::null) return std::optional<T>();
    T value{};
    if (auto fault = jsonio::detail::read_value(*node, value)) return fail(invalid(key, fault->message));
    return std::optional<T>(std::move(value));
  }

  // A key that must hold a record read by `reader` (an object, or an array where the record
  // accepts one); its errors are the reader's, naming the command and this key.
  template <class T>
  Result<T> record(std::string_view key, const jsonio::Record<T>& reader) const {
    const jsonio::Node* node = find(key);
    if (node == nullptr) return fail(invalid(key, "missing required key `" + std::string(key) + "`"));
    auto value = reader.read_node(*node);
    if (!value) return fail(invalid(key, value.error()));
    return value;
  }

  // A key that must hold a value read by `reader` from the parsed tree; its errors are the
  // reader's, naming the command and this key.
  template <class T>
  Result<T> read_with(std::string_view key, Result<T> (*reader)(const jsonio::Node&)) const {
    const jsonio::Node* node = find(key);
    if (node == nullptr) return fail(invalid(key, "missing required key `" + std::string(key) + "`"));
    auto value = reader(*node);
    if (!value) return fail(invalid(key, value.error()));
    return value;
  }

  const std::string_view command() const { return command_; }

 private:
  const jsonio::Node* find(std::string_view key) const {
    return args_.kind == jsonio::Kind::object ? args_.find(key) : nullptr;
  }
  std::string invalid(std::string_view key, const std::string& reason) const;

  std::string_view command_;
  const jsonio::Node& args_;
};

// What a handler may reach: the shared state (absent before start-up registered it), the
// window shell, the pool for blocking work, the voice layers (absent where nothing speaks or
// records) and the search list for outside programs (absent: find_binary's standard one).
// `quit` is the program's quit as it stood when the call came in (the dispatcher sets it from
// the state's provider pool): a task still waiting for a worker at the quit sees it stopped.
struct CommandContext {
  ShellState* state = nullptr;
  WindowShell* window = nullptr;
  ThreadPool* pool = nullptr;
  SpeechSynth* speech = nullptr;
  MicRecorder* microphone = nullptr;
  const BinarySearch* programs = nullptr;
  std::stop_token quit;
};

using CommandResult = Result<nlohmann::ordered_json>;
using CommandHandler = std::function<CommandResult(CommandContext& context, const CommandArgs& args)>;

enum class Runs { main, task };

struct CommandBinding {
  std::string name;
  Runs runs = Runs::main;
  bool needs_state = true;
  std::string failure_prefix;  // tasks: prepended to the description of a failed worker
  CommandHandler handler;
};

class CommandTable {
 public:
  // A second binding of one name replaces nothing: it is refused (false).
  bool bind(CommandBinding binding);
  const CommandBinding* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandBinding, std::less<>> bindings_;
};

// The answer to a command that needs the state when none is managed.
std::string state_not_managed(std::string_view command);

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, CommandContext context) : table_(table), context_(context) {}

  // Runs or starts the command. False when the name is not bound: nothing ran and the reply
  // was not called (the window shell answers command_not_found).
  bool dispatch(const std::string& name, jsonio::Node args, Reply reply);

 private:
  const CommandTable& table_;
  CommandContext context_;
};

}  // namespace tolva::shell
