// The client of the Telegram Bot API: the five methods the bridge uses (getUpdates, sendMessage,
// sendDocument, sendChatAction, getMe), one judgement of every answer, and Russian error texts
// from which the bot token has been removed. The base address and the token are checked before
// any request (telegram/api_base.h). Every call is blocking and independent of the others, so
// the bridge loop and command tasks may call at the same time from any thread; nothing is kept
// between calls. Each call is bounded by BotApiLimits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "common/result.h"

namespace tolva::telegram {

// One received message.
struct TelegramIncomingMessage {
  int64_t update_id = 0;
  int64_t chat_id = 0;
  std::optional<int64_t> from_id;
  std::optional<std::string> username;
  // The message text, else its caption; trimmed; empty when neither is a string.
  std::string text;

  bool operator==(const TelegramIncomingMessage&) const = default;
};

// The answer of getMe; empty texts and id 0 where Telegram gave nothing usable.
struct TelegramBotInfo {
  std::string username;
  std::string first_name;
  int64_t id = 0;
};

// Time limits of every call. getUpdates is a long poll that Telegram holds open for up to 25 s,
// hence the longer whole-call limit; tests shorten both.
struct BotApiLimits {
  std::chrono::milliseconds connect_timeout{6'000};
  std::chrono::milliseconds call_timeout{40'000};
  // A stop request ends a waiting call (the bridge loop shutting down) with a network error.
  std::stop_token stop;
};

// Bytes of an answer that are read; the rest is never read, and a cut answer fails as bad JSON.
inline constexpr size_t kResponseBodyLimit = 4'194'304;
// The largest document sent (a file of exactly this size goes).
inline constexpr uint64_t kDocumentSizeLimit = 26'214'400;
// A reply goes out in pieces of at most this many characters …
inline constexpr size_t kMessagePieceChars = 3900;
// … and of at most this many UTF-16 code units, as Telegram counts a message's length.
inline constexpr size_t kMessagePieceUtf16 = 4096;
// Telegram refuses a document whose caption is longer than this many UTF-16 code units.
inline constexpr size_t kCaptionUtf16 = 1024;
// The longest long poll asked of Telegram.
inline constexpr uint64_t kLongestPollSecs = 25;

// The `result` of an answer whose `ok` is true and whose status is 2xx (null when absent), or
// "HTTP {status} разбор JSON Telegram: {}" when the body is not JSON, or "Telegram API HTTP
// {status}: {description}" ("неизвестная ошибка Telegram API" without a string description).
Result<nlohmann::json> read_json_response(const http::Response& response, std::string_view token);

// One poll's answer: the messages kept, and the highest update_id it held, skipped updates
// included. Telegram hands an update out again until a poll's offset passes it, so the next poll
// must start after skipped ones too (an edited message queued before `allowed_updates` took
// effect would otherwise come back at once on every poll).
struct PolledUpdates {
  std::vector<TelegramIncomingMessage> messages;
  std::optional<int64_t> last_update_id;
};

// The updates after `offset`, waiting up to `timeout_secs` (at most 25) for the first; updates
// without a whole update_id, a message or a chat id give no message, a result that is no array
// gives none. "сеть Telegram getUpdates: {}" when no answer comes.
Result<PolledUpdates> get_updates(std::string_view api_base, std::string_view token, int64_t offset,
                                  uint64_t timeout_secs, const BotApiLimits& limits = {});

// Sends the text in pieces (kMessagePieceChars, then kMessagePieceUtf16), one call each, in
// order; the first failure stops the rest ("сеть Telegram sendMessage: {}" or the answer's
// error). A blank text sends nothing.
Status send_message(std::string_view api_base, std::string_view token, int64_t chat_id, std::string_view text,
                    const BotApiLimits& limits = {});

// Sends a file that passes the office path gate as a document, with the trimmed caption when it
// is not blank; answers the file name as sent ('"', CR and LF become "_"). Errors: the gate's
// text, "файл недоступен {path}: {e}", "не файл: {path}", "файл слишком велик для Telegram ({n}
// байт > лимита 26214400)", "чтение файла {path}: {e}", "сеть Telegram sendDocument: {}", or the
// answer's error.
struct DocumentSendFailure {
  std::string text;
  // The whole file went out and no refusal came back (the answer timed out or the connection broke
  // before it was read): the chat may hold the file already.
  bool may_have_arrived = false;
};
std::expected<std::string, DocumentSendFailure> send_document(std::string_view api_base, std::string_view token,
                                                             int64_t chat_id, std::string_view path,
                                                             std::string_view caption, const BotApiLimits& limits = {});

// Shows an action such as "typing" in the chat; every failure is ignored.
void send_chat_action(std::string_view api_base, std::string_view token, int64_t chat_id, std::string_view action,
                      const BotApiLimits& limits = {});

// Who the bot is. "сеть Telegram getMe: {}" when no answer comes, or the answer's error.
Result<TelegramBotInfo> get_me(std::string_view api_base, std::string_view token, const BotApiLimits& limits = {});

}  // namespace tolva::telegram
