// Bindings and work of the Telegram commands.
#include "app/telegram_commands.h"

#include "app/key_scope.h"
#include "common/files.h"
#include "common/unicode.h"
#include "telegram/bot_api.h"
#include "telegram/bot_token_store.h"
#include "telegram/bridge_config.h"
#include "telegram/runtime_state.h"

namespace tolva::shell {

namespace {

// Asks Telegram who the bot is and records its name; the last error goes with a working token.
Status test_bot_token(const telegram::BridgePersona& persona, const telegram::TelegramConfig& config,
                      const telegram::BotApiLimits& limits) {
  const std::optional<std::string> token = telegram::read_bot_token(persona.root, persona.id);
  if (!token) return fail(std::string(kTokenToTest));
  TOLVA_TRY_ASSIGN(const telegram::TelegramBotInfo bot, telegram::get_me(config.api_base, *token, limits));
  TOLVA_TRY(telegram::update_state(persona.folder, [&bot](telegram::TelegramRuntimeState& state) -> Result<telegram::Save> {
    state.bot_username = bot.username.empty() ? bot.first_name : bot.username;
    state.last_error.reset();
    return telegram::Save::yes;
  }));
  return ok();
}

// Sets the stored poll offset back to the start.
Status restart_poll_offset(const fs::path& persona_dir) {
  TOLVA_TRY(telegram::update_state(persona_dir, [](telegram::TelegramRuntimeState& state) -> Result<telegram::Save> {
    if (state.last_update_id == 0) return telegram::Save::no;
    state.last_update_id = 0;
    return telegram::Save::yes;
  }));
  return ok();
}

// Stores a new token; one of another bot drops the stored offset, which counts the old bot's
// updates: polled with it, Telegram would drop every message of the new bot below it unseen.
// The offset is dropped before the token is stored, so a save cut short between the two never
// leaves the new bot with the old offset (the old bot, polled from the start, gets only what it
// has not confirmed), and again after, for a poll of the old bot that stored its offset between.
Status store_bot_token(const telegram::BridgePersona& persona, std::string_view token) {
  TOLVA_TRY(telegram::check_bot_token(token));
  const std::optional<std::string> before = telegram::read_bot_token(persona.root, persona.id);
  const bool another_bot = before && !telegram::same_bot(*before, token);
  if (another_bot) TOLVA_TRY(restart_poll_offset(persona.folder));
  TOLVA_TRY(telegram::save_bot_token(persona.root, persona.id, token));
  if (another_bot) TOLVA_TRY(restart_poll_offset(persona.folder));
  return ok();
}

// The settings and the token of one save. Two saves at once (a second press of the page's button)
// queue here: interleaved, one save's chats and base could stay with the other's token, which
// the bridge would then send to a base its owner never gave it.
Result<telegram::TelegramConfig> store_settings(const telegram::BridgePersona& persona, telegram::TelegramConfig config,
                                                const std::optional<std::string>& bot_token) {
  const std::unique_lock one_save_at_a_time = lock_path_in_process(persona.folder / "telegram-save");
  TOLVA_TRY_ASSIGN(const telegram::TelegramConfig saved, telegram::save_config(persona.folder, std::move(config)));
  if (bot_token && !uni::is_blank(*bot_token)) TOLVA_TRY(store_bot_token(persona, *bot_token));
  return saved;
}

CommandResult status_command(CommandContext& context, const CommandArgs&) {
  return telegram::status_json(telegram::status_info(bridge_persona_of(context.state->persona_dir->get())));
}

CommandResult save_config_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const TelegramSaveReq request, read_telegram_save_req(args));
  TOLVA_TRY_ASSIGN(const std::optional<std::string> token, args.optional<std::string>("botToken"));
  TOLVA_TRY_ASSIGN(const std::optional<bool> validate, args.optional<bool>("validate"));
  const fs::path folder = context.state->persona_dir->get();
  // The token test ends when the program quits: a silent Bot API would hold its end for the call's limit.
  telegram::BotApiLimits limits;
  limits.stop = context.quit;
  TOLVA_TRY_ASSIGN(const telegram::TelegramStatusInfo status,
                   save_telegram_settings(folder, request, token, validate.value_or(true), *context.state->telegram_wake,
                                          limits));
  return telegram::status_json(status);
}

CommandResult resolve_pending_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string action_id, args.required<std::string>("actionId"));
  TOLVA_TRY_ASSIGN(const bool approve, args.required<bool>("approve"));
  const fs::path folder = context.state->persona_dir->get();
  telegram::BridgeServices services;
  services.claims = context.state->telegram_claims;
  // An approved file's or draft's send ends when the program quits, as the window's own mail send
  // does: a silent Bot API would hold the program's end for the call's limit, a mail server that
  // drips its replies for good.
  services.limits.stop = context.quit;
  services.mail.transport.stop = services.limits.stop;
  return resolve_telegram_action(folder, action_id, approve, services);
}

}  // namespace

Result<telegram::TelegramStatusInfo> save_telegram_settings(const fs::path& persona_dir, const TelegramSaveReq& request,
                                                            const std::optional<std::string>& bot_token,
                                                            bool validate, WakeSignal& wake,
                                                            const telegram::BotApiLimits& limits) {
  const telegram::BridgePersona persona = bridge_persona_of(persona_dir);
  telegram::TelegramConfig config;
  config.enabled = request.enabled;
  config.allowed_chat_ids = request.allowed_chat_ids;
  config.allowed_user_ids = request.allowed_user_ids;
  config.api_base = uni::is_blank(request.api_base) ? std::string(telegram::kDefaultApiBase) : request.api_base;
  config.poll_timeout_secs = 10;
  TOLVA_TRY_ASSIGN(const telegram::TelegramConfig saved, store_settings(persona, std::move(config), bot_token));
  if (validate || saved.enabled) TOLVA_TRY(test_bot_token(persona, saved, limits));
  notify_wake(wake);
  return telegram::status_info(persona);
}

Result<nlohmann::ordered_json> resolve_telegram_action(const fs::path& persona_dir, const std::string& action_id,
                                                       bool approve, const telegram::BridgeServices& services) {
  const telegram::BridgePersona persona = bridge_persona_of(persona_dir);
  const telegram::TelegramConfig config = telegram::load_config(persona_dir);
  const std::optional<std::string> token = telegram::read_bot_token(persona.root, persona.id);
  if (!token) return fail(std::string(kNoTokenStored));
  TOLVA_TRY_ASSIGN(const telegram::ResolvedAction resolved,
                   telegram::resolve_pending_action(persona, config, *token, telegram::ActionCode{action_id}, approve,
                                                    services));
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["message"] = resolved.message;
  answer["status"] = telegram::status_json(telegram::status_info(persona));
  return answer;
}

void bind_telegram_commands(CommandTable& table) {
  table.bind({"tolva_telegram_status", Runs::main, true, "", status_command});
  table.bind({"tolva_telegram_save_config", Runs::task, true, "telegram save task failed: ", save_config_command});
  table.bind({"tolva_telegram_resolve_pending", Runs::task, true, "telegram action task failed: ",
              resolve_pending_command});
}

}  // namespace tolva::shell
