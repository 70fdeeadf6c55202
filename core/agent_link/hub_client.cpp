// The hub's remote procedure calls and the pull of its event stream over the common HTTP client.
#include "agent_link/hub_client.h"

#include "common/crypto.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/url_check.h"
#include "harness/redaction.h"

namespace tolva::agent_link {

namespace {

using namespace std::chrono_literals;

// The largest answer of a procedure, and the longest line of a pull the client holds.
constexpr size_t kJsonBodyLimit = 10 * 1024 * 1024;

// Statuses that turn away the request itself rather than tell of a hub that is away or of a
// client it does not let in.
bool refuses_the_request(long status) { return status == 400 || status == 413 || status == 422; }

// No redirect is followed (the token would go along), so a redirect means the hub at the address
// did not take the request, whatever the body of the answer says: the exchange failed, in the
// words the client uses for a status of 400 or above.
std::optional<std::string> redirect_failure(long status) {
  if (status < 300 || status >= 400) return std::nullopt;
  return "http status: " + std::to_string(status);
}

void wipe_headers(http::Request& request) {
  for (http::Header& header : request.headers) secure_wipe(header.value);
}

}  // namespace

Result<std::string> check_hub_url(std::string_view hub_url) {
  std::string base(hub_url);
  while (base.ends_with('/')) base.pop_back();
  TOLVA_TRY(net::check_secret_destination(base));
  // The request paths are appended to the address: behind a query or a fragment they would not
  // be paths at all.
  if (base.find_first_of("?#") != std::string::npos) return fail(std::string(net::kInsecureBaseReason));
  return base;
}

http::Options hub_http_options() {
  http::Options options;
  options.connect_timeout = 5s;
  options.body_timeout = 1800ms;
  options.total_timeout = 15s;
  options.idle_timeout = 0ms;  // the limits above bound every request
  options.max_body_bytes = kJsonBodyLimit;
  return options;
}

http::Options A2aHubClient::options() const {
  http::Options limits = hub_http_options();
  limits.stop = stop_;
  return limits;
}

Result<A2aHubClient> A2aHubClient::create(std::string_view hub_url, std::string session_tag, std::string token,
                                          const Clock& clock) {
  auto base = check_hub_url(hub_url);
  if (!base) {
    secure_wipe(token);
    return fail(base.error());
  }
  return A2aHubClient(std::move(*base), std::move(session_tag), std::move(token), clock);
}

Result<A2aHubClient> A2aHubClient::connect(const A2aConfig& config, const Clock& clock) {
  TOLVA_TRY(check_hub_url(config.hub_url));
  TOLVA_TRY_ASSIGN(std::string token, config.read_token());
  return create(config.hub_url, config.session_tag, std::move(token), clock);
}

A2aHubClient::~A2aHubClient() { secure_wipe(token_); }

std::string A2aHubClient::without_token(std::string_view hub_text) const {
  return harness::redact_known_secret(hub_text, token_);
}

http::Request A2aHubClient::request(std::string method, std::string path) const {
  http::Request request;
  request.method = std::move(method);
  request.url = base_url_ + path;
  request.headers = {{"Authorization", "Bearer " + token_}, {"X-Session-Id", session_}};
  return request;
}

Result<nlohmann::json> A2aHubClient::exchange(const std::string& method, const nlohmann::json& params,
                                              std::optional<long>* error_status) const {
  nlohmann::ordered_json body;
  body["id"] = 1;
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  body["params"] = nlohmann::ordered_json(params);
  http::Request rpc = request("POST", "/a2a/rpc");
  rpc.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  rpc.body = jsonio::write_compact(body);
  bool head = false;
  std::optional<std::string> redirected;
  auto answer = http::send(rpc, options(), [&](const http::Response& answer_head) {
    head = true;
    redirected = redirect_failure(answer_head.status);
  });
  wipe_headers(rpc);
  if (redirected) return fail("A2A rpc " + method + ": " + *redirected);
  if (!answer) {
    if (!head) {
      if (error_status) *error_status = http::error_status_of(answer.error());
      return fail("A2A rpc " + method + ": " + answer.error());
    }
    return fail("A2A rpc " + method + " JSON: " + answer.error());
  }
  auto tree = jsonio::parse(answer->body);
  if (!tree) return fail("A2A rpc " + method + " JSON: " + tree.error());
  return jsonio::to_json(*tree);
}

std::optional<std::string> A2aHubClient::refusal_in(const std::string& method, const nlohmann::json& answer) const {
  if (!answer.is_object()) return std::nullopt;
  auto error = answer.find("error");
  if (error == answer.end() || error->is_null()) return std::nullopt;
  return "A2A rpc " + method + " error: " + without_token(jsonio::write_compact(*error));
}

Result<nlohmann::json> A2aHubClient::post_rpc(std::string_view method, const nlohmann::json& params) const {
  const std::string name(method);
  TOLVA_TRY_ASSIGN(nlohmann::json answer, exchange(name, params));
  if (auto refusal = refusal_in(name, answer)) return fail(std::move(*refusal));
  return answer;
}

Result<Delivery> A2aHubClient::send_envelope(const A2aEnvelope& envelope) const {
  if (auto valid = envelope.validate(); !valid) return Delivery{valid.error()};
  std::string text = envelope.summary;
  if (!envelope.body.is_null()) text += " " + jsonio::write_compact(envelope.body);
  nlohmann::json params = {
      {"session_id", session_}, {"summary", envelope.summary}, {"text", std::move(text)}, {"to", envelope.to}};
  return hand_over("tasks/send", params);
}

Result<Delivery> A2aHubClient::ack_task(uint64_t seq) const {
  return hand_over("tasks/ack", nlohmann::json{{"seq", seq}, {"session_id", session_}});
}

Result<Delivery> A2aHubClient::hand_over(const std::string& method, const nlohmann::json& params) const {
  std::optional<long> status;
  auto answer = exchange(method, params, &status);
  if (!answer) {
    // A hub that turns this one request away (too large for it, or not a request it takes) has
    // not gone away: the request is refused like one its answer refuses.
    if (status && refuses_the_request(*status)) return Delivery{answer.error()};
    return fail(answer.error());
  }
  return Delivery{refusal_in(method, *answer)};
}

Result<A2aStreamResponse> A2aHubClient::pull_stream(uint64_t since) const {
  const std::string position = std::to_string(since);
  http::Request pull = request("GET", "/a2a/stream?since=" + position);
  pull.headers.push_back({"Accept", "text/event-stream"});
  pull.headers.push_back({"Last-Event-ID", position});

  bool head = false;
  bool events = false;
  bool document_too_large = false;
  std::string document;
  HubStreamReader reader(since, *clock_, caps_);
  std::optional<std::string> redirected;
  auto on_head = [&](const http::Response& answer) {
    head = true;
    redirected = redirect_failure(answer.status);
    events = !redirected && is_event_stream(answer.header("content-type"));
  };
  auto on_line = [&](std::string_view line) {
    if (redirected) return false;
    if (events) return reader.feed(line);
    if (document.size() + line.size() > caps_.document_bytes) {
      document_too_large = true;
      return false;
    }
    document.append(line);
    return true;
  };
  // The body limit is here the longest single line; the document's whole size is counted above. A
  // longer line reaches the reader cut short, and the reader leaves its event out: stopping there
  // would hold back every event after it, as the hub sends it again at every pull.
  http::Options limits = options();
  limits.max_body_bytes = caps_.pull_bytes;
  limits.truncate_long_lines = true;
  auto answer = http::stream_lines(pull, limits, on_line, on_head);
  wipe_headers(pull);
  if (redirected) return fail("A2A stream: " + *redirected);
  if (!answer && !head) return fail("A2A stream: " + answer.error());
  // An event stream ends with whatever its window held, however the reading stopped.
  if (events) return std::move(reader).finish();
  if (document_too_large || (answer && answer->truncated)) {
    return fail("A2A stream JSON: response body exceeds the size limit");
  }
  if (!answer) return fail("A2A stream JSON: " + answer.error());
  auto response = stream_response_reader().read_text(document);
  if (!response) return fail("A2A stream JSON: " + without_token(response.error()));
  return std::move(*response);
}

}  // namespace tolva::agent_link
