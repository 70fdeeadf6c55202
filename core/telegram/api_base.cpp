// The base address check of the Bot API client.
#include "telegram/api_base.h"

#include "common/unicode.h"
#include "common/url_check.h"
#include "harness/bot_token.h"

namespace tolva::telegram {

namespace {

// The base as a refusal quotes it: a token pasted into it stays out of the text.
std::string quoted(const std::string& base) { return harness::redact_bot_token(base, ""); }

// A base that holds a token (a method address pasted whole) would keep the token in the settings
// file and show it in every status.
bool holds_token(const std::string& base) { return quoted(base) != base; }

Status refuse_malformed(const std::string& base) { return fail("некорректный адрес Telegram API: " + quoted(base)); }

Status refuse_plain_http(const std::string& base) {
  return fail("Telegram API для внешнего адреса должен использовать https:// (получено: " + quoted(base) + ")");
}

// Request paths are appended to the base: behind a query or a fragment they would not be paths,
// and a user name in front of the host hides which host is contacted.
bool has_extra_parts(const net::ParsedUrl& url) { return url.has_userinfo || url.has_query || url.has_fragment; }

Status check_https(const std::string& base) {
  if (uni::is_blank(std::string_view(base).substr(8))) return fail("не указан хост Telegram API");
  auto url = net::parse_url(base);
  if (!url || has_extra_parts(*url) || holds_token(base) || !net::check_secret_destination(base)) {
    return refuse_malformed(base);
  }
  return ok();
}

Status check_plain_http(const std::string& base) {
  auto url = net::parse_url(base);
  if (!url) return refuse_plain_http(base);
  if (has_extra_parts(*url)) return refuse_malformed(base);
  if (!net::check_secret_destination(base)) return refuse_plain_http(base);
  if (holds_token(base)) return refuse_malformed(base);
  return ok();
}

}  // namespace

Result<std::string> validate_api_base(std::string_view raw) {
  std::string_view text = uni::trim(raw);
  while (text.ends_with('/')) text.remove_suffix(1);
  std::string base(text.empty() ? kDefaultApiBase : text);
  if (base.starts_with("https://")) {
    TOLVA_TRY(check_https(base));
  } else if (base.starts_with("http://")) {
    TOLVA_TRY(check_plain_http(base));
  } else {
    TOLVA_TRY(refuse_malformed(base));
  }
  return base;
}

bool has_token_characters(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace tolva::telegram
