// Reading and writing telegram.json.
#include "telegram/bridge_config.h"

#include <algorithm>

#include "common/files.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "telegram/bridge_lock.h"

namespace tolva::telegram {

namespace {

// Loads and saves the bridge settings and decides whose messages are served. Loading and saving
// both pass the poll time through this clamp, so 0 becomes 1 and 90 becomes 25. Saving normalises
// its own copy, writes it under the lock and returns it, so the caller should go on with the
// returned settings.
uint64_t clamp_poll_time(uint64_t secs) { return std::clamp<uint64_t>(secs, 1, kLongestPollSecs); }

// std::unique drops only neighbouring repeats, hence the sort first: {7, 3, 7} becomes {3, 7, 7},
// then {3, 7}.
void sort_unique(std::vector<int64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool contains(const std::vector<int64_t>& ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

const jsonio::Record<TelegramConfig>& config_record() {
  static const auto r = jsonio::Record<TelegramConfig>("TelegramConfig")
                            .defaulted("enabled", &TelegramConfig::enabled)
                            .defaulted({"allowed_chat_ids", "allowedChatIds"}, &TelegramConfig::allowed_chat_ids)
                            .defaulted({"allowed_user_ids", "allowedUserIds"}, &TelegramConfig::allowed_user_ids)
                            .defaulted({"api_base", "apiBase"}, &TelegramConfig::api_base)
                            .defaulted({"poll_timeout_secs", "pollTimeoutSecs"}, &TelegramConfig::poll_timeout_secs)
                            .array_form(0, 5);
  return r;
}

std::string config_text(const TelegramConfig& config) { return jsonio::write_pretty(config_record().write(config)); }

TelegramConfig load_config(const std::filesystem::path& persona_dir) {
  auto text = read_utf8_file(persona_dir / kConfigFile);
  if (!text) return TelegramConfig{};
  auto config = config_record().read_text(*text);
  if (!config) return TelegramConfig{};
  // Only a blank base is replaced; a malformed one is kept and refused by validate_api_base when a
  // request is prepared.
  if (uni::is_blank(config->api_base)) config->api_base = std::string(kDefaultApiBase);
  config->poll_timeout_secs = clamp_poll_time(config->poll_timeout_secs);
  return std::move(*config);
}

Result<TelegramConfig> save_config(const std::filesystem::path& persona_dir, TelegramConfig config) {
  TOLVA_TRY_ASSIGN(config.api_base, validate_api_base(config.api_base));
  config.poll_timeout_secs = clamp_poll_time(config.poll_timeout_secs);
  sort_unique(config.allowed_chat_ids);
  sort_unique(config.allowed_user_ids);
  // The lock is held by this local until the function returns, so it covers the write below.
  TOLVA_TRY_ASSIGN(const PathLock lock, lock_bridge_files(persona_dir));
  TOLVA_TRY(write_private_file(persona_dir / kConfigFile, config_text(config)));
  return config;
}

bool is_authorized(const TelegramConfig& config, const TelegramIncomingMessage& message) {
  // An empty chat list refuses every message, whereas an empty sender list admits any sender in a
  // listed chat.
  if (!contains(config.allowed_chat_ids, message.chat_id)) return false;
  if (config.allowed_user_ids.empty()) return true;
  // Once senders are listed, a message without a sender id is refused.
  return message.from_id && contains(config.allowed_user_ids, *message.from_id);
}

}  // namespace tolva::telegram
