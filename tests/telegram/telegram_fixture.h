// What the bridge tests share: a persona folder in a temporary data root, the loopback fake Bot
// API, short limits, a fixed clock, and readers of what the fake and the journal recorded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions/journal.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "support/fake_bot_api.h"
#include "support/temp_workspace.h"
#include "telegram/bridge_config.h"
#include "telegram/bridge_journal.h"
#include "telegram/bridge_persona.h"
#include "telegram/pending_actions.h"
#include "telegram/resolve_action.h"
#include "telegram/runtime_state.h"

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

  // The code of an offer to chat 100 of a draft to a@x.ru («Счёт»), the account's mail server
  // being the plain one on 127.0.0.1 at `smtp_port`.
  std::string offered_mail_draft(int smtp_port) {
    mail::MailAccountConfig account;
    account.email = "vela@example.org";
    account.imap_host = account.smtp_host = "127.0.0.1";
    account.imap_port = account.smtp_port = static_cast<uint16_t>(smtp_port);
    account.tls = false;
    EXPECT_TRUE(mail::save_mail_account(persona_.root, persona_.folder, persona_.id, account, std::string("pw")));
    mail::DraftInput input;
    input.to = "a@x.ru";
    input.subject = "Счёт";
    input.body = "Текст";
    auto draft = mail::create_draft(persona_.folder, input);
    EXPECT_TRUE(draft) << draft.error();
    std::string code;
    EXPECT_TRUE(update_state(persona_.folder, [&](TelegramRuntimeState& state) -> Result<Save> {
      if (draft) offer_mail_draft(state, 100, *draft, clock_);
      code = draft ? state.pending_actions.back().id : "<no draft>";
      return Save::yes;
    }));
    return code;
  }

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
