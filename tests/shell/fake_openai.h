// OpenAI's chat API served by a loopback fake for the length of a test: the key and the base
// address the shell reads from the environment point at it, every completion streams one answer,
// and the request bodies can be read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"
#include "support/temp_workspace.h"

namespace tolva::shell::testing {

class FakeOpenAi {
 public:
  explicit FakeOpenAi(const std::string& answer) { answer_with(answer); }

  void answer_with(const std::string& text) {
    using tolva::testing::Reply;
    const nlohmann::json delta = {{"choices", {{{"delta", {{"content", text}}}}}}};
    server_.reply("POST", "/v1/chat/completions",
                  Reply::sse({tolva::testing::sse_event(delta.dump()), "data: [DONE]\n\n"}));
  }
  // Every completion streams `text` once the test opens `gate`.
  void answer_after(std::shared_ptr<tolva::testing::Gate> gate, const std::string& text) {
    using tolva::testing::Reply;
    const nlohmann::json delta = {{"choices", {{{"delta", {{"content", text}}}}}}};
    server_.reply("POST", "/v1/chat/completions",
                  Reply::sse({}).then_after(std::move(gate), tolva::testing::sse_event(delta.dump())).then("data: [DONE]\n\n"));
  }
  // The completion requests so far, parsed.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : server_.requests()) out.push_back(nlohmann::json::parse(request.body));
    return out;
  }

 private:
  tolva::testing::FakeHttpServer server_;
  tolva::testing::ScopedEnv key_{"OPENAI_API_KEY", "sk-test-fake-openai"};
  std::string base_ = server_.url();
  tolva::testing::ScopedEnv base_env_{"TOLVA_OPENAI_BASE_URL", base_.c_str()};
};

}  // namespace tolva::shell::testing
