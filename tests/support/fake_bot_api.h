// A loopback fake Bot API for the Telegram bridge tests: the one bot token they use, every
// sending method the bridge calls answered with success, and the requests it recorded read by
// method. Safe from any thread, as the server it is.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

namespace tolva::testing {

inline const std::string kBotToken = "123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr";
inline const std::string kBotPath = "/bot" + kBotToken;

class FakeBotApi : public FakeHttpServer {
 public:
  FakeBotApi() {
    for (const char* method : {"/sendMessage", "/sendChatAction", "/sendDocument"}) {
      reply("POST", kBotPath + method, Reply::json(200, R"({"ok":true,"result":{}})"));
    }
  }

  // The requests to one method ("/sendMessage"), in order.
  std::vector<RecordedRequest> requests_to(const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests()) {
      if (r.path == kBotPath + method) out.push_back(std::move(r));
    }
    return out;
  }
  // The chat and text of each sendMessage, in order.
  std::vector<std::pair<int64_t, std::string>> sent_messages() const {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& r : requests_to("/sendMessage")) {
      const auto body = nlohmann::json::parse(r.body);
      out.emplace_back(body["chat_id"].get<int64_t>(), body["text"].get<std::string>());
    }
    return out;
  }
};

}  // namespace tolva::testing
