// The driver's own test commands.
#include "command_driver/test_commands.h"

#include <chrono>

#include "app/permission_gate.h"
#include "app/shell_state.h"

namespace tolva::testing {

// Lets tests hold pool workers at named gates and drive the turn flag and permission prompts
// through ordinary commands. A blocked call counts itself in waiting_ and sleeps until its own
// gate or all_open_ is set; release() and open_all() set those flags under the same mutex and then
// wake the sleepers. Gates are never closed again, so a later block on an opened gate returns at
// once. The command closures share one TestGates through the shared_ptr.
void TestGates::block(const std::string& gate) {
  std::unique_lock lock(mutex_);
  ++waiting_[gate];
  changed_.wait(lock, [&] { return all_open_ || open_[gate]; });
  --waiting_[gate];
}

size_t TestGates::release(const std::string& gate) {
  size_t released = 0;
  {
    std::lock_guard lock(mutex_);
    open_[gate] = true;
    // Read under the lock that opens the gate, before a sleeper can wake and lower the count: with
    // two calls blocked on a gate, its first release answers 2.
    released = waiting_[gate];
  }
  // One condition variable serves all gates, so waking a single thread could pick a waiter of
  // another gate, which would go back to sleep and leave the right one blocked.
  changed_.notify_all();
  return released;
}

void TestGates::open_all() {
  {
    std::lock_guard lock(mutex_);
    all_open_ = true;
  }
  changed_.notify_all();
}

size_t TestGates::waiting(const std::string& gate) const {
  std::lock_guard lock(mutex_);
  // A lookup with find() keeps this const and adds no entry for a gate nobody has used.
  auto it = waiting_.find(gate);
  return it == waiting_.end() ? 0 : it->second;
}

void bind_test_commands(shell::CommandTable& table, std::shared_ptr<TestGates> gates) {
  using shell::CommandArgs;
  using shell::CommandContext;
  using shell::CommandResult;
  table.bind({"tolva_test_block", shell::Runs::task, false, "test block task failed: ",
              [gates](CommandContext&, const CommandArgs& args) -> CommandResult {
                TOLVA_TRY_ASSIGN(auto gate, args.required<std::string>("gate"));
                gates->block(gate);
                return nlohmann::ordered_json(gate);
              }});
  // Runs on main, not as a task: if blocked calls held every pool worker, a release queued behind
  // them could never run.
  table.bind({"tolva_test_release", shell::Runs::main, false, "",
              [gates](CommandContext&, const CommandArgs& args) -> CommandResult {
                TOLVA_TRY_ASSIGN(auto gate, args.required<std::string>("gate"));
                return nlohmann::ordered_json(gates->release(gate));
              }});
  table.bind({"tolva_test_turn", shell::Runs::main, true, "",
              [](CommandContext& context, const CommandArgs& args) -> CommandResult {
                TOLVA_TRY_ASSIGN(auto on, args.required<bool>("on"));
                TOLVA_TRY_ASSIGN(auto window, args.optional<bool>("window"));
                if (!on) {
                  shell::end_window_turn(*context.state);  // clears the flag whoever set it
                } else if (!window.value_or(false)) {
                  // A plain store succeeds even when the flag is already set, whereas the window's
                  // own turn below is refused in that case.
                  context.state->turn_in_flight->store(true);  // as a turn beside the window holds it
                } else if (!shell::begin_window_turn(*context.state)) {
                  return fail("a turn already holds the flag");
                }
                return nlohmann::ordered_json(nullptr);
              }});
  table.bind({"tolva_test_permission", shell::Runs::task, true, "test permission task failed: ",
              [](CommandContext& context, const CommandArgs& args) -> CommandResult {
                TOLVA_TRY_ASSIGN(auto id, args.required<std::string>("id"));
                TOLVA_TRY_ASSIGN(auto timeout, args.required<uint64_t>("timeoutMs"));
                providers::PermissionPrompt prompt;
                prompt.tool = "shell";
                prompt.kind = "execute";
                prompt.call_id = "call-1";
                prompt.title = "Запустить команду";
                prompt.input = "ls";
                // The byte length of the input above: "ls" is 2. Change both together.
                prompt.input_bytes = 2;
                shell::WindowShell* window = context.window;
                // Holds this pool worker until a decision comes or the timeout passes; the event
                // goes out through the window meanwhile, so a test can answer it by `id`.
                auto decision = shell::await_permission_decision(
                    *context.state->pending_permissions, prompt, id, std::chrono::milliseconds(timeout),
                    [window](const nlohmann::ordered_json& event) { shell::emit_event(*window, event); });
                nlohmann::ordered_json out;
                out["allowed"] = decision.allowed;
                out["reason"] = std::string(decision.reason);
                return out;
              }});
}

}  // namespace tolva::testing
