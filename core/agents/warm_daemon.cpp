// A warm turn holds its slot's lock from start to end, so one daemon never sees two turns at
// once. Reads from a daemon are bounded by a watchdog per section (the Codex handshake, each
// turn), stopped before the process can be reaped; the slot's kill switch is armed from the
// start of the process to just before it is reaped, for the same reason.
#include "agents/warm_daemon.h"

#include <variant>

#include "agents/activity.h"
#include "agents/agent_args.h"
#include "agents/agent_env.h"
#include "agents/child_end.h"
#include "agents/claude_stream_input.h"
#include "agents/cli_runner.h"
#include "agents/codex_app_server.h"
#include "agents/json_paths.h"
#include "agents/jsonrpc.h"
#include "agents/office_config.h"
#include "agents/stream_parsers.h"
#include "common/unicode.h"
#include "providers/tool_discovery.h"

namespace tolva::agents {

using providers::DaemonKillSwitch;
using providers::DeltaCallback;
using providers::ObservedModelSlot;
using providers::SharedObservedModel;

namespace {

constexpr std::string_view kEmptyAnswer = "прогретый демон вернул пустой ответ";
constexpr std::string_view kBrokeMidAnswer = "прогретый демон оборвался во время ответа";
constexpr std::string_view kStopped = "прогретый демон остановлен";

// What one attempt of a turn sees and leaves behind.
struct Attempt {
  std::string_view prompt;
  DeltaCallback on_delta;      // the caller's callback, marking `streamed`
  ActivitySlot activity;       // forwards to the provider's slot, marking `tool_started`
  ObservedModelSlot* model = nullptr;  // the provider's observed-model slot
  RunLimits limits;
  std::string answer;
  bool streamed = false;
  bool tool_started = false;
};

enum class TurnEnd { Done, Broken };

std::optional<fs::path> locate(const WarmOptions& options, std::string_view name) {
  if (options.locate) return options.locate(name);
  return find_binary(name);
}

// The common part of both daemons: the process, its kill switch, its own observed model, and
// line reading bounded by the running section's watchdog.
class WarmProcess : public providers::DaemonProcess {
 public:
  WarmProcess(proc::Child child, std::shared_ptr<DaemonKillSwitch> kill_switch)
      : child_(std::move(child)), kill_switch_(std::move(kill_switch)) {}
  ~WarmProcess() override {
    kill_switch_->disarm();
    child_.kill();
  }

  virtual TurnEnd send_turn(Attempt& attempt) = 0;

  proc::Child& child() { return child_; }

 protected:
  // The next line without its line-end characters, or an error text when the output ended, a
  // read failed or the line is not UTF-8.
  Result<std::string_view> next_line() {
    TOLVA_TRY_ASSIGN(const bool more, read_agent_line(child_, *gate_, "", line_));
    if (!more) return fail("output ended");
    return proc::strip_line_end(line_);
  }

  Result<std::unique_ptr<TurnWatchdog>> watch(const RunLimits& limits) {
    auto dog = TurnWatchdog::start(child_.pid(), limits, gate_);
    if (dog) child_.end_reads_on((*dog)->fired());
    return dog;
  }

  proc::Child child_;
  std::shared_ptr<DaemonKillSwitch> kill_switch_;
  SharedObservedModel own_model_ = std::make_shared<ObservedModelSlot>();
  std::shared_ptr<IdleGate> gate_ = std::make_shared<IdleGate>();
  std::string line_;
};

class WarmClaudeProcess final : public WarmProcess {
 public:
  WarmClaudeProcess(proc::Child child, std::shared_ptr<DaemonKillSwitch> kill_switch,
                    std::shared_ptr<TurnFolder> folder)
      : WarmProcess(std::move(child), std::move(kill_switch)), folder_(std::move(folder)) {}

