// The Telegram settings request read from a command's "cfg" argument: both key spellings, the
// array form of one to four values, and the refusals (duplicates under either key, nulls, wrong
// types, lengths), each naming the command and the key.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/telegram_settings.h"

namespace tolva::shell {
namespace {


Result<TelegramSaveReq> read_args(const std::string& args) {
  auto node = jsonio::parse(args);
  EXPECT_TRUE(node) << node.error();
  const jsonio::Node tree = node.value_or(jsonio::Node{});
  CommandArgs reader("tolva_telegram_save_config", tree);
  return read_telegram_save_req(reader);
}

TEST(TelegramSettings, ReadsBothSpellingsAndTheArrayForm) {
  struct Case {
    const char* cfg;
    bool enabled;
    std::vector<int64_t> chats, users;
    const char* api_base;
  };
  const std::vector<Case> cases = {
      {R"({"enabled":true})", true, {}, {}, ""},
      {R"({"enabled":false,"allowedChatIds":[-1001234567890],"allowed_user_ids":[42]})", false, {-1001234567890}, {42}, ""},
      {R"({"allowed_chat_ids":[1,2],"allowedUserIds":[3],"apiBase":"http://127.0.0.1:9","enabled":true,"other":1})",
       true, {1, 2}, {3}, "http://127.0.0.1:9"},
      {R"({"enabled":true,"api_base":"https://b"})", true, {}, {}, "https://b"},
      {R"({"enabled":true,"allowedChatIds":[-9223372036854775808,9223372036854775807]})", true,
       {INT64_MIN, INT64_MAX}, {}, ""},
      {R"([true,[5],[6],"https://a"])", true, {5}, {6}, "https://a"},
      {R"([false])", false, {}, {}, ""},
      {R"([true,[7]])", true, {7}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    auto req = read_args(std::string(R"({"cfg":)") + c.cfg + "}");
    ASSERT_TRUE(req) << req.error();
    EXPECT_EQ(req->enabled, c.enabled);
    EXPECT_EQ(req->allowed_chat_ids, c.chats);
    EXPECT_EQ(req->allowed_user_ids, c.users);
    EXPECT_EQ(req->api_base, c.api_base);
  }
}

TEST(TelegramSettings, RefusalsNameTheCommandTheKeyAndTheFault) {
  struct Case {
    const char* args;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {R"({"cfg":{"enabled":true,"api_base":"a","apiBase":"b"}})", "duplicate field `api_base`"},
      {R"({"cfg":{"enabled":true,"allowedChatIds":[1],"allowed_chat_ids":[2]}})", "duplicate field `allowed_chat_ids`"},
      {R"({"cfg":{"enabled":true,"allowedUserIds":[],"allowedUserIds":[]}})", "duplicate field `allowed_user_ids`"},
      {R"({"cfg":{"enabled":true,"enabled":false}})", "duplicate field `enabled`"},
      {R"({"cfg":{"enabled":true,"api_base":null}})", "invalid type: null, expected a string"},
      {R"({"cfg":{"enabled":null}})", "invalid type: null"},
      {R"({"cfg":{"enabled":true,"allowedChatIds":null}})", "invalid type: null"},
      {R"({"cfg":{"enabled":true,"allowedChatIds":[null]}})", "invalid type: null"},
      {R"({"cfg":{"allowedChatIds":[1]}})", "missing field `enabled`"},
      {R"({"cfg":{"enabled":"true"}})", "expected a boolean"},
      {R"({"cfg":{"enabled":true,"allowed_user_ids":[1.5]}})", "invalid type: floating point"},
      {R"({"cfg":{"enabled":true,"allowed_user_ids":["42"]}})", "invalid type: string"},
      {R"({"cfg":{"enabled":true,"allowed_user_ids":[9223372036854775808]}})", "expected i64"},
      {R"({"cfg":[]})", "invalid length 0"},
      {R"({"cfg":[true,[],[],"",1]})", "invalid length 5"},
      {R"({"cfg":"enabled"})", "expected struct TelegramSaveReq"},
      {R"({"cfg":null})", "invalid type: null, expected struct TelegramSaveReq"},
      {R"({})", "missing required key `cfg`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto req = read_args(c.args);
    ASSERT_FALSE(req);
    EXPECT_TRUE(req.error().starts_with("invalid args `cfg` for command `tolva_telegram_save_config`: ")) << req.error();
    EXPECT_NE(req.error().find(c.reason), std::string::npos) << req.error();
  }
}

}  // namespace
}  // namespace tolva::shell
