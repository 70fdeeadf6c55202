// What the bridge tests share: a persona folder in a temporary data root, the loopback fake Bot
// API, short limits, a fixed clock, and readers of what the fake and the journal recorded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions/journal.h"
#include "support/fake_bot_api.h"
#include "support/temp_workspace.h"
#include "telegram/bridge_config.h"
#include "telegram/bridge_journal.h"
#include "telegram/bridge_persona.h"
#include "telegram/resolve_action.h"

namespace tolva::telegram::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tolva::testing::kBotPath;
using tolva::testing::kBotToken;

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    fs::create_directories(persona_.folder);
    fs::create_directories(ws_.path("home"));
    services_.limits = BotApiLimits{1000ms, 5000ms};
    services_.clock = &clock_;
  }

  TelegramConfig config(std::vector<int64_t> chats = {100}, std::vector<int64_t> users = {}) const {
    return TelegramConfig{true, std::move(chats), std::move(users), tg_.url(), 10};
  }

  std::vector<std::pair<int64_t, std::string>> sent_messages() const { return tg_.sent_messages(); }
  size_t requests_to(const std::string& method) const { return tg_.requests_to(method).size(); }

  std::vector<actions::ShellActionRecord> journal() const {
    auto opened = actions::ShellActionJournal::open(persona_.folder / actions::kShellJournalFile);
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return {};
    auto rows = opened->all_records();
    return rows ? *rows : std::vector<actions::ShellActionRecord>{};
  }

  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  tolva::testing::ScopedEnv home_{"HOME", ws_.path("home").c_str()};
  BridgePersona persona_{ws_.root(), ws_.path("personas/vela"), "vela"};
  tolva::testing::FakeBotApi tg_;
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} + std::chrono::hours{7}};
  BridgeServices services_;
};

}  // namespace tolva::telegram::testing