  TurnEnd send_turn(Attempt& attempt) override {
    providers::sync_observed_model(*own_model_, *attempt.model);
    auto dog = watch(attempt.limits);
    if (!dog) return TurnEnd::Broken;
    if (!write_json_line(child_, stream_input_message(attempt.prompt))) return TurnEnd::Broken;
    for (;;) {
      auto line = next_line();
      if (!line) return TurnEnd::Broken;
      auto paused = gate_->pause();
      emit_activity_from_json(attempt.activity, *line);
      Status parsed = parse_claude_stream_line_with_model(*line, attempt.on_delta, attempt.answer,
                                                          attempt.model);
      providers::sync_observed_model(*attempt.model, *own_model_);
      if (!parsed) return TurnEnd::Broken;
      auto v = parse_line(uni::trim(*line));
      if (!v) continue;
      if (auto type = text_at(*v, {"type"}); type && *type == "result") return TurnEnd::Done;
    }
  }

 private:
  std::shared_ptr<TurnFolder> folder_;  // the settings file, when the arguments needed one
};

class WarmCodexProcess final : public WarmProcess {
 public:
  using WarmProcess::WarmProcess;

  // initialize, initialized, thread/start; the daemon is ready when thread/start is answered.
  Status handshake(const fs::path& cwd, const std::optional<std::string>& model,
                   const RunLimits& limits) {
    auto dog = watch(limits);
    if (!dog) return fail(dog.error());
    TOLVA_TRY(write_json_line(child_, codex_initialize_request()));
    TOLVA_TRY(await_response(1, "initialize"));
    TOLVA_TRY(write_json_line(child_, codex_initialized_notification()));
    TOLVA_TRY(write_json_line(child_, codex_thread_start_request(cwd, model)));
    TOLVA_TRY_ASSIGN(auto started, await_response(2, "thread/start"));
    thread_id_ = codex_thread_id(started);
    return ok();
  }

  TurnEnd send_turn(Attempt& attempt) override {
    providers::sync_observed_model(*own_model_, *attempt.model);
    auto dog = watch(attempt.limits);
    if (!dog) return TurnEnd::Broken;
    uint64_t n = ++next_request_id_;
    if (!write_json_line(child_, codex_turn_start_request(n, attempt.prompt, thread_id_))) {
      return TurnEnd::Broken;
    }
    for (;;) {
      auto line = next_line();
      if (!line) return TurnEnd::Broken;
      auto parsed = parse_line(*line);
      if (!parsed) continue;
      const json& v = *parsed;
      if (codex_reported_error(v)) return TurnEnd::Broken;
      auto model = codex_reported_model(v);
      providers::record_observed_model(*attempt.model, model);
      providers::record_observed_model(*own_model_, model);
      auto method = text_at(v, {"method"});
      std::string_view m = method ? *method : std::string_view();
      if (m == "turn/completed") return TurnEnd::Done;
      if (m == "error" || m == "turn/failed") {
        // An error the agent retries itself is no failure: the turn goes on.
        if (codex_failure_notice(v)) return TurnEnd::Broken;
        continue;
      }
      if (m == "item/started" && starts_tool(v)) attempt.tool_started = true;
      if (m == "item/commandExecution/outputDelta") attempt.tool_started = true;
      if (is_request(v)) {
        // Answered with the idle limit running: an agent that stops reading breaks the daemon.
        if (is_codex_approval(v)) attempt.tool_started = true;
        if (!write_json_line(child_, codex_request_reply(v))) return TurnEnd::Broken;
        continue;
      }
      // The caller's callbacks may take their time; that is not the agent being idle.
      auto paused = gate_->pause();
      if (m == "item/agentMessage/delta") {
        if (auto delta = nonempty_text_at(v, {"params", "delta"})) {
          emit_piece(*delta, attempt.on_delta, attempt.answer);
        }
        continue;
      }
      if (m == "item/commandExecution/outputDelta") {
        if (auto delta = text_at(v, {"params", "delta"})) {
          std::string_view trimmed = uni::trim(*delta);
          if (!trimmed.empty()) send_activity(attempt.activity, providers::Thought{std::string(trimmed)});
        }
        continue;
      }
      emit_activity_from_json(attempt.activity, *line);
      Status read = parse_codex_json_line_with_model(*line, attempt.on_delta, attempt.answer,
                                                     attempt.model);
      providers::sync_observed_model(*attempt.model, *own_model_);
      if (!read) return TurnEnd::Broken;
    }
  }

