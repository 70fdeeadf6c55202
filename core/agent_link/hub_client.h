// The client of the hub through which personas of different installations exchange envelopes:
// its two remote procedures (tasks/send, tasks/ack) and the pull of its event stream. The bearer
// token rides on every request, so the hub address must pass the secret-destination check, and
// no redirect is ever followed (an answer that redirects fails as one of status 400 would). Every
// request is bounded: 5 s to connect, 1.8 s for the body after the answer head, 15 s in all, and a
// stop request given to the client ends the one under way. A client belongs to one sync on one
// thread; it owns a copy of the token and wipes it when it goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_link/envelope.h"
#include "agent_link/hub_stream.h"
#include "agent_link/link_config.h"
#include "common/clock.h"
#include "common/http_client.h"
#include "common/result.h"

namespace tolva::agent_link {

// The hub address without its trailing slashes, when it is https, or http to a loopback host,
// with no user name, password, query or fragment; the secret-destination reason otherwise.
Result<std::string> check_hub_url(std::string_view hub_url);

// The limits of every hub request.
http::Options hub_http_options();

// What became of one outbox envelope or acknowledgement. A refusal is the reason it was not taken
// while the hub is there to take the others: an envelope's validation message (then nothing was
// sent), the hub's own error answer ("A2A rpc {} error: {}"), or a status of 400, 413 or 422.
struct Delivery {
  std::optional<std::string> refusal;

  bool taken() const { return !refusal; }
};

class A2aHubClient {
 public:
  // Fails with the address check's reason; nothing is sent then.
  static Result<A2aHubClient> create(std::string_view hub_url, std::string session_tag, std::string token,
                                     const Clock& clock = system_clock());
  // The client of a configuration: the hub address is checked before the token is read, so a
  // refused hub never learns of the token and its file is never opened.
  static Result<A2aHubClient> connect(const A2aConfig& config, const Clock& clock = system_clock());
  A2aHubClient(A2aHubClient&& other) noexcept = default;
  A2aHubClient& operator=(A2aHubClient&& other) noexcept = default;
  A2aHubClient(const A2aHubClient&) = delete;
  A2aHubClient& operator=(const A2aHubClient&) = delete;
  ~A2aHubClient();

  const std::string& base_url() const { return base_url_; }
  const std::string& session() const { return session_; }
  // The limits of a pull; the defaults unless a test sets smaller ones.
  void use_stream_caps(StreamCaps caps) { caps_ = caps; }
  // A stop request then ends the request under way, and every later one, with
  // http::kCancelledText.
  void use_stop(std::stop_token stop) { stop_ = std::move(stop); }

  // One call of `method` with `params` (written with its keys in byte order); the whole answer.
  // "A2A rpc {}: {}" when the request fails (no answer, a redirect, status 400 or above),
  // "A2A rpc {} JSON: {}" when the answer body is not JSON in time, "A2A rpc {} error: {}" for a
  // non-null `error`.
  Result<nlohmann::json> post_rpc(std::string_view method, const nlohmann::json& params) const;
  // Delivers a valid envelope with tasks/send: its `to`, `summary`, and the summary followed by
  // the body as compact JSON for the text. An invalid envelope and the hub's error answer are
  // refusals; a failed exchange (no answer, a status of 400 or above, no JSON in time) is the error.
  Result<Delivery> send_envelope(const A2aEnvelope& envelope) const;
  // Tells the hub that everything up to `seq` has been taken (tasks/ack); the hub's error answer
  // is a refusal, a failed exchange the error.
  Result<Delivery> ack_task(uint64_t seq) const;
  // The events after `since`, as an event stream read for the body window or as a JSON document:
  // "A2A stream: {}" when the request fails, "A2A stream JSON: {}" when the document does.
  Result<A2aStreamResponse> pull_stream(uint64_t since) const;

 private:
  A2aHubClient(std::string base_url, std::string session, std::string token, const Clock& clock)
      : base_url_(std::move(base_url)), session_(std::move(session)), token_(std::move(token)), clock_(&clock) {}
  http::Request request(std::string method, std::string path) const;
  http::Options options() const;
  // One call and its whole answer, whatever it holds. When the hub answered with an error status,
  // `error_status` (when given) receives it.
  Result<nlohmann::json> exchange(const std::string& method, const nlohmann::json& params,
                                  std::optional<long>* error_status = nullptr) const;
  // One call whose refusal (see Delivery) costs only itself; a failed exchange is the error.
  Result<Delivery> hand_over(const std::string& method, const nlohmann::json& params) const;
  // "A2A rpc {} error: {}" when the answer is an object with a non-null `error`.
  std::optional<std::string> refusal_in(const std::string& method, const nlohmann::json& answer) const;
  // Texts that quote the hub's answer reach the page: a hub that echoes the token must not show it.
  std::string without_token(std::string_view hub_text) const;

  std::string base_url_;
  std::string session_;
  std::string token_;
  const Clock* clock_;
  std::stop_token stop_;
  StreamCaps caps_;
};

}  // namespace tolva::agent_link
