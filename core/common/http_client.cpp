// The HTTP client over libcurl: one easy handle per exchange, so no connection outlives its call,
// and all per-call state lives in a Transfer on the caller's stack. The exchange is driven through
// a multi handle of its own so that the body limit is watched to the millisecond (curl looks at a
// quiet transfer only about once a second).
#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/crypto.h"
#include "common/unicode.h"
#include "common/url_check.h"

namespace tolva::http {
namespace {

constexpr std::string_view kStatusFailure = "http status: ";

using Clock = std::chrono::steady_clock;

constexpr std::string_view kIdleText = "read timed out: no data within the idle limit";
constexpr std::string_view kBodyTooLargeText = "response body exceeds the size limit";
constexpr std::string_view kLineTooLongText = "response line exceeds the size limit";
constexpr std::string_view kBodyTimeoutText = "response body timed out";
// The longest single wait for socket activity; deadlines closer than this shorten it.
constexpr std::chrono::milliseconds kLongestPoll{1000};

Status global_init() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return fail(std::string("curl init: ") + curl_easy_strerror(rc));
  return ok();
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Header lines may carry secrets (Authorization); they are zeroed before curl's copies are freed.
struct SlistDeleter {
  void operator()(curl_slist* list) const {
    for (curl_slist* it = list; it; it = it->next) {
      if (it->data) explicit_bzero(it->data, std::strlen(it->data));
    }
    curl_slist_free_all(list);
  }
};

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  return uni::ascii_lower(a) == uni::ascii_lower(b);
}

struct Transfer {
  const Options* options = nullptr;
  CURL* easy = nullptr;
  const LineCallback* on_line = nullptr;  // null: collect the body
  const HeadCallback* on_head = nullptr;
  Response response;
  std::string pending;  // the line being assembled
  bool skipping = false;  // the rest of a line cut at the limit is being passed over
  bool head_done = false;
  // The line callback asked to stop, a truncated body is complete, or only the head was wanted.
  bool stopped = false;
  std::optional<std::string> failure;
  Clock::time_point last_activity = Clock::now();
  std::optional<Clock::time_point> body_deadline;  // set when the final response head is in
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;

  // Runs once, when the final head is in (or, failing that, when the exchange ends without one).
  bool finish_head() {
    head_done = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status >= 400 && !options->accept_error_status) {
      failure = std::string(kStatusFailure) + std::to_string(response.status);
      return false;
    }
    if (options->body_timeout) body_deadline = Clock::now() + *options->body_timeout;
    if (on_head && *on_head) (*on_head)(response);
    if (options->head_only) stopped = true;
    return !stopped;
  }

  // Called at the blank line that ends a header block; interim (1xx) heads do not count.
  // Returns false to abort the exchange.
  bool header_block_done() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || head_done) return true;
    return finish_head();
  }

  bool pass_line(std::string_view line) {
    if (!(*on_line)(line)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // Returns false to abort the exchange.
  bool take_body(const char* data, size_t size) {
    last_activity = Clock::now();
    if (!head_done && !finish_head()) return false;
    if (!on_line) {
      size_t room = options->max_body_bytes + 1 - response.body.size();
      if (options->truncate_body && size >= room) {
        response.body.append(data, room - 1);
        response.truncated = true;
        stopped = true;
        return false;
      }
      response.body.append(data, std::min(room, size));
      if (response.body.size() > options->max_body_bytes) {
        failure = std::string(kBodyTooLargeText);
        return false;
      }
      return true;
    }
    std::string_view chunk(data, size);
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      if (skipping) {
        if (lf == std::string_view::npos) break;
        chunk.remove_prefix(lf + 1);
        skipping = false;
        continue;
      }
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, lf + 1));
      chunk.remove_prefix(lf + 1);
      if (pending.size() > options->max_body_bytes && !cut_long_line()) return false;
      std::string line = std::move(pending);
      pending.clear();
      if (!pass_line(line)) return false;
    }
    if (pending.size() > options->max_body_bytes) {
      if (!cut_long_line()) return false;
      std::string line = std::move(pending);
      pending.clear();
      skipping = true;
      if (!pass_line(line)) return false;
    }
    return true;
  }

  // A line past the limit: cut to it (Options::truncate_long_lines), or the exchange fails.
  bool cut_long_line() {
    if (!options->truncate_long_lines) {
      failure = std::string(kLineTooLongText);
      return false;
    }
    pending.resize(options->max_body_bytes);
    response.truncated = true;
    return true;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  return t->take_body(data, n) ? n : 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") return t->header_block_done() ? n : 0;
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new status line (after an interim reply) starts over
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->response.headers.push_back(
      {std::string(uni::trim(line.substr(0, colon))), std::string(uni::trim(line.substr(colon + 1)))});
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_activity = now;
    return 0;
  }
  auto idle = t->options->idle_timeout;
  if (idle.count() > 0 && now - t->last_activity >= idle) {
    t->failure = std::string(kIdleText);
    return 1;
  }
  return 0;
}

