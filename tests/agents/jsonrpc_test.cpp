// Which agent messages count as responses and requests, and the answer each request gets.
#include <gtest/gtest.h>

#include "agents/jsonrpc.h"

namespace tolva::agents {
namespace {

using nlohmann::json;

// A `method` member decides first: with a usable id the message is a request even if it also
// carries `result`. A response needs `result` or `error`, so a bare id is neither, and a null id
// makes no request.
TEST(JsonRpc, TellsResponsesFromTheAgentsOwnRequests) {
  struct Case {
    const char* message;
    bool response;
    bool request;
    // Kept apart from the two flags because "p-7" is a valid request id without being an integer.
    // 18446744073709551615 exceeds int64_t and 2.5 is no integer, so both expect nullopt, not a
    // wrapped or truncated number.
    std::optional<int64_t> id;
  };
  const Case cases[] = {
      {R"({"id":2,"result":{}})", true, false, 2},
      {R"({"id":2,"error":{"code":1}})", true, false, 2},
      {R"({"id":2,"method":"fs/read_text_file","params":{}})", false, true, 2},
      {R"({"id":2,"method":"x","result":{}})", false, true, 2},
      {R"({"id":2})", false, false, 2},
      {R"({"method":"session/update"})", false, false, std::nullopt},
      {R"({"id":null,"method":"x"})", false, false, std::nullopt},
      {R"({"id":"p-7","method":"x"})", false, true, std::nullopt},
      {R"({"id":18446744073709551615,"result":1})", true, false, std::nullopt},
      {R"({"id":2.5,"result":1})", true, false, std::nullopt},
      {R"([1,2])", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    json m = json::parse(c.message);
    EXPECT_EQ(is_response(m), c.response);
    EXPECT_EQ(is_request(m), c.request);
    EXPECT_EQ(integer_id(m), c.id);
  }
}

// The approval methods under item/ are refused with "decline", the other two with "denied". A
// request that is no approval still gets an answer, the JSON-RPC error -32601.
TEST(JsonRpc, AnswersEveryCodexRequest) {
  struct Case {
    const char* method;
    json reply;
    bool approval;
  };
  const Case cases[] = {
      {"item/commandExecution/requestApproval", {{"id", 9}, {"jsonrpc", "2.0"}, {"result", {{"decision", "decline"}}}}, true},
      {"item/fileChange/requestApproval", {{"id", 9}, {"jsonrpc", "2.0"}, {"result", {{"decision", "decline"}}}}, true},
      {"execCommandApproval", {{"id", 9}, {"jsonrpc", "2.0"}, {"result", {{"decision", "denied"}}}}, true},
      {"applyPatchApproval", {{"id", 9}, {"jsonrpc", "2.0"}, {"result", {{"decision", "denied"}}}}, true},
      {"item/tool/call",
       {{"error", {{"code", -32601}, {"message", "Method not found"}}}, {"id", 9}, {"jsonrpc", "2.0"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    json request = {{"id", 9}, {"jsonrpc", "2.0"}, {"method", c.method}, {"params", json::object()}};
    // Objects compare by content, so member order is irrelevant, but the request's id 9 must come
    // back.
    EXPECT_EQ(codex_request_reply(request), c.reply);
    EXPECT_EQ(is_codex_approval(request), c.approval);
  }
}

}  // namespace
}  // namespace tolva::agents
