// What the Telegram bridge tests of the shell share: a loopback fake Bot API whose getUpdates
// hands out the batches a test queues (and otherwise holds the poll a moment and answers none, as
// a long poll does), an emitter that keeps every event, and update builders.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/turn_callbacks.h"
#include "support/fake_bot_api.h"
#include "support/fake_http_server.h"

namespace tolva::shell::telegram_test {

using namespace std::chrono_literals;
using nlohmann::json;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;

using tolva::testing::kBotPath;
using tolva::testing::kBotToken;

// One update with a text message from `from` in `chat`.
inline json update(int64_t id, const std::string& text, int64_t chat = 100, int64_t from = 7) {
  return json{{"update_id", id},
              {"message", {{"chat", {{"id", chat}}}, {"from", {{"id", from}, {"username", "owner"}}}, {"text", text}}}};
}

// The fake Bot API with getMe and a long poll: getUpdates hands out the batches a test queues.
class PollingBotApi {
 public:
  PollingBotApi() {
    server_.reply("GET", kBotPath + "/getMe",
                  Reply::json(200, R"({"ok":true,"result":{"id":42,"username":"vela_bot","first_name":"Вела"}})"));
    server_.handle("POST", kBotPath + "/getUpdates", [this](const tolva::testing::RecordedRequest&) { return poll(); });
  }

  std::string url() const { return server_.url(); }
  FakeHttpServer& server() { return server_; }

  // The next poll answers these updates.
  void queue(std::vector<json> updates) {
    std::lock_guard lock(mutex_);
    batches_.push_back(Reply::json(200, json{{"ok", true}, {"result", std::move(updates)}}.dump()));
  }
  // The next poll answers this reply.
  void queue_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    batches_.push_back(std::move(reply));
  }
  // Polls answered from now on wait for the gate (a poll held open) until it opens.
  void hold_polls(std::shared_ptr<tolva::testing::Gate> gate) {
    std::lock_guard lock(mutex_);
    hold_ = std::move(gate);
  }

  std::vector<tolva::testing::RecordedRequest> requests(const std::string& method) const {
    return server_.requests_to(method);
  }
  // The texts sent with sendMessage, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto& [chat, text] : server_.sent_messages()) out.push_back(std::move(text));
    return out;
  }
  // Waits until `count` messages were sent; the texts then.
  std::vector<std::string> wait_for_texts(size_t count, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (texts().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return texts();
  }
  bool wait_for(const std::string& method, size_t count, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requests(method).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return requests(method).size() >= count;
  }

 private:
  Reply poll() {
    std::shared_ptr<tolva::testing::Gate> hold;
    {
      std::lock_guard lock(mutex_);
      hold = hold_;
    }
    if (hold) hold->wait(20s);
    {
      std::lock_guard lock(mutex_);
      if (!batches_.empty()) {
        Reply next = std::move(batches_.front());
        batches_.pop_front();
        return next;
      }
    }
    std::this_thread::sleep_for(150ms);
    return Reply::json(200, R"({"ok":true,"result":[]})");
  }

  mutable std::mutex mutex_;
  std::deque<Reply> batches_;
  std::shared_ptr<tolva::testing::Gate> hold_;
  tolva::testing::FakeBotApi server_;
};

// Keeps every event; safe from any thread.
class EventLog {
 public:
  TurnEmitter emitter() {
    return std::make_shared<const std::function<void(const nlohmann::ordered_json&)>>(
        [this](const nlohmann::ordered_json& event) {
          std::lock_guard lock(mutex_);
          events_.push_back(json::parse(event.dump()));
        });
  }
  std::vector<json> of(const std::string& type) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const json& e : events_) {
      if (e["t"] == type) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> events_;
};

}  // namespace tolva::shell::telegram_test
