// Command dispatch: exact name lookup, main commands inside the call, task commands on the
// pool, one answer per call.
#include "app/dispatcher.h"

#include <exception>
#include <memory>
#include <mutex>

#include "app/shell_state.h"

namespace tolva::shell {

namespace {

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// Writes the outcome as the answer; a value that cannot be written as JSON answers the
// writer's error text.
Answer to_answer(const CommandResult& result) {
  if (!result) return Answer{false, result.error()};
  try {
    return Answer{true, result->dump()};
  } catch (const std::exception& error) {
    return Answer{false, error.what()};
  }
}

}  // namespace

std::string CommandArgs::invalid(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

bool CommandTable::bind(CommandBinding binding) {
  std::string name = binding.name;
  return bindings_.emplace(std::move(name), std::move(binding)).second;
}

const CommandBinding* CommandTable::find(std::string_view name) const {
  auto it = bindings_.find(name);
  return it == bindings_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, binding] : bindings_) out.push_back(name);
  return out;
}

std::string state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) + "`";
}

bool Dispatcher::dispatch(const std::string& name, jsonio::Node args, Reply reply) {
  const CommandBinding* binding = table_.find(name);
  if (binding == nullptr) return false;

  if (binding->needs_state && context_.state == nullptr) {
    reply(Answer{false, state_not_managed(name)});
    return true;
  }

  // The quit token of the call's arrival: one taken when a queued task starts would be the fresh
  // one handed out after the quit, and the task's requests would run to their limits.
  CommandContext context = context_;
  if (context.state != nullptr && context.state->provider_pool) {
    context.quit = context.state->provider_pool->quit_token();
  }

  if (binding->runs == Runs::main) {
    CommandResult result;
    try {
      CommandArgs reader(binding->name, args);
      result = binding->handler(context, reader);
    } catch (...) {
      result = fail("command " + name + " failed: " + describe_current_exception());
    }
    reply(to_answer(result));
    return true;
  }

  // Task: arguments are read and the handler run on a pool thread; the call is handled now.
  // The answer travels through a shared flag so that exactly one of the task and the
  // refusal of a stopped pool answers.
  auto once = std::make_shared<std::once_flag>();
  auto answer = [once, reply](const Answer& a) { std::call_once(*once, [&] { reply(a); }); };
  const CommandBinding* bound = binding;
  auto held_args = std::make_shared<jsonio::Node>(std::move(args));
  bool queued = context.pool != nullptr && context.pool->post([bound, context, held_args, answer]() mutable {
    CommandResult result;
    try {
      CommandArgs reader(bound->name, *held_args);
      result = bound->handler(context, reader);
    } catch (...) {
      result = fail(bound->failure_prefix + describe_current_exception());
    }
    held_args.reset();
    answer(to_answer(result));
  });
  if (!queued) answer(Answer{false, binding->failure_prefix + "thread pool is shut down"});
  return true;
}

}  // namespace tolva::shell
