// Shared pieces of the shell tests: a seeded data root with one persona, the command driver run
// as a child process with its answers and events read line by line, and the persona's session
// put in a shell state's slot for the in-process cases.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/process.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
struct ShellState;
}

namespace tolva::shell::testing {

namespace fs = std::filesystem;

// A temporary data root seeded as the shell seeds a standalone root: the persona "vela".
class SeededRoot {
 public:
  SeededRoot();
  const fs::path& root() const { return ws_.root(); }
  const fs::path& persona() const { return persona_; }

 private:
  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  fs::path persona_;
};

// Waits up to `limit` for the turn-busy flag to fall (a turn beside the window has ended); false
// when it is still held.
inline bool wait_for_turn_end(const std::atomic<bool>& in_flight, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (in_flight.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The machine's provider variables taken away for a case's life: tests and the driver they start
// inherit the environment, and a developer's own keys would choose another model.
struct NoProviderKeys {
  tolva::testing::ScopedEnv access{"TOLVA_ACCESS_KEY", nullptr};
  tolva::testing::ScopedEnv kavra{"KAVRA_API_KEY", nullptr};
  tolva::testing::ScopedEnv yandex{"YANDEX_API_KEY", nullptr};
  tolva::testing::ScopedEnv yandex_folder{"YANDEX_FOLDER_ID", nullptr};
  tolva::testing::ScopedEnv deepseek{"DEEPSEEK_API_KEY", nullptr};
  tolva::testing::ScopedEnv openai{"OPENAI_API_KEY", nullptr};
  tolva::testing::ScopedEnv openai_base{"TOLVA_OPENAI_BASE_URL", nullptr};
};

// tolva-command-driver over pipes; every read is bounded by an idle limit.
class DriverProcess {
 public:
  // With capture_stderr the driver's log is kept for stderr_text() (read at finish()). The
  // active persona is "vela" unless `persona` names another folder of the root's personas.
  explicit DriverProcess(const fs::path& root, bool capture_stderr = false, const std::string& persona = "");
  ~DriverProcess();

  void send(const nlohmann::json& line);
  // The next line, parsed; null at the end of the output.
  nlohmann::json next();
  // Reads until the answer with this id, keeping the events (and other answers) met meanwhile.
  nlohmann::json answer(const nlohmann::json& id);
  // Reads until an event whose payload has t == type; null at the end of the output.
  nlohmann::json event(const std::string& type);
  // Sends one command with the id and returns its answer.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args, const nlohmann::json& id = 0);
  // call() of a command the case expects to succeed: its "ok" value (null, and a failed
  // expectation naming the command, when it answered otherwise).
  nlohmann::json ok(const std::string& cmd, const nlohmann::json& args, const nlohmann::json& id = 0);
  // call() of a command the case expects to fail: its "err" text ("" and a failed expectation
  // when it answered otherwise).
  std::string err(const std::string& cmd, const nlohmann::json& args, const nlohmann::json& id = 0);
  // Ends the driver at once with SIGKILL, as a crash would, and reaps it.
  void kill_now();
  // Closes standard input and reads every line left; the driver must end with status 0.
  std::vector<nlohmann::json> finish();
  // The same for a driver that may end otherwise: its exit code (-1 for a signal or a failed wait).
  int finish_with_code(std::vector<nlohmann::json>* rest = nullptr);
  // What the driver wrote to standard error, once finish() has run (capture_stderr only).
  const std::string& stderr_text() const { return stderr_text_; }

  std::vector<nlohmann::json> seen;  // lines read but not yet returned by answer()/event()
  std::vector<std::string> raw;      // every line read, as the driver wrote it (key order kept)

 private:
  std::optional<nlohmann::json> take_seen(const std::function<bool(const nlohmann::json&)>& match);
  std::optional<proc::Child> child_;
  bool capture_stderr_ = false;
  std::string stderr_text_;
};

// Opens the persona's session into the state's slot, as the window's start leaves it; a session
// that does not open fails the case.
void open_session_into_slot(ShellState& state, const fs::path& persona);

}  // namespace tolva::shell::testing
