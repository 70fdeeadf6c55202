/*
 * Seeds a workspace with a persona and drives the tolva-command-driver program on a root as a
 * child process. Requests go out as one JSON line each; answers and events come back mixed on one
 * stream. A search for one answer or event puts the other lines aside in `seen`, and the next
 * search looks there before it reads on, so a test may ask in another order than the lines arrive.
 * Finishing closes the child's input and comes last, as nothing can be sent after it.
 */
#include "shell_fixture.h"

#include <signal.h>

#include "app/shell_state.h"
#include "app/standalone_root.h"
#include "session/engine_env.h"
#include "session/session.h"
#include "support/paths.h"

namespace tolva::shell::testing {

SeededRoot::SeededRoot() {
  session::apply_engine_env_defaults();  // test bodies start their threads after this
  auto folder = ensure_standalone_root_seeded(ws_.root());
  EXPECT_TRUE(folder) << folder.error();
  persona_ = folder.value_or(fs::path());
}

DriverProcess::DriverProcess(const fs::path& root, bool capture_stderr, const std::string& persona)
    : capture_stderr_(capture_stderr) {
  proc::Command command(tolva::testing::bin_dir() / "tolva-command-driver");
  command.set_env("TOLVA_ROOT", root.string());
  command.set_env("TOLVA_KEYSTORE", "test-file");
  // An empty persona removes the variable, so that one set in the test's own environment does not
  // reach the driver.
  if (persona.empty()) {
    command.unset_env("TOLVA_PERSONA");
  } else {
    command.set_env("TOLVA_PERSONA", persona);
  }
  command.unset_env("TOLVA_BRIEF");
  command.stderr_mode = capture_stderr ? proc::Stdio::Pipe : proc::Stdio::Inherit;
  command.idle_timeout = std::chrono::seconds(60);
  auto child = proc::Child::spawn(command);
  EXPECT_TRUE(child) << child.error();
  if (child) child_.emplace(std::move(*child));
  if (child_ && capture_stderr_) {
    EXPECT_TRUE(child_->collect_stderr());  // drained from the start, so the pipe never fills
  }
}

// A test that ends early, for instance on a failed ASSERT, leaves no driver running.
DriverProcess::~DriverProcess() {
  if (child_ && !child_->reaped()) child_->kill();
}

void DriverProcess::send(const nlohmann::json& line) {
  ASSERT_TRUE(child_);
  auto written = child_->write(line.dump() + "\n");
  ASSERT_TRUE(written) << written.error();
}

nlohmann::json DriverProcess::next() {
  if (!child_) return nullptr;
  std::string line;
  auto end = child_->read_line(line);
  if (!end || *end != proc::ReadEnd::Line) return nullptr;
  raw.push_back(line);
  return nlohmann::json::parse(line);
}

std::optional<nlohmann::json> DriverProcess::take_seen(const std::function<bool(const nlohmann::json&)>& match) {
  for (auto it = seen.begin(); it != seen.end(); ++it) {
    if (match(*it)) {
      nlohmann::json found = *it;
      seen.erase(it);
      return found;
    }
  }
  return std::nullopt;
}

// While this waits for id 2, an event and the answer to id 1 may arrive; both go to `seen`, where
// later calls find them. Null means that the stream ended without the answer.
nlohmann::json DriverProcess::answer(const nlohmann::json& id) {
  auto is_answer = [&](const nlohmann::json& line) { return line.contains("id") && line["id"] == id; };
  if (auto found = take_seen(is_answer)) return *found;
  while (true) {
    nlohmann::json line = next();
    if (line.is_null() || is_answer(line)) return line;
    seen.push_back(std::move(line));
  }
}

nlohmann::json DriverProcess::event(const std::string& type) {
  auto is_event = [&](const nlohmann::json& line) {
    // The contains() test must come first: on a const json, [] with a missing key is undefined
    // behaviour.
    return line.contains("event") && line["payload"].value("t", "") == type;
  };
  if (auto found = take_seen(is_event)) return *found;
  while (true) {
    nlohmann::json line = next();
    if (line.is_null() || is_event(line)) return line;
    seen.push_back(std::move(line));
  }
}

// The id must differ from that of an answer not yet collected, or the older answer would be taken
// for this one.
nlohmann::json DriverProcess::call(const std::string& cmd, const nlohmann::json& args, const nlohmann::json& id) {
  send({{"cmd", cmd}, {"args", args}, {"id", id}});
  return answer(id);
}

nlohmann::json DriverProcess::ok(const std::string& cmd, const nlohmann::json& args, const nlohmann::json& id) {
  nlohmann::json answer = call(cmd, args, id);
  EXPECT_TRUE(answer.contains("ok")) << cmd << " " << args.dump() << " → " << answer.dump();
  return answer.value("ok", nlohmann::json());
}

std::string DriverProcess::err(const std::string& cmd, const nlohmann::json& args, const nlohmann::json& id) {
  nlohmann::json answer = call(cmd, args, id);
  EXPECT_TRUE(answer.contains("err")) << cmd << " " << args.dump() << " → " << answer.dump();
  return answer.value("err", "");
}

// SIGKILL cannot be caught, so the driver gets no chance to tidy up. The wait reaps it, so the
// process is gone when this returns.
void DriverProcess::kill_now() {
  if (!child_ || child_->reaped()) return;
  ::kill(child_->pid(), SIGKILL);
  (void)child_->wait();
}

std::vector<nlohmann::json> DriverProcess::finish() {
  std::vector<nlohmann::json> rest;
  EXPECT_EQ(finish_with_code(&rest), 0);
  return rest;
}

// Gives the lines put aside earlier, then those still to come. The output is read to its end
// before the wait, since a child blocked on a full pipe would not exit. The result is -1 if the
// child never started or ended without an exit code.
int DriverProcess::finish_with_code(std::vector<nlohmann::json>* rest) {
  std::vector<nlohmann::json> lines = std::move(seen);
  seen.clear();
  if (!child_) return -1;
  child_->close_stdin();
  while (true) {
    nlohmann::json line = next();
    if (line.is_null()) break;
    lines.push_back(std::move(line));
  }
  auto status = child_->wait();
  if (capture_stderr_) stderr_text_ = child_->take_stderr();
  if (rest != nullptr) *rest = std::move(lines);
  if (!status || !status->code) return -1;
  return *status->code;
}

// Replaces whatever session the slot held; if opening fails, the slot stays as it was.
void open_session_into_slot(ShellState& state, const fs::path& persona) {
  auto opened = session::Session::open(persona);
  ASSERT_TRUE(opened) << opened.error();
  state.session->session = std::make_unique<session::Session>(std::move(*opened));
}

}  // namespace tolva::shell::testing
