// URL parsing over libcurl's URL API and the secret-destination rule.
#include "common/url_check.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "common/unicode.h"

namespace tolva::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Reads one part; absent parts read as empty.
std::string url_part(CURLU* u, CURLUPart part) {
  // curl allocates the string it hands out, so the text is copied into out before curl_free
  // releases it.
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// Goes by the return code and not by the text, so a part that is present but empty still counts;
// url_part reads both cases as empty.
bool has_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  CURLUcode rc = curl_url_get(u, part, &value, 0);
  if (value) curl_free(value);
  return rc == CURLUE_OK;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return fail("out of memory");
  std::string text(url);
  // Embedded NUL bytes would cut the text that curl sees short of the text we were given.
  if (text.find('\0') != std::string::npos) return fail("malformed URL");
  // With flags 0 curl neither guesses a scheme nor takes one it does not support, so "example.com"
  // fails here.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return fail(std::string("malformed URL: ") + curl_url_strerror(rc));
  ParsedUrl parsed;
  parsed.scheme = uni::ascii_lower(url_part(u.get(), CURLUPART_SCHEME));
  std::string host = url_part(u.get(), CURLUPART_HOST);
  // curl returns an IPv6 host in brackets, which inet_pton does not accept: "[::1]" becomes "::1"
  // for is_loopback_host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  parsed.host = uni::ascii_lower(host);
  parsed.has_userinfo = has_part(u.get(), CURLUPART_USER) || has_part(u.get(), CURLUPART_PASSWORD) ||
                        has_part(u.get(), CURLUPART_OPTIONS);
  parsed.has_query = has_part(u.get(), CURLUPART_QUERY);
  // curl forgets an empty fragment; any "#" starts one.
  parsed.has_fragment = has_part(u.get(), CURLUPART_FRAGMENT) || text.find('#') != std::string::npos;
  if (parsed.host.empty()) return fail("malformed URL: no host");
  return parsed;
}

bool is_loopback_host(std::string_view host) {
  std::string h = uni::ascii_lower(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

Status check_secret_destination(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return fail(std::string(kUnparsableBaseReason));
  if (parsed->has_userinfo) return fail(std::string(kUserinfoBaseReason));
  if (parsed->scheme == "https") return ok();
  if (parsed->scheme == "http" && is_loopback_host(parsed->host)) return ok();
  return fail(std::string(kInsecureBaseReason));
}

}  // namespace tolva::net
