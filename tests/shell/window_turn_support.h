// What the window-turn tests share: reading a turn's events from tolva-command-driver, folding
// its deltas, admission retries, and a fixture whose persona answers through OpenAI's API served
// by a loopback fake.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell_fixture.h"
#include "support/fake_http_server.h"
#include "support/temp_workspace.h"

namespace tolva::shell::window_turn {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using tolva::testing::FakeHttpServer;
using tolva::testing::Gate;
using tolva::testing::Reply;
using tolva::testing::ScopedEnv;
using tolva::testing::sse_event;

inline constexpr const char* kCompletions = "/v1/chat/completions";

inline std::string delta(const std::string& content) {
  return sse_event(json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump());
}

// The payloads of the events, up to and including the first one of type `last`. Events that
// came before a command's answer (and were set aside while reading it) are taken first.
inline std::vector<json> events_until(DriverProcess& driver, const std::string& last) {
  std::vector<json> events;
  for (;;) {
    json line;
    if (!driver.seen.empty()) {
      line = std::move(driver.seen.front());
      driver.seen.erase(driver.seen.begin());
    } else {
      line = driver.next();
    }
    if (line.is_null()) {
      ADD_FAILURE() << "the driver ended before a \"" << last << "\" event";
      return events;
    }
    if (!line.contains("event")) continue;
    events.push_back(line["payload"]);
    if (events.back()["t"] == last) return events;
  }
}

inline std::vector<std::string> kinds(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const json& e : events) out.push_back(e["t"]);
  return out;
}

inline std::string answer_text(const std::vector<json>& events) {
  std::string text;
  for (const json& e : events) {
    if (e["t"] == "delta") text += e["text"].get<std::string>();
  }
  return text;
}

// Kinds with each run of "delta" folded into one.
inline std::vector<std::string> folded_kinds(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const std::string& kind : kinds(events)) {
    if (kind == "delta" && !out.empty() && out.back() == "delta") continue;
    out.push_back(kind);
  }
  return out;
}

// True when the command answered null, the answer of a started turn.
inline bool started(const json& answer) { return answer.contains("ok") && answer["ok"].is_null(); }

// tolva_say once the previous turn has let go of the busy flag: a failed turn clears it only
// after its "error" event and the session's return, so a message sent at once may still meet it.
inline json say_when_admitted(DriverProcess& driver, const json& args, int id) {
  for (int attempt = 0;; ++attempt) {
    json answer = driver.call("tolva_say", args, id);
    if (attempt == 100 || answer.value("err", "") != "ходит ещё прошлый вопрос — дождитесь ответа") return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A persona whose model is OpenAI's, served by the loopback fake.
class WindowTurnTest : public ::testing::Test {
 protected:
  FakeHttpServer model_;
  ScopedEnv key_{"OPENAI_API_KEY", "sk-test-window-turn"};
  std::string base_url_ = model_.url();
  ScopedEnv base_{"TOLVA_OPENAI_BASE_URL", base_url_.c_str()};
  SeededRoot seeded_;
  std::unique_ptr<DriverProcess> driver_;

  void start() {
    driver_ = std::make_unique<DriverProcess>(seeded_.root());
    ASSERT_TRUE(driver_->call("tolva_init", json::object(), "init").contains("ok"));
  }
};

// Where an event kind first appears in the kinds; the size when it never does.
inline long first_at(const std::vector<std::string>& order, const std::string& kind) {
  return std::find(order.begin(), order.end(), kind) - order.begin();
}

}  // namespace tolva::shell::window_turn
