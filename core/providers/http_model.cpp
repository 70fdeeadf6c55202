// The chat-completions provider: request building, the two attempt kinds (whole answer and event
// stream), the fallback rule and the key-store carrier.
#include "providers/http_model.h"
#include "providers/sse_line.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "common/http_client.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "common/url_check.h"

namespace tolva::providers {
namespace {

using nlohmann::json;

constexpr size_t kBrokenTailChars = 500;

// Formats the failure of a stream that had already begun: the reason, then the end of the text
// received so far, cut to keep the message short.
std::string stream_broken(std::string_view partial, std::string_view reason) {
  return "поток оборван: " + std::string(reason) + "\nоборвано: " + std::string(utf8::suffix(partial, kBrokenTailChars));
}

bool is_yandex(std::string_view base_url) { return is_yandex_cloud_base(base_url); }

// "choices"[0]."message"."content" when it is a string.
std::optional<std::string> message_content(const json& body) {
  // The body comes from the server and may be any JSON, so the type is checked at each level
  // before going deeper. The test for an empty array must come before taking element 0, which does
  // no bounds check.
  if (!body.is_object()) return std::nullopt;
  auto choices = body.find("choices");
  if (choices == body.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const json& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

}  // namespace

// Slashes go first so that the "/v1" test sees the real end: "host/v1/" becomes
// "host/v1/chat/completions", and "host" becomes "host/v1/chat/completions" too.
std::string chat_completions_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += base_url.ends_with("/v1") ? "/chat/completions" : "/v1/chat/completions";
  return url;
}

std::string auth_header_value(std::string_view base_url, std::string_view api_key) {
  std::string k(uni::trim(api_key));
  if (!is_yandex(base_url)) return "Bearer " + k;
  // A key of at most two bytes is too short for the three-byte IAM prefix or a scheme word.
  if (k.size() <= 2) return "Api-Key " + k;
  if (k.starts_with(kYandexIamTokenPrefix)) return "Bearer " + k;
  // A key stored with its scheme word goes out unchanged; otherwise "Api-Key abc" would be sent as
  // "Api-Key Api-Key abc".
  if (k.starts_with("Api-Key ") || k.starts_with("Bearer ")) return k;
  return "Api-Key " + k;
}

std::optional<std::string> yandex_folder_header(std::string_view base_url, std::string_view model) {
  if (!is_yandex(base_url)) return std::nullopt;
  constexpr std::string_view kScheme = "gpt://";
  if (model.size() > 5 && model.starts_with(kScheme)) {
    std::string_view rest = model.substr(kScheme.size());
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
      std::string_view folder = uni::trim(rest.substr(0, slash));
      if (!folder.empty()) return std::string(folder);
    }
  }
  if (const char* env = std::getenv("YANDEX_FOLDER_ID")) {
    std::string_view folder = uni::trim(env);
    if (!folder.empty()) return std::string(folder);
  }
  return std::nullopt;
}

// Works on the error's text alone, so the wording of failures matters here. The marks match
// anywhere in the lower-cased message: "Status Code 418" matches through "status code 4".
bool is_fallback_worthy_error(std::string_view error) {
  std::string text = uni::ascii_lower(error);
  for (std::string_view mark : {"429", "500", "502", "503", "504", "404", "status code 4", "status code 5"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

HttpModel::HttpModel(std::string base_url, std::string model, std::string api_key,
                     std::optional<std::string> fallback_model, HttpModelSettings settings)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      api_key_(std::move(api_key)),
      fallback_model_(std::move(fallback_model)),
      settings_(std::move(settings)) {}

// Freeing a string does not clear its memory, so the key is overwritten before the member is
// destroyed.
HttpModel::~HttpModel() { secure_wipe(api_key_); }

namespace {

// Builds one attempt's request; refuses, before anything is sent, a destination that may not
// receive the key.
Result<http::Request> build_request(const std::string& base_url, const std::string& api_key,
                                    const std::string& model, std::string_view system, std::string_view user,
                                    bool stream) {
  http::Request request;
  request.method = "POST";
  request.url = chat_completions_url(base_url);
  // The check looks at the final URL and runs before the key is copied into a header, so a refused
  // request never holds the key.
  if (auto allowed = net::check_secret_destination(request.url); !allowed) {
    return fail("модель: " + allowed.error());
  }
  request.headers.push_back({"Authorization", auth_header_value(base_url, api_key)});
  request.headers.push_back({"X-Kavra-Client-Version", "0.1.0"});
  request.headers.push_back({"Content-Type", "application/json"});
  // The folder comes from this attempt's model, so a fallback model with another folder in its URI
  // gets its own header.
  if (auto folder = yandex_folder_header(base_url, model)) request.headers.push_back({"OpenAI-Project", *folder});

  json body = json::object();  // std::map members: written in ascending key order
  body["messages"] = json::array({json{{"content", std::string(system)}, {"role", "system"}},
                                  json{{"content", std::string(user)}, {"role", "user"}}});
  body["model"] = model;
  // A whole-answer request leaves the member out instead of sending false.
  if (stream) body["stream"] = true;
  // Invalid UTF-8 from a caller is replaced rather than thrown on.
  request.body = jsonio::write_compact(body);
  return request;
}

// The request carries its own copy of the key, apart from api_key_. The header is found by its
// exact name, so the spelling here must stay the same as in build_request.
void wipe_secrets(http::Request& request) {
  for (http::Header& h : request.headers) {
    if (h.name == "Authorization") secure_wipe(h.value);
  }
}

// The time limits, trust file and stop token of one request, from the provider's settings.
http::Options transport_options(const HttpModelSettings& settings) {
  http::Options options;
  options.connect_timeout = settings.connect_timeout;
  options.idle_timeout = settings.idle_timeout;
  options.ca_file = settings.ca_file;
  options.stop = settings.stop;
  return options;
}

}  // namespace

// Makes one exchange with the given model, main or fallback, and never retries; complete decides
// whether a second one follows.
Result<std::string> HttpModel::complete_once(const std::string& model, std::string_view system,
                                             std::string_view user) const {
  TOLVA_TRY_ASSIGN(auto request, build_request(base_url_, api_key_, model, system, user, false));
  const http::Options options = transport_options(settings_);
  auto response = http::send(request, options);
  // Wiping comes before the result is looked at, so the early returns below cannot skip it.
  wipe_secrets(request);
  if (!response) return fail("модель: " + response.error());
  json body;
  try {
    // The parser throws on malformed JSON; the catch turns that into an ordinary failure, as
    // callers expect a Result.
    body = json::parse(response->body);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (auto content = message_content(body)) return *content;
  return fail("модель: пустой ответ");
}

// Reads one event stream, handing each piece on as it arrives while also collecting the full
// answer. The line callback can only say whether to go on, so it leaves the reason for stopping in
// done or broken, which are examined after the exchange.
Result<std::string> HttpModel::stream_once(const std::string& model, std::string_view system,
                                           std::string_view user, const DeltaCallback& on_delta) const {
  TOLVA_TRY_ASSIGN(auto request, build_request(base_url_, api_key_, model, system, user, true));
  const http::Options options = transport_options(settings_);

  std::string answer;
  // Separates a failure before the response head, reported as a plain model error, from one after
  // it, reported as a broken stream with the partial text.
  bool got_head = false;
  bool done = false;
  std::optional<std::string> broken;
  auto on_line = [&](std::string_view line) {
    // Checked before parsing, so that no invalid bytes reach the caller or the collected answer.
    if (!utf8::is_valid(line)) {
      broken = stream_broken(answer, "чтение: stream did not contain valid UTF-8");
      return false;
    }
    SseLine event = parse_sse_line(line);
    if (event.kind == SseLine::kPiece) {
      on_delta(event.piece);
      answer += event.piece;
    } else if (event.kind == SseLine::kEnd) {
      done = true;
      return false;  // nothing after [DONE] is read
    }
    return true;
  };
  auto result = http::stream_lines(request, options, on_line, [&](const http::Response&) { got_head = true; });
  wipe_secrets(request);
  // This test comes first so that the callback's own reason wins, whatever stream_lines reports
  // about being stopped.
  if (broken) return fail(*broken);
  if (!result) {
    if (got_head) return fail(stream_broken(answer, "чтение: " + result.error()));
    return fail("модель: " + result.error());
  }
  // A connection that closes cleanly without the end mark still counts as a failure, because the
  // answer may be cut short. Pieces already passed to the caller are not taken back.
  if (!done) return fail(stream_broken(answer, "поток кончился без [DONE]"));
  // The end mark arrived but no text came before it.
  if (answer.empty()) return fail("модель: пустой поток");
  return answer;
}

// A fallback equal to the main model is refused, since it would only repeat the same request.
bool HttpModel::may_fall_back(const std::string& error) const {
  return fallback_model_ && *fallback_model_ != model_ && is_fallback_worthy_error(error);
}

Result<std::string> HttpModel::complete(std::string_view system, std::string_view user) const {
  auto first = complete_once(model_, system, user);
  // The fallback runs at most once, and its result replaces the first one: if both fail, the
  // caller sees the fallback's error.
  if (first || !may_fall_back(first.error())) return first;
  return complete_once(*fallback_model_, system, user);
}

Result<std::string> HttpModel::complete_stream(std::string_view system, std::string_view user,
                                               const DeltaCallback& on_delta) const {
  // Records whether the caller has received a piece. After that a second attempt would append a
  // new answer to the start of the old one.
  bool passed = false;
  DeltaCallback noting = [&](std::string_view piece) {
    passed = true;
    on_delta(piece);
  };
  auto first = stream_once(model_, system, user, noting);
  // Testing passed before the error also matters because a broken stream's message quotes the
  // partial answer, where a text such as "500 рублей" would look like a server error.
  if (first || passed || !may_fall_back(first.error())) return first;
  // Nothing reached the caller yet, so the fallback's pieces are the only ones it sees.
  return stream_once(*fallback_model_, system, user, on_delta);
}

Result<std::optional<HttpModel>> http_from_carrier(const std::filesystem::path& workspace_root,
                                                   std::string_view carrier) {
  KeyLookup keys(workspace_root, std::string(carrier));
  return http_from_carrier(keys);
}

// Keeps three cases apart: a value that cannot be read is a failure, a carrier with neither key
// nor base is a success holding no model, and a half-filled carrier is a failure naming the absent
// half.
Result<std::optional<HttpModel>> http_from_carrier(KeyLookup& keys) {
  const auto& key = keys.persona_read(key_slot::kModelKey);
  const auto& base = keys.persona_read(key_slot::kModelBase);
  // Read failures are handled before absence, so a damaged entry is not reported as a missing one.
  if (!key) return fail("ключ модели в носителе повреждён: " + key.error());
  if (!base) return fail("адрес модели в носителе повреждён: " + base.error());
  if (!*key && !*base) return std::optional<HttpModel>{};
  if (*key && !*base) {
    return fail("неполный носитель: ключ модели есть, адреса нет — носитель настроен наполовину");
  }
  if (!*key && *base) {
    return fail("неполный носитель: адрес модели есть, ключа нет — носитель настроен наполовину");
  }
  // The name is read only once key and base are both present, so a lone stored name does not make
  // an unconfigured carrier fail.
  const auto& name = keys.persona_read(key_slot::kModelName);
  if (!name) return fail("имя модели в носителе повреждено: " + name.error());
  if (!*name) {
    return fail("модель не выбрана явно: model-name отсутствует в носителе — тихого дефолта нет, выберите модель");
  }
  // The first star opens the Result, the second the optional inside it. The model starts with no
  // fallback and default settings.
  return std::optional<HttpModel>(HttpModel(**base, **name, **key));
}

}  // namespace tolva::providers
