// The one rule for where the system may send a secret (an API key, a token) over HTTP, and the URL
// parsing it rests on. A base URL is parsed with libcurl's URL parser, the same parser the HTTP
// client connects with, so the host that is checked is the host that is contacted. Pure functions,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::net {

// The parts of a URL that the checks look at. `host` is lower-cased and has no brackets
// (an IPv6 literal reads "::1").
struct ParsedUrl {
  std::string scheme;
  std::string host;
  bool has_userinfo = false;
  bool has_query = false;     // a "?" part, even an empty one
  bool has_fragment = false;  // a "#" part, even an empty one
};

// Parses an absolute URL (a scheme is required). The error is a short English reason.
Result<ParsedUrl> parse_url(std::string_view url);

// True for "localhost", an IPv4 address in 127.0.0.0/8 and the IPv6 loopback address.
bool is_loopback_host(std::string_view host);

// The reason given when a base URL may not carry a secret over plain HTTP.
inline constexpr std::string_view kInsecureBaseReason =
    "Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)";
inline constexpr std::string_view kUserinfoBaseReason =
    "Небезопасный адрес сервера: имя пользователя и пароль в адресе недопустимы";
inline constexpr std::string_view kUnparsableBaseReason =
    "Небезопасный адрес сервера: адрес не разобран";

// Checks that a secret may be sent to `url`: it must parse, carry no user name or password, and
// use https, or http to a loopback host. On refusal the error is one of the reasons above,
// without any prefix and without the URL itself (callers add their own prefix, e.g. "модель: ").
Status check_secret_destination(std::string_view url);

}  // namespace tolva::net
