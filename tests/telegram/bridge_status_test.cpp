// The bridge status: its fields in order, only waiting actions, and a token found in either slot.
#include "telegram/bridge_status.h"

#include "keystore/keystore.h"
#include "telegram/bot_token_store.h"
#include "telegram/runtime_state.h"
#include "telegram_fixture.h"

namespace tolva::telegram {
namespace {

using namespace testing;

class Status : public BridgeTest {};

TEST_F(Status, ShowsSettingsCountersAndOnlyWaitingActions) {
  nlohmann::ordered_json defaults = status_json(status_info(persona_));
  EXPECT_EQ(defaults.dump(),
            R"({"enabled":false,"tokenConfigured":false,"allowedChatIds":[],"allowedUserIds":[],)"
            R"("apiBase":"https://api.telegram.org","botUsername":null,"processedCount":0,"rejectedCount":0,)"
            R"("lastSeenUnauthorizedChatId":null,"lastPollAt":null,"lastError":null,"pendingActions":[]})");

  ASSERT_TRUE(save_config(persona_.folder, config({5}, {7})));
  TelegramRuntimeState state;
  state.processed_count = 3;
  state.bot_username = "vela_bot";
  for (auto status : {PendingActionStatus::executed, PendingActionStatus::pending, PendingActionStatus::cancelled}) {
    state.pending_actions.push_back(TelegramPendingAction{"TG-000" + std::to_string(state.pending_actions.size()), 5,
                                                          "t", SendFile{"/f", "", 1}, status, "s"});
  }
  ASSERT_TRUE(save_state(persona_.folder, state));
  ASSERT_TRUE(keystore::save(persona_.root, "telegram/bot-token", kBotToken));
  const TelegramStatusInfo status = status_info(persona_);
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.token_configured) << "the older shared slot counts";
  EXPECT_EQ(status.allowed_chat_ids, std::vector<int64_t>{5});
  EXPECT_EQ(status.api_base, tg_.url());
  EXPECT_EQ(status.bot_username, "vela_bot");
  ASSERT_EQ(status.pending_actions.size(), 1u);
  EXPECT_EQ(status.pending_actions[0].id, "TG-0001");
  const std::string shown = status_json(status).dump();
  EXPECT_EQ(shown.find(kBotToken), std::string::npos);
  EXPECT_NE(shown.find(R"("pendingActions":[{"id":"TG-0001","chatId":5,)"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tolva::telegram
