// The command driver's loop.
#include "command_driver/driver.h"

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core_commands.h"
#include "app/lifecycle.h"
#include "app/say_command.h"
#include "app/shell_state.h"
#include "app/telegram_loop.h"
#include "command_driver/test_commands.h"
#include "common/json_reader.h"
#include "common/thread_pool.h"
#include "platform/headless_window.h"

namespace tolva::testing {

namespace {

class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const nlohmann::ordered_json& line) {
    std::string text;
    try {
      text = line.dump();
    } catch (const std::exception& error) {
      text = nlohmann::ordered_json{{"err", error.what()}}.dump();
    }
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

nlohmann::ordered_json answer_line(const shell::Answer& answer, const std::optional<nlohmann::ordered_json>& id) {
  nlohmann::ordered_json line;
  if (answer.ok) {
    line["ok"] = nlohmann::ordered_json::parse(answer.body);
  } else {
    line["err"] = answer.body;
  }
  if (id) line["id"] = *id;
  return line;
}

}  // namespace

int run_command_driver(const DriverOptions& options, std::istream& in, std::ostream& out) {
  // An input stream tied to the output (std::cin is tied to std::cout) flushes it before every
  // read, on this thread and outside the writer's lock, while pool and turn threads write to it:
  // that race wrote some lines twice or torn. The writer flushes each line itself.
  in.tie(nullptr);
  LineWriter writer(out);
  shell::HeadlessWindow window;
  window.set_event_sink([&writer](const shell::RecordedEvent& event) {
    nlohmann::ordered_json line;
    line["event"] = event.channel;
    line["payload"] = event.payload;
    writer.write(line);
  });

  shell::ShellState state = shell::make_shell_state(shell::shell_state_init_from_env(options.persona_dir));
  auto gates = std::make_shared<TestGates>();
  shell::CommandTable table = shell::shell_command_table();
  bind_test_commands(table, gates);
  ThreadPool pool(options.workers);
  shell::EspeakSynth speech(options.speech);
  shell::FfmpegMicRecorder microphone(options.microphone);
  shell::Dispatcher dispatcher(table, shell::CommandContext{&state, &window, &pool, &speech, &microphone,
                                                                  options.programs ? &*options.programs : nullptr});

  // The bridge loop runs as in the program; it polls only for a persona whose bridge is on.
  auto telegram = shell::spawn_telegram_bridge_loop(state, shell::window_emitter(window));
  if (!telegram) {
    writer.write({{"err", telegram.error()}});
    return 1;
  }

  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = jsonio::parse(text);
    if (!parsed || parsed->kind != jsonio::Kind::object) {
      writer.write({{"err", parsed ? std::string("a command line is a JSON object") : parsed.error()}});
      continue;
    }
    std::optional<nlohmann::ordered_json> id;
    if (const jsonio::Node* node = parsed->find("id")) id = jsonio::to_ordered_json(*node);
    const jsonio::Node* cmd = parsed->find("cmd");
    if (cmd == nullptr || cmd->kind != jsonio::Kind::string) {
      writer.write(answer_line({false, "a command line needs the string `cmd`"}, id));
      continue;
    }
    jsonio::Node args;
    args.kind = jsonio::Kind::object;
    if (const jsonio::Node* given = parsed->find("args")) args = *given;
    const std::string name = cmd->text;
    bool handled = dispatcher.dispatch(name, std::move(args), [&writer, id](const shell::Answer& answer) {
      writer.write(answer_line(answer, id));
    });
    if (!handled) writer.write(answer_line({false, shell::command_not_found(name)}, id));
  }

  gates->open_all();
  // As the program quits: agent turns are ended before the bridge's thread is waited for.
  shell::stop_background_work(state);
  telegram->reset();
  pool.shutdown();  // every task started has answered
  shell::on_exit(state);
  return 0;
}

}  // namespace tolva::testing
