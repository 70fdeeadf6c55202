// The cloud gateway's origin, key, exchange and error codes, and the last answer's facts.
#include "app/cloud_gateway.h"

#include <array>
#include <chrono>
#include <mutex>

#include "common/crypto.h"
#include "common/json_reader.h"
#include "common/unicode.h"
#include "common/url_check.h"
#include "keystore/keystore.h"
#include "providers/engine_names.h"
#include "providers/provider_keys.h"

namespace tolva::shell {

namespace {

using namespace std::chrono_literals;

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The slot's text when it is not blank; a failed read counts as absent.
std::optional<std::string> non_blank_slot(const fs::path& root, std::string_view account) {
  // Two layers are tested before the text: the read may fail, or it may succeed with nothing
  // stored. The caller gets its own string and is the one to wipe it when it holds a key.
  auto value = keystore::read_full(root, account);
  if (!value || !*value || uni::is_blank(**value)) return std::nullopt;
  return std::move(**value);
}

bool visible_ascii_or_tab(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

struct LastGatewaySlot {
  std::mutex mutex;
  GatewayFacts facts;
};

// The slot is built on first use, and the language makes that first use safe when several threads
// arrive together.
LastGatewaySlot& last_gateway_slot() {
  static LastGatewaySlot slot;
  return slot;
}

}  // namespace

Result<std::string> normalize_api_origin(std::optional<std::string_view> configured_base) {
  // `base` is a view that only ever shrinks; the text it points into is copied once, at the
  // return.
  std::string_view base = configured_base ? uni::trim(*configured_base) : std::string_view();
  if (base.empty()) base = providers::kKavraEndpoint;
  base = without_trailing_slashes(base);
  if (base.size() >= 3 && base.ends_with("/v1")) base.remove_suffix(3);
  base = without_trailing_slashes(base);
  constexpr std::array<std::string_view, 4> kLoopback = {"http://127.0.0.1:", "http://127.0.0.1/",
                                                          "http://localhost:", "http://localhost/"};
  bool accepted = base.size() >= 8 && base.starts_with("https://");
  for (std::string_view prefix : kLoopback) accepted = accepted || (base.size() >= 17 && base.starts_with(prefix));
  if (!accepted) return fail(std::string(net::kInsecureBaseReason));
  // The prefixes alone would let "http://localhost:80@attacker.example" through: the host that
  // is reached is the one the parser finds.
  TOLVA_TRY(net::check_secret_destination(base));
  return std::string(base);
}

Result<GatewayAccess> resolve_kavra_key_and_origin(const fs::path& root) {
  auto key = non_blank_slot(root, providers::key_slot::kKavraKey);
  // The key is looked up before the base address, so with both unusable the caller sees "NO_KEY"
  // and not the address refusal.
  if (!key) return fail(std::string(kNoKey));
  GatewayAccess access{std::string(uni::trim(*key)), {}};
  // Only the trimmed copy is needed from here on, so the text read from the slot is wiped before
  // any later return.
  secure_wipe(*key);
  auto base = non_blank_slot(root, providers::key_slot::kKavraBase);
  // The view points into `base`, which lives to the end of the function. An absent or blank slot
  // passes no value and so selects the built-in address.
  auto origin = normalize_api_origin(base ? std::optional<std::string_view>(*base) : std::nullopt);
  if (!origin) {
    secure_wipe(access.key);
    return fail(origin.error());
  }
  access.origin = std::move(*origin);
  return access;
}

http::Options gateway_http_options() {
  http::Options options;
  options.connect_timeout = 5s;
  options.idle_timeout = 10s;
  // The total can bind before the idle limit: 4 s spent connecting leaves 8 s for the rest, less
  // than the 10 s allowed without a byte.
  options.total_timeout = 12s;
  // Error statuses must come back as replies, since their bodies carry the code that
  // parse_error_code looks for.
  options.accept_error_status = true;
  return options;
}

std::optional<GatewayAnswer> gateway_exchange(const GatewayRequest& request, std::string key, size_t limit) {
  http::Request out;
  out.method = request.method;
  out.url = request.url;
  // This header must stay first in the list: the wipe after the exchange finds it through
  // `front()`.
  out.headers.push_back({"Authorization", "Bearer " + key});
  secure_wipe(key);
  if (!request.content_type.empty()) out.headers.push_back({"Content-Type", request.content_type});
  out.headers.push_back({"X-Kavra-Client-Version", std::string(kGatewayClientVersion)});
  out.body = request.body;

  http::Options options = gateway_http_options();
  // An oversized body is cut at the limit rather than read to its end.
  options.max_body_bytes = limit;
  options.truncate_body = true;
  options.stop = request.stop;
  std::optional<GatewayAnswer> answer;
  // The callback runs when the head arrives, before the body has been read, and so separates the
  // two kinds of failure. A refused connection leaves `answer` empty; a 503 whose body breaks off
  // keeps its status and request id, and only `body` becomes an error.
  auto reply = http::send(out, options, [&](const http::Response& head) {
    answer = GatewayAnswer{static_cast<uint16_t>(head.status), answer_request_id(head), std::string()};
  });
  // The wipe comes before the returns below so that it covers the exchange that got no answer as
  // well.
  secure_wipe(out.headers.front().value);
  if (!answer) return std::nullopt;
  if (!reply) {
    answer->body = fail("ошибка чтения ответа сервера: " + reply.error());
  } else if (reply->truncated) {
    // A cut body is dropped, as half a JSON text could be misread. With a limit of 100, a body of
    // 100 bytes passes and one of 101 ends here.
    answer->body = fail("ответ сервера превышает допустимый лимит");
  } else {
    answer->body = std::move(reply->body);
  }
  return answer;
}

std::optional<std::string> answer_request_id(const http::Response& head) {
  auto value = head.header("x-kavra-request-id");
  // The second header is tried only when the first is missing; a first one with unacceptable bytes
  // gives no id, even if the second is good.
  if (!value) value = head.header("x-request-id");
  if (!value || !visible_ascii_or_tab(*value)) return std::nullopt;
  return std::string(uni::trim(*value));
}

std::optional<std::string> parse_error_code(std::string_view body) {
  auto tree = jsonio::parse(body);
  if (!tree || tree->kind != jsonio::Kind::object) return std::nullopt;
  if (const jsonio::Node* error = tree->find("error")) {
    const jsonio::Node* code = error->kind == jsonio::Kind::object ? error->find("code") : nullptr;
    // An "error" object without "code" stands for itself here, fails the string test and falls
    // through to the top-level "code". So {"error":{"code":5},"code":"B"} gives "B", while
    // {"error":{"code":"A"},"code":"B"} gives "A".
    const jsonio::Node* taken = code ? code : error;
    if (taken->kind == jsonio::Kind::string) return taken->text;
  }
  const jsonio::Node* code = tree->find("code");
  if (code && code->kind == jsonio::Kind::string) return code->text;
  return std::nullopt;
}

bool is_uuid_shaped(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The places follow from the groups 8-4-4-4-12: 32 digits and 4 dashes make the 36 bytes. The
    // version and variant digits are not examined.
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

bool is_http_status(uint16_t status) { return status >= 100 && status <= 599; }

// Each fact is judged alone: status 999 with a well-formed id stores just the id. Both are
// replaced under one lock, absent ones included, so a reader never sees the status of one answer
// beside the id of another.
void remember_gateway_response(std::optional<uint16_t> status, std::optional<std::string> request_id) {
  if (status && !is_http_status(*status)) status.reset();
  if (request_id && !is_uuid_shaped(*request_id)) request_id.reset();
  LastGatewaySlot& slot = last_gateway_slot();
  std::lock_guard lock(slot.mutex);
  slot.facts = GatewayFacts{status, std::move(request_id)};
}

GatewayFacts last_gateway_response() {
  LastGatewaySlot& slot = last_gateway_slot();
  std::lock_guard lock(slot.mutex);
  return slot.facts;
}

}  // namespace tolva::shell
