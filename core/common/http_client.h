// A small blocking HTTP(S) client over libcurl. One call is one exchange on a fresh connection:
// the request goes out with exactly the headers given (curl's own "Accept" and any
// "Expect: 100-continue" are suppressed), redirects are never followed, TLS peers are verified,
// and loopback hosts are reached without any proxy. The response body is either collected (up to
// a size limit) or handed over line by line while it arrives, for event streams.
//
// Every function may be called from any thread at the same time; nothing is shared between calls.
// Errors are values: a failed exchange returns an English error text. An HTTP status of 400 or
// above fails with a text containing "http status: {code}" unless the caller accepts error statuses.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolva::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::string body;             // sent when not empty (or when the method is not GET/HEAD)
};

struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  // The exchange fails when no byte arrives (or leaves) for this long; a slow but steady stream
  // never trips it. Zero turns it off.
  std::chrono::milliseconds idle_timeout{15'000};
  // A limit on the whole exchange; none by default, so a stream may run as long as data comes.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A limit on the body, counted from the moment the response head is in: a body still arriving
  // after it fails with "response body timed out". For streams it is the window in which lines
  // are read. None by default.
  std::optional<std::chrono::milliseconds> body_timeout;
  // Largest collected body; one byte more fails the call (or, with truncate_body, ends it). For
  // streams, the largest single line.
  size_t max_body_bytes = 16 * 1024 * 1024;
  // When true, a collected body is cut at max_body_bytes and the exchange ends there as a
  // success with Response::truncated set, so an oversized answer is never read to its end.
  bool truncate_body = false;
  // For streams: when true, a line longer than max_body_bytes is passed on cut to that length
  // (without its line feed), the rest of it is skipped and Response::truncated is set, instead of
  // failing the exchange; the lines after it are read as usual.
  bool truncate_long_lines = false;
  // A PEM file of trusted certificates in place of the system's (tests use a throwaway CA).
  std::string ca_file;
  // When true, a status of 400 or above is returned as a Response instead of failing.
  bool accept_error_status = false;
  // When true, the exchange ends as a success once the response head is in and the body is
  // never read: a check that needs only the status is not held by a body that stalls or trickles.
  bool head_only = false;
  // A stop request ends the exchange within a second with kCancelledText (a loop that shuts
  // down does not wait out a long poll).
  std::stop_token stop;
};

// The failure of an exchange that a stop request ended; the mail connection ends with it too.
inline constexpr std::string_view kCancelledText = "request cancelled";

struct Response {
  long status = 0;
  std::vector<Header> headers;  // in arrival order, values trimmed
  std::string body;             // empty for streamed calls
  bool truncated = false;       // the body, or a line of a stream, was cut at the size limit

  // The first header with this name (compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

// Called once the response status and headers are in (and the status is accepted), before any
// body byte: a caller can tell a failure while the body was read from one before any answer.
using HeadCallback = std::function<void(const Response& head)>;

// The status of an exchange that failed because its answer had a status of 400 or above (the
// text "http status: {code}"); none for every other failure.
std::optional<long> error_status_of(std::string_view failure);

// Called once the exchange is over (before its result is returned) when the whole request body
// went out, answered or not: a caller can tell a failure after the peer may have had the request
// from one before it did.
using SentCallback = std::function<void()>;

// Sends the request and collects the whole body.
Result<Response> send(const Request& request, const Options& options = {}, const HeadCallback& on_head = {},
                      const SentCallback& on_sent = {});

// Called with each line of the body as soon as it is complete, its line feed included; a last line
// without a line feed is passed at the end. Returning false stops the exchange early, which counts
// as success.
using LineCallback = std::function<bool(std::string_view line)>;

// Sends the request and passes the body on line by line while it arrives. The returned Response
// has the status and headers and an empty body.
Result<Response> stream_lines(const Request& request, const Options& options,
                              const LineCallback& on_line, const HeadCallback& on_head = {});

}  // namespace tolva::http
