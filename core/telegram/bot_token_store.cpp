// The bot token in the key store.
#include "telegram/bot_token_store.h"

#include "common/unicode.h"
#include "keystore/keystore.h"
#include "telegram/api_base.h"

namespace tolva::telegram {

namespace {

// Reads, checks and saves a bot token through the key store. Reading tries the persona's own
// account and then the shared one, while saving writes only the persona's account, so a saved
// token takes precedence over the shared one from then on.
constexpr std::string_view kSharedTokenAccount = "telegram/bot-token";
constexpr size_t kShortestToken = 20;

std::string_view bot_id_of(std::string_view token) {
  const std::string_view trimmed = uni::trim(token);
  return trimmed.substr(0, trimmed.find(':'));
}

// A failed read looks the same as a missing entry, so read_bot_token moves on to the shared
// account in both cases.
std::optional<std::string> stored(const std::filesystem::path& root, std::string_view account) {
  auto value = keystore::read_full(root, account);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

std::string persona_token_account(std::string_view persona_id) {
  return std::string(persona_id) + "/telegram-bot-token";
}

std::optional<std::string> read_bot_token(const std::filesystem::path& root, std::string_view persona_id) {
  if (auto own = stored(root, persona_token_account(persona_id))) return own;
  return stored(root, kSharedTokenAccount);
}

Status check_bot_token(std::string_view token) {
  const std::string_view trimmed = uni::trim(token);
  if (trimmed.empty()) return fail("токен Telegram-бота пуст");
  // The length is counted after trimming, so padding cannot bring a short token up to the minimum.
  if (trimmed.find(':') == std::string_view::npos || trimmed.size() < kShortestToken ||
      !has_token_characters(trimmed)) {
    return fail(std::string(kBadTokenFormat));
  }
  return ok();
}

Status save_bot_token(const std::filesystem::path& root, std::string_view persona_id, std::string_view token) {
  TOLVA_TRY(check_bot_token(token));
  return keystore::save(root, persona_token_account(persona_id), uni::trim(token));
}

// Without a colon the whole trimmed token is compared; "12:ab" and " 12:cd" both give "12" and
// match.
bool same_bot(std::string_view a, std::string_view b) { return bot_id_of(a) == bot_id_of(b); }

}  // namespace tolva::telegram
