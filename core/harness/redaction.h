// Secret masking for everything the shell action journal stores: tool parameters and outcomes pass
// redact_sensitive before they reach the journal, the memory engine or a memory line. A text that
// names a closed file is replaced whole; JSON (whole or embedded in text) is masked by key and
// re-serialised compactly; key=value, "key: value", "key = value" and "--key value" forms with
// secret names (the last also as items of an argument list), authorisation headers (the
// credential after the name, glued to it or not, with or without a scheme word), tokens with known
// secret prefixes (also glued to the text before them), passwords in URLs, long random-looking
// tokens and Telegram bot tokens are masked one by one; the body of a private key block
// ("-----BEGIN … PRIVATE KEY-----") is masked whole.
// Hostile input costs linear time: the input is capped and JSON nesting is bounded. Pure
// functions, safe from any thread; nothing fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolva::harness {

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kClosedFileMarker = "[скрыто: путь/содержимое закрытого файла]";
// Appended, after one blank, to the masked form of an input longer than kRedactionInputCap.
inline constexpr std::string_view kCutMarker = "[обрезано]";
inline constexpr size_t kRedactionInputCap = 64 * 1024;
// Deeper JSON is not parsed as JSON (it is then masked as plain text).
inline constexpr size_t kRedactionJsonDepth = 64;

// The masked text. The result has no line breaks, tabs or runs of blanks.
std::string redact_sensitive(std::string_view text);

// The text with every occurrence of a secret the caller knows (a token a peer may echo back)
// replaced by `marker`; the secret is trimmed first, and a blank one replaces nothing.
std::string redact_known_secret(std::string_view text, std::string_view secret,
                                std::string_view marker = kRedacted);

// Masks a JSON value in place: strings pass redact_sensitive, members with secret key names get
// the string "[REDACTED]" whatever they held, and so does the string or number after a secret
// option ("--password") in an array; other numbers, booleans and null stay.
void redact_json_value(nlohmann::json& value);

// Whether a key or option name names a secret: "token", "apikey", "secret", "api_key",
// "password" or "authorization" in any case, a name that ends in one of these or in "passwd"
// (PGPASSWORD, Proxy-Authorization), or a name that, split at "_", "-", ".", blanks and
// camelCase, has a segment token, secret, auth, pwd, credential(s) or one beginning with "passw",
// or the adjacent segments api+key or private+key.
bool is_secret_key_name(std::string_view name);

// At least 28 bytes of [A-Za-z0-9+\-.=_] (after trimming quotes, guillemets, backticks, brackets,
// commas and semicolons) with at least two of the classes small letters, capitals, digits.
bool is_high_entropy_token(std::string_view token);

// Begins (after the same trimming) with a known API key or access token prefix.
bool has_secret_prefix(std::string_view token);

}  // namespace tolva::harness
