// The window's Telegram commands: tolva_telegram_status (the bridge status of the active
// persona), tolva_telegram_save_config (settings, optionally a new bot token, a token test with
// getMe, then a wake of the bridge loop) and tolva_telegram_resolve_pending (approving or
// cancelling a waiting action). The last two run on the shared pool. The work functions take
// the persona folder copied out of the state and are callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/shell_state.h"
#include "app/telegram_settings.h"
#include "telegram/bridge_status.h"
#include "telegram/resolve_action.h"

namespace tolva::shell {

inline constexpr std::string_view kTokenToTest = "укажите токен Telegram-бота (хранится только в keystore)";
inline constexpr std::string_view kNoTokenStored = "токен Telegram-бота не задан в keystore";

// Saves the settings (poll time 10 s; a blank base is the default one) and a token given and not
// blank; tests the stored token with getMe unless `validate` is false and the bridge is off,
// recording the bot's name and clearing the last error; wakes the loop; answers the status.
// The first failing step's text ends it, with what came before it saved. Saves of one persona
// store their settings and token one after another, so the pair that stays is one save's.
Result<telegram::TelegramStatusInfo> save_telegram_settings(const std::filesystem::path& persona_dir,
                                                            const TelegramSaveReq& request,
                                                            const std::optional<std::string>& bot_token,
                                                            bool validate, WakeSignal& wake,
                                                            const telegram::BotApiLimits& limits = {});

// {"message": …, "status": …} after resolving the action, or kNoTokenStored, or the resolution's
// error text.
Result<nlohmann::ordered_json> resolve_telegram_action(const std::filesystem::path& persona_dir,
                                                       const std::string& action_id, bool approve,
                                                       const telegram::BridgeServices& services);

void bind_telegram_commands(CommandTable& table);

}  // namespace tolva::shell
