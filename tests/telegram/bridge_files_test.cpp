// The bridge's files and token: telegram.json and telegram-state.json (exact layout, tolerant
// reading, normalising saves, private files, the lock, the aside copy of a damaged state file),
// the token in the key store, and who may use the bot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/clock.h"
#include "keystore/keystore.h"
#include "support/error_of.h"
#include "support/file_mode.h"
#include "support/temp_workspace.h"
#include "telegram/bot_token_store.h"
#include "telegram/bridge_config.h"
#include "telegram/runtime_state.h"

namespace tolva::telegram {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::mode_of;
using testing::ScopedEnv;
using testing::TempWorkspace;

class BridgeFiles : public ::testing::Test {
 protected:
  fs::path persona() const { return ws_.path("personas/vela"); }
  void write_config(std::string_view text) const { ws_.write("personas/vela/telegram.json", text); }
  void write_state(std::string_view text) const { ws_.write("personas/vela/telegram-state.json", text); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(persona())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempWorkspace ws_;
};

TelegramPendingAction file_action(int n) {
  return TelegramPendingAction{"TG-" + std::to_string(1000 + n), 5, "2026-03-09T07:05:41+00:00",
                               SendFile{"/home/u/a.pdf", "", 10}, PendingActionStatus::pending, "Файл a.pdf"};
}

TEST_F(BridgeFiles, ConfigReadsToleratingWhatItCan) {
  EXPECT_EQ(load_config(persona()), TelegramConfig{});
  EXPECT_EQ(load_config(persona()).api_base, "https://api.telegram.org");
  EXPECT_EQ(load_config(persona()).poll_timeout_secs, 10u);

  struct Case {
    const char* label;
    std::string text;
    TelegramConfig expected;
  } cases[] = {
      {"camelCase and poll 0", R"({"enabled":true,"allowedChatIds":[5],"pollTimeoutSecs":0})",
       {true, {5}, {}, "https://api.telegram.org", 1}},
      {"poll above 25", R"({"poll_timeout_secs":90,"api_base":"  "})", {false, {}, {}, "https://api.telegram.org", 25}},
      {"enabled twice", R"({"enabled":true,"enabled":true,"allowed_chat_ids":[1]})", {}},
      {"both spellings", R"({"allowed_chat_ids":[1],"allowedChatIds":[2]})", {}},
      {"array form", R"([true,[1,2]])", {true, {1, 2}, {}, "https://api.telegram.org", 10}},
      {"array too long", R"([true,[1],[2],"https://x.example",10,"extra"])", {}},
      {"unknown member ignored", R"({"enabled":true,"theme":"dark"})", {true, {}, {}, "https://api.telegram.org", 10}},
      {"text after the value", R"({"enabled":true} x)", {}},
      {"null member", R"({"enabled":null})", {}},
      {"not JSON", "enabled=true", {}},
      {"stored base kept unchecked", R"({"api_base":"http://10.0.0.1"})", {false, {}, {}, "http://10.0.0.1", 10}},
  };
  for (const Case& c : cases) {
    write_config(c.text);
    EXPECT_EQ(load_config(persona()), c.expected) << c.label;
  }
  ws_.write("personas/vela/telegram.json", std::string("{\"api_base\":\"\xff\"}"));
  EXPECT_EQ(load_config(persona()), TelegramConfig{}) << "not UTF-8";
}

TEST_F(BridgeFiles, ConfigSavesNormalisedInTheExactPrivateLayout) {
  TelegramConfig config{true, {3, 1, 3, 2}, {9, 9}, "https://api.example.org//", 0};
  auto saved = save_config(persona(), config);
  ASSERT_TRUE(saved) << error_of(saved);
  EXPECT_EQ(*saved, (TelegramConfig{true, {1, 2, 3}, {9}, "https://api.example.org", 1}));
  EXPECT_EQ(load_config(persona()), *saved);
  EXPECT_EQ(ws_.read("personas/vela/telegram.json"),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"allowed_chat_ids\": [\n"
            "    1,\n"
            "    2,\n"
            "    3\n"
            "  ],\n"
            "  \"allowed_user_ids\": [\n"
            "    9\n"
            "  ],\n"
            "  \"api_base\": \"https://api.example.org\",\n"
            "  \"poll_timeout_secs\": 1\n"
            "}");
  EXPECT_EQ(mode_of(persona() / "telegram.json"), 0600u);
  EXPECT_EQ(mode_of(persona()), 0700u);
  EXPECT_EQ(files(), (std::vector<std::string>{"telegram.json", "telegram.lock"}));
}

TEST_F(BridgeFiles, ConfigRefusesABadBaseAndKeepsTheOldFile) {
  ASSERT_TRUE(save_config(persona(), TelegramConfig{true, {1}, {}, "", 10}));
  const std::string before = ws_.read("personas/vela/telegram.json");
  EXPECT_EQ(error_of(save_config(persona(), TelegramConfig{true, {2}, {}, "http://tg.example.org", 10})),
            "Telegram API для внешнего адреса должен использовать https:// (получено: http://tg.example.org)");
  EXPECT_EQ(error_of(save_config(persona(), TelegramConfig{true, {2}, {}, "http://127.0.0.1:1@attacker.example/", 10})),
            "некорректный адрес Telegram API: http://127.0.0.1:1@attacker.example");
  EXPECT_EQ(ws_.read("personas/vela/telegram.json"), before);

  auto local = save_config(persona(), TelegramConfig{false, {}, {}, "http://127.0.0.1:8081/", 10});
  ASSERT_TRUE(local) << error_of(local);
  EXPECT_EQ(local->api_base, "http://127.0.0.1:8081");
}

TEST_F(BridgeFiles, WriteFailuresNameTheTemporaryFile) {
  ws_.write("blocker", "a file where a folder should be");
  EXPECT_EQ(error_of(save_config(ws_.path("blocker/vela"), TelegramConfig{})), "Not a directory");
  fs::create_directories(persona());
  fs::permissions(persona(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(persona().c_str(), W_OK) == 0) GTEST_SKIP() << "running with write access everywhere";
  const std::string error = error_of(save_state(persona(), TelegramRuntimeState{}));
  fs::permissions(persona(), fs::perms::owner_all);
  EXPECT_TRUE(error.starts_with("запись " + persona().string())) << error;
}

TEST_F(BridgeFiles, StateRoundTripsInTheExactLayout) {
  EXPECT_EQ(load_state(persona()), TelegramRuntimeState{});
  TelegramRuntimeState state;
  state.last_update_id = 41;
  state.bot_username = "vela_bot";
  state.processed_count = 3;
  state.last_seen_unauthorized_chat_id = -77;
  state.pending_actions = {
      TelegramPendingAction{"TG-3F9A", -100, "2026-03-09T07:05:41.120+00:00", SendMailDraft{"d-1", "a@x.ru", "Счёт"},
                            PendingActionStatus::executed, "Письмо для a@x.ru («Счёт»)"},
      TelegramPendingAction{"TG-0001", 5, "2026-03-09T07:05:42+00:00", SendFile{"/home/u/a.pdf", "", 26214400},
                            PendingActionStatus::cancelled, "Файл «a.pdf» (26214400 байт)"},
  };
  ASSERT_TRUE(save_state(persona(), state));
  EXPECT_EQ(load_state(persona()), state);
  EXPECT_EQ(mode_of(persona() / "telegram-state.json"), 0600u);
  EXPECT_EQ(ws_.read("personas/vela/telegram-state.json"), R"json({
  "last_update_id": 41,
  "bot_username": "vela_bot",
  "processed_count": 3,
  "rejected_count": 0,
  "last_seen_unauthorized_chat_id": -77,
  "last_poll_at": null,
  "last_error": null,
  "pending_actions": [
    {
      "id": "TG-3F9A",
      "chatId": -100,
      "createdAt": "2026-03-09T07:05:41.120+00:00",
      "kind": {
        "type": "send_mail_draft",
        "draftId": "d-1",
        "to": "a@x.ru",
        "subject": "Счёт"
      },
      "status": "executed",
      "summary": "Письмо для a@x.ru («Счёт»)"
    },
    {
      "id": "TG-0001",
      "chatId": 5,
      "createdAt": "2026-03-09T07:05:42+00:00",
      "kind": {
        "type": "send_file",
        "path": "/home/u/a.pdf",
        "caption": "",
        "sizeBytes": 26214400
      },
      "status": "cancelled",
      "summary": "Файл «a.pdf» (26214400 байт)"
    }
  ]
})json");
}

// The mark of a run under way is written after the six members, only while it is set, so files
// of actions never started keep their layout.
TEST_F(BridgeFiles, AStartedActionKeepsItsMarkInTheFile) {
  TelegramRuntimeState state;
  state.pending_actions = {file_action(1), file_action(2)};
  state.pending_actions[1].started_at = "2026-03-09T07:06:00+00:00";
  ASSERT_TRUE(save_state(persona(), state));
  EXPECT_EQ(load_state(persona()), state);
  const auto written = nlohmann::ordered_json::parse(ws_.read("personas/vela/telegram-state.json"));
  EXPECT_FALSE(written["pending_actions"][0].contains("startedAt"));
  const auto& started = written["pending_actions"][1];
  ASSERT_EQ(started.size(), 7u);
  auto last = started.end();
  EXPECT_EQ((--last).key(), "startedAt");
  EXPECT_EQ(started["startedAt"], "2026-03-09T07:06:00+00:00");
}

TEST_F(BridgeFiles, StateReadsArrayFormsAndRefusesFaultyActions) {
  write_state(R"([5,null,1,2,null,null,"e",[["TG-AAAA",1,"t",["send_file","/p","c",3],"pending","s"]]])");
  TelegramRuntimeState expected;
  expected.last_update_id = 5;
  expected.processed_count = 1;
  expected.rejected_count = 2;
  expected.last_error = "e";
  expected.pending_actions = {
      TelegramPendingAction{"TG-AAAA", 1, "t", SendFile{"/p", "c", 3}, PendingActionStatus::pending, "s"}};
  EXPECT_EQ(load_state(persona()), expected);

  const std::string action_head = R"({"pending_actions":[{"id":"TG-1","chatId":1,"createdAt":"t",)";
  const char* faulty[] = {
      R"("kind":{"type":"send_fax","path":"/p","caption":"","sizeBytes":1},"status":"pending","summary":"s"}]})",
      R"("kind":{"type":"send_file","path":"/p","caption":""},"status":"pending","summary":"s"}]})",
      R"("kind":{"type":"send_file","type":"send_file","path":"/p","caption":"","sizeBytes":1},"status":"pending","summary":"s"}]})",
      R"("kind":{"path":"/p","caption":"","sizeBytes":1},"status":"pending","summary":"s"}]})",
      R"("kind":{"type":"send_file","path":"/p","caption":"","sizeBytes":1},"status":"done","summary":"s"}]})",
      R"("kind":{"type":"send_file","path":"/p","caption":"","sizeBytes":1},"status":"pending"}]})",
      R"("kind":{"type":"send_file","path":"/p","caption":"","sizeBytes":-1},"status":"pending","summary":"s"}]})",
  };
  for (const char* tail : faulty) {
    write_state(action_head + tail);
    EXPECT_EQ(load_state(persona()), TelegramRuntimeState{}) << tail;
  }
  write_state(action_head +
              R"("kind":{"sizeBytes":1,"caption":"","path":"/p","type":"send_file","extra":0},"status":"pending","summary":"s","x":1}]})");
  ASSERT_EQ(load_state(persona()).pending_actions.size(), 1u) << "members in any order, unknown ones ignored";
}

TEST_F(BridgeFiles, StateKeepsTheLastFortyActions) {
  TelegramRuntimeState state;
  for (int i = 0; i < 45; ++i) state.pending_actions.push_back(file_action(i));
  ASSERT_TRUE(save_state(persona(), state));
  EXPECT_EQ(state.pending_actions.size(), 45u) << "the caller's record is not changed";
  const auto stored = load_state(persona()).pending_actions;
  ASSERT_EQ(stored.size(), 40u);
  EXPECT_EQ(stored.front().id, "TG-1005");
  EXPECT_EQ(stored.back().id, "TG-1044");
}

TEST_F(BridgeFiles, ADamagedStateFileIsSetAsideBeforeItIsOverwritten) {
  const ManualClock clock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} + std::chrono::hours{7});
  write_state(R"({"pending_actions":[{"id":"TG-1","chatId":1}]})");
  EXPECT_EQ(load_state(persona()), TelegramRuntimeState{});
  EXPECT_EQ(files(), std::vector<std::string>{"telegram-state.json"}) << "reading never moves anything";

  auto updated = update_state(persona(), [](TelegramRuntimeState& s) {
    s.processed_count += 1;
    return Save::yes;
  }, clock);
  ASSERT_TRUE(updated) << error_of(updated);
  EXPECT_EQ(updated->processed_count, 1u);
  EXPECT_EQ(files(), (std::vector<std::string>{"telegram-state.json", "telegram-state.json.corrupt-20260309T070000Z",
                                               "telegram.lock"}));
  EXPECT_EQ(ws_.read("personas/vela/telegram-state.json.corrupt-20260309T070000Z"),
            R"({"pending_actions":[{"id":"TG-1","chatId":1}]})");

  ASSERT_TRUE(save_state(persona(), *updated, clock));
  EXPECT_EQ(files().size(), 3u) << "a readable file is replaced, not set aside";
}

TEST_F(BridgeFiles, AFailedChangeWritesNothing) {
  ASSERT_TRUE(save_state(persona(), TelegramRuntimeState{7}));
  auto refused = update_state(persona(), [](TelegramRuntimeState& s) {
    s.last_update_id = 100;
    return std::unexpected<std::string>("нет");
  });
  EXPECT_EQ(error_of(refused), "нет");
  EXPECT_EQ(load_state(persona()).last_update_id, 7);
}

TEST_F(BridgeFiles, ChangesFromTwoThreadsAtOnceLoseNothing) {
  constexpr int kRounds = 40;
  auto worker = [this](int thread) {
    for (int i = 0; i < kRounds; ++i) {
      auto updated = update_state(persona(), [&](TelegramRuntimeState& s) {
        s.processed_count += 1;
        s.pending_actions.push_back(file_action(thread * 100 + i));
        return Save::yes;
      });
      ASSERT_TRUE(updated) << error_of(updated);
    }
  };
  std::jthread a(worker, 1);
  std::jthread b(worker, 2);
  a.join();
  b.join();
  const TelegramRuntimeState state = load_state(persona());
  EXPECT_EQ(state.processed_count, 2u * kRounds);
  EXPECT_EQ(state.pending_actions.size(), kKeptPendingActions);
  EXPECT_EQ(files(), (std::vector<std::string>{"telegram-state.json", "telegram.lock"})) << "no temporary file left";
}

class BotTokenStore : public ::testing::Test {
 protected:
  ScopedEnv backend_{"TOLVA_KEYSTORE", "test-file"};
  TempWorkspace ws_;
};

TEST_F(BotTokenStore, ChecksTheFormAndStoresTheTrimmedToken) {
  const std::string token = "123456789:AAbbCCddEEffGGhhIIjj";
  struct Case {
    std::string given;
    std::string error;
  } refused[] = {
      {"   ", "токен Telegram-бота пуст"},
      {"1234:short", std::string(kBadTokenFormat)},
      {std::string(25, '7'), std::string(kBadTokenFormat)},
      {"123456789:AAbb/../CCddEEffGG", std::string(kBadTokenFormat)},
      {"123456789:AAbb CCddEEffGGhh", std::string(kBadTokenFormat)},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(error_of(save_bot_token(ws_.root(), "vela", c.given)), c.error) << c.given;
  }
  EXPECT_EQ(read_bot_token(ws_.root(), "vela"), std::nullopt);

  ASSERT_TRUE(save_bot_token(ws_.root(), "vela", "  " + token + "\n"));
  EXPECT_EQ(read_bot_token(ws_.root(), "vela"), token);
  EXPECT_EQ(read_bot_token(ws_.root(), "other"), std::nullopt);
}

TEST_F(BotTokenStore, ReadsTheOlderSharedEntryAfterThePersonasOwn) {
  ASSERT_TRUE(keystore::save(ws_.root(), "telegram/bot-token", "555555555:SharedSharedSharedShared"));
  EXPECT_EQ(read_bot_token(ws_.root(), "vela"), "555555555:SharedSharedSharedShared");
  ASSERT_TRUE(save_bot_token(ws_.root(), "vela", "666666666:OwnOwnOwnOwnOwnOwnOwn"));
  EXPECT_EQ(read_bot_token(ws_.root(), "vela"), "666666666:OwnOwnOwnOwnOwnOwnOwn");
  EXPECT_EQ(read_bot_token(ws_.root(), "ava"), "555555555:SharedSharedSharedShared");
}

TEST(Authorization, ServesOnlyListedChatsAndSenders) {
  const TelegramIncomingMessage from_7{1, 100, 7, std::nullopt, "hi"};
  const TelegramIncomingMessage anonymous{1, 100, std::nullopt, std::nullopt, "hi"};
  const TelegramIncomingMessage other_chat{1, 200, 7, std::nullopt, "hi"};
  struct Case {
    const char* label;
    TelegramConfig config;
    TelegramIncomingMessage message;
    bool allowed;
  } cases[] = {
      {"no chats listed, sender listed", {true, {}, {7}}, from_7, false},
      {"chat not listed", {true, {100}, {}}, other_chat, false},
      {"listed chat, any sender", {true, {100}, {}}, from_7, true},
      {"listed chat, no sender id, no user list", {true, {100}, {}}, anonymous, true},
      {"listed chat, no sender id, user list", {true, {100}, {7}}, anonymous, false},
      {"listed chat and sender", {true, {100}, {7}}, from_7, true},
      {"listed chat, other sender", {true, {100}, {8}}, from_7, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_authorized(c.config, c.message), c.allowed) << c.label;
}

}  // namespace
}  // namespace tolva::telegram
