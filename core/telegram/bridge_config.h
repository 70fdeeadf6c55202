// A persona's Telegram bridge settings, the file telegram.json in the persona folder, and the
// rule that decides whether a message may be served. Reading never fails (a missing or damaged
// file gives the defaults); saving checks the base address first and writes a private file under
// the bridge files' lock. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_record.h"
#include "common/result.h"
#include "telegram/api_base.h"
#include "telegram/bot_api.h"

namespace tolva::telegram {

inline constexpr std::string_view kConfigFile = "telegram.json";

struct TelegramConfig {
  bool enabled = false;
  std::vector<int64_t> allowed_chat_ids;
  std::vector<int64_t> allowed_user_ids;  // when not empty, the senders that may use the bot
  std::string api_base = std::string(kDefaultApiBase);
  uint64_t poll_timeout_secs = 10;  // used within 1 to 25

  bool operator==(const TelegramConfig&) const = default;
};

// The file's reader: the members in order (also as camelCase), or an array of them in order.
const jsonio::Record<TelegramConfig>& config_record();

// The file's text: two-space indented, every member present, no final line break.
std::string config_text(const TelegramConfig& config);

// The stored settings, with a blank base as the default and the poll time brought into 1..25.
TelegramConfig load_config(const std::filesystem::path& persona_dir);

// Checks and normalises the base (validate_api_base; nothing is written on its error), brings the
// poll time into 1..25, sorts both id lists and drops repeats, writes telegram.json (0600) and
// answers the settings as stored. Write errors are those of write_private_file.
Result<TelegramConfig> save_config(const std::filesystem::path& persona_dir, TelegramConfig config);

// A message is served only from a listed chat, and, when senders are listed, from a listed sender.
bool is_authorized(const TelegramConfig& config, const TelegramIncomingMessage& message);

}  // namespace tolva::telegram