// Runs the exchange to its end and returns curl's result for it. Past the body deadline the
// exchange is abandoned with the body timeout as its failure.
CURLcode run_transfer(CURL* easy, Transfer& t) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (t.options->stop.stop_requested()) {
      t.failure = std::string(kCancelledText);
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    auto wait = kLongestPoll;
    if (t.body_deadline) {
      auto now = Clock::now();
      if (now >= *t.body_deadline) {
        t.failure = std::string(kBodyTimeoutText);
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*t.body_deadline - now));
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

Result<Response> perform(const Request& request, const Options& options, const LineCallback* on_line,
                         const HeadCallback* on_head, const SentCallback* on_sent = nullptr) {
  TOLVA_TRY(global_init());
  auto target = net::parse_url(request.url);
  if (!target) return fail(target.error());
  if (target->scheme != "http" && target->scheme != "https") {
    return fail("unsupported URL scheme: " + target->scheme);
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("curl: cannot create a handle");
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto append = [&headers](const char* line) {
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (!next) return false;
    headers.release();  // `next` is the same list, or its first node when it was empty
    headers.reset(next);
    return true;
  };
  bool caller_accept = false;
  bool caller_content_type = false;
  for (const Header& h : request.headers) {
    if (h.name.empty() || has_line_break(h.name) || h.name.find(':') != std::string::npos ||
        has_line_break(h.value)) {
      return fail("invalid header: " + (has_line_break(h.name) ? std::string("(name)") : h.name));
    }
    caller_accept = caller_accept || same_name(h.name, "Accept");
    caller_content_type = caller_content_type || same_name(h.name, "Content-Type");
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    bool appended = append(line.c_str());
    tolva::secure_wipe(line);
    if (!appended) return fail("curl: out of memory");
  }
  // A bare "Name:" removes a header that curl would otherwise add on its own.
  bool removed = append("Expect:") && (caller_accept || append("Accept:")) &&
                 (caller_content_type || append("Content-Type:"));
  if (!removed) return fail("curl: out of memory");

  Transfer t;
  t.options = &options;
  t.easy = c;
  t.on_line = on_line;
  t.on_head = on_head;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy's answer to CONNECT is not the peer's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // Loopback peers are never reached through a proxy, whatever the environment says.
  if (net::is_loopback_host(target->host)) curl_easy_setopt(c, CURLOPT_PROXY, "");

  const std::string& method = request.method;
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (method == "POST" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = run_transfer(c, t);
  curl_off_t uploaded = 0;
  const bool body_went = !request.body.empty() && curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
                         uploaded == static_cast<curl_off_t>(request.body.size());
  if (body_went && on_sent && *on_sent) (*on_sent)();
  if (rc != CURLE_OK) {
    if (t.stopped) return std::move(t.response);
    if (t.failure) return fail(*t.failure);
    return fail(curl_easy_strerror(rc));
  }
  if (!t.head_done && !t.finish_head() && !t.stopped) return fail(*t.failure);
  if (on_line && !t.pending.empty()) {
    std::string last = std::move(t.pending);
    t.pass_line(last);
  }
  return std::move(t.response);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<long> error_status_of(std::string_view failure) {
  if (!failure.starts_with(kStatusFailure)) return std::nullopt;
  failure.remove_prefix(kStatusFailure.size());
  long status = 0;
  auto [end, ec] = std::from_chars(failure.data(), failure.data() + failure.size(), status);
  if (ec != std::errc() || end != failure.data() + failure.size() || status < 400) return std::nullopt;
  return status;
}

Result<Response> send(const Request& request, const Options& options, const HeadCallback& on_head,
                      const SentCallback& on_sent) {
  return perform(request, options, nullptr, &on_head, &on_sent);
}

Result<Response> stream_lines(const Request& request, const Options& options, const LineCallback& on_line,
                              const HeadCallback& on_head) {
  return perform(request, options, &on_line, &on_head);
}

}  // namespace tolva::http
