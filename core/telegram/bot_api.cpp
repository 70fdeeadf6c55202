// Requests to the Bot API and the judgement of its answers. Every text built from an outside
// failure (transport, body, JSON, Telegram's description) passes redact_bot_token before it is
// returned; the texts about the local file carry the path and no token.
#include "telegram/bot_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/crypto.h"
#include "common/files.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "harness/bot_token.h"
#include "office/safe_path.h"
#include "telegram/api_base.h"
#include "telegram/text_tools.h"

namespace tolva::telegram {

namespace {

namespace fs = std::filesystem;

// The base and the token as a request may use them: both checked, the token trimmed.
struct Endpoint {
  std::string base;
  std::string token;

  std::string method_url(std::string_view method) const { return base + "/bot" + token + "/" + std::string(method); }
};

Result<Endpoint> endpoint_of(std::string_view api_base, std::string_view token) {
  TOLVA_TRY_ASSIGN(std::string base, validate_api_base(api_base));
  const std::string_view trimmed = uni::trim(token);
  if (!has_token_characters(trimmed)) return fail(std::string(kBadTokenFormat));
  return Endpoint{std::move(base), std::string(trimmed)};
}

http::Options options_of(const BotApiLimits& limits) {
  http::Options options;
  options.connect_timeout = limits.connect_timeout;
  options.total_timeout = limits.call_timeout;
  options.idle_timeout = std::chrono::milliseconds(0);  // a long poll is silent; the call limit bounds it
  options.max_body_bytes = kResponseBodyLimit;
  options.truncate_body = true;
  options.accept_error_status = true;
  options.stop = limits.stop;
  return options;
}

http::Request json_post(const Endpoint& endpoint, std::string_view method, const nlohmann::ordered_json& body) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint.method_url(method);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = jsonio::write_compact(body);
  return request;
}

// One exchange and the judgement of its answer. A failure after the answer's head is a failure
// to read the body; one before it is the network's.
// A failed exchange; `unanswered_after_sending` when the whole request had gone out and the
// connection failed before an answer could tell a refusal (no answer, or an accepted one cut
// short), so Telegram may have acted on the request.
struct CallFailure {
  std::string text;
  bool unanswered_after_sending = false;
};

std::expected<nlohmann::json, CallFailure> exchange(const Endpoint& endpoint, std::string_view method,
                                                    const http::Request& request, const BotApiLimits& limits) {
  std::optional<long> answered;
  bool sent = false;
  auto response = http::send(
      request, options_of(limits), [&answered](const http::Response& head) { answered = head.status; },
      [&sent] { sent = true; });
  if (!response) {
    const std::string reason = harness::redact_bot_token(response.error(), endpoint.token);
    const bool unanswered = sent && (!answered || *answered < 400);
    if (answered) return std::unexpected(CallFailure{"чтение ответа Telegram: " + reason, unanswered});
    return std::unexpected(CallFailure{"сеть Telegram " + std::string(method) + ": " + reason, unanswered});
  }
  auto judged = read_json_response(*response, endpoint.token);
  if (!judged) return std::unexpected(CallFailure{std::move(judged.error())});
  return std::move(*judged);
}

Result<nlohmann::json> call(const Endpoint& endpoint, std::string_view method, const http::Request& request,
                            const BotApiLimits& limits) {
  auto answer = exchange(endpoint, method, request, limits);
  if (!answer) return fail(std::move(answer.error().text));
  return std::move(*answer);
}

std::optional<int64_t> whole_number(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// The member at `outer`/`inner` of an object, when both levels are objects.
const nlohmann::json* member_at(const nlohmann::json& object, const char* outer, const char* inner) {
  if (!object.is_object()) return nullptr;
  auto first = object.find(outer);
  if (first == object.end() || !first->is_object()) return nullptr;
  auto second = first->find(inner);
  return second == first->end() ? nullptr : &*second;
}

std::optional<int64_t> whole_number_at(const nlohmann::json& object, const char* outer, const char* inner) {
  const nlohmann::json* value = member_at(object, outer, inner);
  return value ? whole_number(*value) : std::nullopt;
}

std::string string_or_empty(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// An update's number; none past which no offset could be polled is taken, so a peer's largest
// number cannot make the next poll's offset overflow.
std::optional<int64_t> update_id_of(const nlohmann::json& update) {
  if (!update.is_object()) return std::nullopt;
  auto id = update.find("update_id");
  if (id == update.end()) return std::nullopt;
  auto number = whole_number(*id);
  if (number == std::numeric_limits<int64_t>::max()) return std::nullopt;
  return number;
}

std::optional<TelegramIncomingMessage> incoming_of(const nlohmann::json& update) {
  auto update_id = update_id_of(update);
  if (!update_id) return std::nullopt;
  auto message = update.find("message");
  if (message == update.end()) return std::nullopt;
  auto chat_id = whole_number_at(*message, "chat", "id");
  if (!chat_id) return std::nullopt;

  TelegramIncomingMessage incoming;
  incoming.update_id = *update_id;
  incoming.chat_id = *chat_id;
  incoming.from_id = whole_number_at(*message, "from", "id");
  if (const nlohmann::json* name = member_at(*message, "from", "username"); name && name->is_string()) {
    incoming.username = name->get<std::string>();
  }
  if (message->is_object()) {
    // A present "text" decides even when it is no string; the caption is then not read.
    auto text = message->find("text");
    if (text == message->end()) text = message->find("caption");
    if (text != message->end() && text->is_string()) incoming.text = std::string(uni::trim(text->get<std::string>()));
  }
  return incoming;
}

// The name a document is sent under: one header parameter, so no quote or line break survives.
std::string document_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (!utf8::is_valid(name)) name = "file.bin";
  for (char& c : name) {
    if (c == '"' || c == '\r' || c == '\n') c = '_';
  }
  return name;
}

std::unexpected<std::string> too_large(uint64_t size) {
  return fail("файл слишком велик для Telegram (" + std::to_string(size) + " байт > лимита " +
              std::to_string(kDocumentSizeLimit) + ")");
}

// The file's bytes, read through the one descriptor whose target was checked: opened once
// (following links, which the path gate has resolved), its real path gated again so a link put
// in place after the gate leads nowhere protected, then checked and read.
Result<std::string> read_document(const fs::path& path) {
  const std::string shown = path_text(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail("файл недоступен " + shown + ": " + errno_text(errno));
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
  if (!ec) TOLVA_TRY(office::resolve_safe_office_path(path_text(real)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("файл недоступен " + shown + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("не файл: " + shown);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kDocumentSizeLimit) return too_large(size);
  // The descriptor is a regular file: clear O_NONBLOCK, which only guarded the open.
  ::fcntl(fd.get(), F_SETFL, 0);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("чтение файла " + shown + ": " + errno_text(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kDocumentSizeLimit) return too_large(bytes.size());  // it grew while read
  }
  return bytes;
}

void append_text_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
  body += "--" + std::string(boundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
  body += value;
  body += "\r\n";
}

std::string document_body(std::string_view boundary, int64_t chat_id, std::string_view caption,
                          const std::string& name, const std::string& bytes) {
  std::string body;
  body.reserve(bytes.size() + 1024);
  append_text_field(body, boundary, "chat_id", std::to_string(chat_id));
  if (!caption.empty()) append_text_field(body, boundary, "caption", caption);
  body += "--" + std::string(boundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"document\"; filename=\"" + name + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += bytes;
  body += "\r\n--" + std::string(boundary) + "--\r\n";
  return body;
}

}  // namespace

Result<nlohmann::json> read_json_response(const http::Response& response, std::string_view token) {
  const long status = response.status;
  auto tree = jsonio::parse(utf8::decode_lossy(response.body));
  if (!tree) {
    return fail("HTTP " + std::to_string(status) + " разбор JSON Telegram: " +
                harness::redact_bot_token(tree.error(), token));
  }
  const nlohmann::json answer = jsonio::to_json(*tree);
  const nlohmann::json* accepted = answer.is_object() && answer.contains("ok") ? &answer["ok"] : nullptr;
  if (accepted && accepted->is_boolean() && accepted->get<bool>() && status >= 200 && status <= 299) {
    auto result = answer.find("result");
    return result == answer.end() ? nlohmann::json(nullptr) : *result;
  }
  std::string description = "неизвестная ошибка Telegram API";
  if (answer.is_object()) {
    auto given = answer.find("description");
    if (given != answer.end() && given->is_string()) description = given->get<std::string>();
  }
  return fail("Telegram API HTTP " + std::to_string(status) + ": " + harness::redact_bot_token(description, token));
}

Result<PolledUpdates> get_updates(std::string_view api_base, std::string_view token, int64_t offset,
                                  uint64_t timeout_secs, const BotApiLimits& limits) {
  TOLVA_TRY_ASSIGN(const Endpoint endpoint, endpoint_of(api_base, token));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["allowed_updates"] = nlohmann::ordered_json::array({"message"});
  body["offset"] = offset;
  body["timeout"] = std::min(timeout_secs, kLongestPollSecs);
  TOLVA_TRY_ASSIGN(const nlohmann::json result,
                   call(endpoint, "getUpdates", json_post(endpoint, "getUpdates", body), limits));
  PolledUpdates polled;
  if (!result.is_array()) return polled;
  for (const nlohmann::json& update : result) {
    if (auto id = update_id_of(update)) polled.last_update_id = std::max(polled.last_update_id.value_or(*id), *id);
    if (auto message = incoming_of(update)) polled.messages.push_back(std::move(*message));
  }
  return polled;
}

Status send_message(std::string_view api_base, std::string_view token, int64_t chat_id, std::string_view text,
                    const BotApiLimits& limits) {
  TOLVA_TRY_ASSIGN(const Endpoint endpoint, endpoint_of(api_base, token));
  for (const std::string& chunk : split_message_chunks(text, kMessagePieceChars)) {
    for (const std::string& piece : cut_to_utf16_units(chunk, kMessagePieceUtf16)) {
      nlohmann::ordered_json body = nlohmann::ordered_json::object();
      body["chat_id"] = chat_id;
      body["text"] = piece;
      TOLVA_TRY(call(endpoint, "sendMessage", json_post(endpoint, "sendMessage", body), limits));
    }
  }
  return ok();
}

std::expected<std::string, DocumentSendFailure> send_document(std::string_view api_base, std::string_view token,
                                                             int64_t chat_id, std::string_view path,
                                                             std::string_view caption, const BotApiLimits& limits) {
  const auto before_sending = [](std::string text) { return std::unexpected(DocumentSendFailure{std::move(text)}); };
  auto endpoint = endpoint_of(api_base, token);
  if (!endpoint) return before_sending(std::move(endpoint.error()));
  auto resolved = office::resolve_safe_office_path(path);
  if (!resolved) return before_sending(std::move(resolved.error()));
  auto bytes = read_document(*resolved);
  if (!bytes) return before_sending(std::move(bytes.error()));
  const std::string name = document_name(*resolved);
  auto random = random_hex_128();
  if (!random) return before_sending(std::move(random.error()));
  const std::string boundary = "----TolvaTgBoundary" + *random;

  http::Request request;
  request.method = "POST";
  request.url = endpoint->method_url("sendDocument");
  request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  // A longer caption would make Telegram refuse the file at every approval; the file matters more.
  const std::string shown = shorten_to_utf16_units(uni::trim(caption), kCaptionUtf16);
  request.body = document_body(boundary, chat_id, shown, name, *bytes);
  auto answer = exchange(*endpoint, "sendDocument", request, limits);
  if (!answer) return std::unexpected(DocumentSendFailure{std::move(answer.error().text), answer.error().unanswered_after_sending});
  return name;
}

void send_chat_action(std::string_view api_base, std::string_view token, int64_t chat_id, std::string_view action,
                      const BotApiLimits& limits) {
  auto endpoint = endpoint_of(api_base, token);
  if (!endpoint) return;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["action"] = action;
  body["chat_id"] = chat_id;
  (void)call(*endpoint, "sendChatAction", json_post(*endpoint, "sendChatAction", body), limits);
}

Result<TelegramBotInfo> get_me(std::string_view api_base, std::string_view token, const BotApiLimits& limits) {
  TOLVA_TRY_ASSIGN(const Endpoint endpoint, endpoint_of(api_base, token));
  http::Request request;
  request.url = endpoint.method_url("getMe");
  TOLVA_TRY_ASSIGN(const nlohmann::json result, call(endpoint, "getMe", request, limits));
  TelegramBotInfo info;
  info.username = string_or_empty(result, "username");
  info.first_name = string_or_empty(result, "first_name");
  if (result.is_object()) {
    if (auto id = result.find("id"); id != result.end()) info.id = whole_number(*id).value_or(0);
  }
  return info;
}

}  // namespace tolva::telegram