 private:
  // An item that runs something on the user's machine.
  static bool starts_tool(const json& v) {
    auto type = text_at(v, {"params", "item", "type"});
    return type && (*type == "commandExecution" || *type == "fileChange" || *type == "mcpToolCall");
  }

  // Reads up to the response to request `id`, answering the agent's own requests on the way.
  Result<json> await_response(int64_t id, std::string_view step) {
    const std::string name(step);
    const std::string read_error = "Codex app-server " + name + ": ";
    for (;;) {
      TOLVA_TRY_ASSIGN(const bool more, read_agent_line(child_, *gate_, read_error, line_));
      if (!more) return fail("Codex app-server завершился на " + name);
      auto parsed = parse_line(uni::trim(line_));
      if (!parsed) continue;
      const json& v = *parsed;
      if (auto error = codex_reported_error(v)) return fail(*error);
      providers::record_observed_model(*own_model_, codex_reported_model(v));
      if (is_request(v)) {
        TOLVA_TRY(write_json_line(child_, codex_request_reply(v)));
        continue;
      }
      if (is_response(v) && integer_id(v) == id) return v;
    }
  }

  std::string thread_id_;
  uint64_t next_request_id_ = 2;
};

// Starts the program with piped streams in the persona folder and arms the kill switch.
Result<proc::Child> start_daemon(const fs::path& program, std::vector<std::string> args,
                                 const fs::path& cwd, AgentKind agent, const RunLimits& limits) {
  proc::Command command = agent_command(program, std::move(args), agent);
  command.cwd = cwd;
  command.kill_grace = limits.kill_grace;
  auto child = proc::Child::spawn(command);
  if (!child) return fail("запуск " + program.string() + ": " + child.error());
  return child;
}

}  // namespace

WarmModelProvider::WarmModelProvider(fs::path root_dir, fs::path persona_dir, std::string engine,
                                     std::optional<std::string> model,
                                     std::shared_ptr<providers::WarmProviderPool> pool,
                                     WarmKind kind, WarmOptions options)
    : root_dir_(std::move(root_dir)), persona_dir_(std::move(persona_dir)),
      engine_(std::move(engine)), model_(std::move(model)), pool_(std::move(pool)), kind_(kind),
      options_(std::move(options)) {}

Result<std::unique_ptr<providers::DaemonProcess>> WarmModelProvider::spawn_daemon(
    const std::shared_ptr<DaemonKillSwitch>& kill_switch) const {
  const bool claude = kind_ == WarmKind::Claude;
  auto program = locate(options_, claude ? "claude" : "codex");
  if (!program) {
    return fail(claude ? "Claude CLI (`claude`) не найден в PATH"
                       : "Codex CLI (`codex`) не найден в PATH");
  }
  std::vector<std::string> args;
  std::shared_ptr<TurnFolder> folder;
  if (claude) {
    std::vector<std::string> office = prepare_claude_office_mcp_args(root_dir_, persona_dir_);
    TOLVA_TRY_ASSIGN(auto built, build_claude_args_with_perm(model_, std::nullopt));
    args = std::move(built.args);
    folder = std::move(built.folder);
    args.push_back("--input-format");
    args.push_back("stream-json");
    args.insert(args.end(), office.begin(), office.end());
  } else {
    args = {"app-server"};
  }
  auto child = start_daemon(*program, std::move(args), persona_dir_,
                            claude ? AgentKind::Claude : AgentKind::Codex, options_.limits);
  if (!child) return fail(child.error());
  const std::string who = claude ? "Claude" : "Codex";
  if (!kill_switch->arm(child->pid())) return fail(std::string(kStopped));
  std::unique_ptr<WarmProcess> daemon;
  if (claude) {
    daemon = std::make_unique<WarmClaudeProcess>(std::move(*child), kill_switch, std::move(folder));
  } else {
    daemon = std::make_unique<WarmCodexProcess>(std::move(*child), kill_switch);
  }
  proc::Child& running = daemon->child();
  if (!running.has_stdin()) return fail("нет stdin у прогретого " + who);
  if (!running.has_stdout()) return fail("нет stdout у прогретого " + who);
  TOLVA_TRY(drain_stderr(running));
  if (!claude) {
    std::optional<std::string> model;
    if (model_ && !uni::trim(*model_).empty()) model = std::string(uni::trim(*model_));
    auto* codex = static_cast<WarmCodexProcess*>(daemon.get());
    if (Status ready = codex->handshake(persona_dir_, model, options_.limits); !ready) {
      return fail(ready.error());
    }
  }
  return std::unique_ptr<providers::DaemonProcess>(std::move(daemon));
}

Result<std::string> WarmModelProvider::fallback_complete_stream(std::string_view system,
                                                                std::string_view user,
                                                                const DeltaCallback& on_delta) const {
  CliOptions cold{options_.locate, options_.limits};
  if (kind_ == WarmKind::Claude) {
    return ClaudeCliProvider(model_, observed_, activity_, cold).complete_stream(system, user, on_delta);
  }
  return CodexCliProvider(model_, observed_, activity_, cold).complete_stream(system, user, on_delta);
}

Result<std::string> WarmModelProvider::complete_stream(std::string_view system,
                                                       std::string_view user,
                                                       const DeltaCallback& on_delta) const {
  if (!providers::warm_daemon_enabled()) return fallback_complete_stream(system, user, on_delta);
  const std::string prompt = compose_cli_prompt(system, user);
  providers::SharedDaemonSlot slot =
      pool_->slot_for(providers::WarmProviderPool::daemon_key(persona_dir_, engine_));
  std::unique_lock lock(slot->lock);
  const auto& kill_switch = slot->kill_switch;
  // Quitting ends the turn: through the switch of a slot still in the pool, through the stop
  // token once the slot has been evicted and is this turn's alone.
  auto stopped = [&] { return kill_switch->tripped() || options_.limits.stop.stop_requested(); };

  for (int retry = 1;; --retry) {
    if (!slot->daemon) {
      if (stopped()) return fail(std::string(kStopped));
      auto spawned = spawn_daemon(kill_switch);
      if (!spawned) {
        if (stopped()) return fail(std::string(kStopped));
        lock.unlock();
        return fallback_complete_stream(system, user, on_delta);
      }
      slot->daemon = std::move(*spawned);
    }
    auto* daemon = dynamic_cast<WarmProcess*>(slot->daemon.get());
    TurnEnd end = TurnEnd::Broken;
    Attempt attempt;
    attempt.prompt = prompt;
    attempt.model = observed_.get();
    attempt.limits = options_.limits;
    attempt.on_delta = [&attempt, &on_delta](std::string_view piece) {
      if (!piece.empty()) attempt.streamed = true;
      if (on_delta) on_delta(piece);
    };
    attempt.activity.set(std::make_shared<const std::function<void(const providers::ProviderActivity&)>>(
        [&attempt, this](const providers::ProviderActivity& event) {
          if (std::holds_alternative<providers::ToolCall>(event)) attempt.tool_started = true;
          send_activity(*activity_, event);
        }));
    if (daemon) end = daemon->send_turn(attempt);
    if (end == TurnEnd::Done) {
      if (uni::trim(attempt.answer).empty()) return fail(std::string(kEmptyAnswer));
      return std::move(attempt.answer);
    }
    slot->daemon.reset();
    if (stopped()) return fail(std::string(kStopped));
    // Part of the answer has been shown, or a tool may have run: repeating the turn elsewhere
    // would show the answer twice or run the tool twice.
    if (attempt.streamed || attempt.tool_started) return fail(std::string(kBrokeMidAnswer));
    if (retry == 0) break;
  }
  lock.unlock();
  return fallback_complete_stream(system, user, on_delta);
}

}  // namespace tolva::agents
