// The client layer of the maker's cloud gateway (Кавра.Radiz) that the quota meter and the bug
// reports share: the API origin and the key of a call, the HTTP limits, one exchange that tells
// "no answer" from an answer whose body could not be read, the error code of an error body,
// and the process-wide memory of the last gateway answer that a bug report quotes. The bearer
// key goes only to an origin that passes the secret-destination check, and no redirect is ever
// followed. Blocking; safe from any thread (the memory of the last answer is behind a mutex).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kGatewayClientVersion = "0.1.1";
// The error of resolve_kavra_key_and_origin when no usable key is stored.
inline constexpr std::string_view kNoKey = "NO_KEY";

// The configured base (or the built-in gateway base when none or blank) trimmed, without its
// trailing "/" and one trailing "/v1"; https, or http to "127.0.0.1" or "localhost" with a port
// or a path, and no user name or password. Refusals are the secret-destination reasons.
Result<std::string> normalize_api_origin(std::optional<std::string_view> configured_base);

struct GatewayAccess {
  std::string key;
  std::string origin;
};

// The trimmed "providers/kavra-key" of the root and the origin of "providers/kavra-base"; "NO_KEY"
// when the key is absent or blank (an unreadable slot counts as absent), or the origin's refusal.
Result<GatewayAccess> resolve_kavra_key_and_origin(const fs::path& root);

// 5 s to connect, 10 s without a byte, 12 s in all; every status comes back as an answer.
http::Options gateway_http_options();

// One gateway request. `key` goes into "Authorization: Bearer …", the content type (when not
// empty) after it, then X-Kavra-Client-Version. A stop request (the program's quit) ends the
// exchange as one that got no answer, or whose body could not be read.
struct GatewayRequest {
  std::string method;
  std::string url;
  std::string content_type;
  std::string body;
  std::stop_token stop;
};

// An answer: its status, the request id it carries, and its body or the reading failure
// ("ошибка чтения ответа сервера: {}", "ответ сервера превышает допустимый лимит").
struct GatewayAnswer {
  uint16_t status = 0;
  std::optional<std::string> request_id;
  Result<std::string> body;
};

// Nothing when no answer arrived (connection, name, TLS, time-out); the body read within `limit`
// bytes (exactly `limit` passes).
std::optional<GatewayAnswer> gateway_exchange(const GatewayRequest& request, std::string key, size_t limit);

// The request id of an answer: "x-kavra-request-id", else "x-request-id", when made of visible
// ASCII and tabs, trimmed.
std::optional<std::string> answer_request_id(const http::Response& head);

// The "code" of the "error" object, or the "error" string, or the top-level "code", when it is a
// string; nothing otherwise or when the body is not JSON.
std::optional<std::string> parse_error_code(std::string_view body);

// 36 bytes with "-" at 8, 13, 18 and 23 and hexadecimal digits of either case elsewhere.
bool is_uuid_shaped(std::string_view text);

// A status in HTTP's range, 100 to 599: what a bug report can quote.
bool is_http_status(uint16_t status);

struct GatewayFacts {
  std::optional<uint16_t> status;
  std::optional<std::string> request_id;
};

// The last gateway answer of the process, written by every quota request (both absent when it got
// no answer), read by the bug report's preview. A request id that is not UUID-shaped is dropped,
// and so is a status outside HTTP's range (some gateways answer 999), which no report can carry.
void remember_gateway_response(std::optional<uint16_t> status, std::optional<std::string> request_id);
GatewayFacts last_gateway_response();

}  // namespace tolva::shell
