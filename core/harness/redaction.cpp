// Secret masking. Five passes over a capped copy of the input: closed-file names (over the whole
// input, before the cap), JSON values embedded in the text, quoted secret keys in text that did not
// parse as JSON, the bodies of private key blocks, and the white-space separated tokens. Every pass
// is linear: the JSON reader resumes after the place where a failed parse stopped, and the
// quoted-key scan visits each quote a bounded number of times.
#include "harness/redaction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "harness/bot_token.h"

namespace tolva::harness {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kClosedFileNames = {".env", "secrets/", ".token", "id_rsa", "id_ed25519"};
constexpr std::array<std::string_view, 6> kSecretKeyNames = {"token",    "apikey",  "secret",
                                                             "api_key",  "password", "authorization"};
constexpr std::array<std::string_view, 6> kSecretSegments = {"token", "secret",     "auth",
                                                             "pwd",   "credential", "credentials"};
constexpr std::array<std::string_view, 7> kAuthSchemes = {"basic",     "bearer", "token",  "digest",
                                                          "negotiate", "ntlm",   "api-key"};
// A name that ends in one of these names a secret (PGPASSWORD, DB_ROOTSECRET, GITHUBTOKEN).
constexpr std::array<std::string_view, 7> kSecretEndings = {"password", "passwd",  "secret",       "token",
                                                            "apikey",   "api_key", "authorization"};
// Header names whose value is a credential, with or without a scheme word before it.
constexpr std::array<std::string_view, 2> kAuthHeaders = {"authorization", "proxy-authorization"};
// Prefixes of keys with a known shape, looked for inside a token too (after a character that is
// no letter or digit); compared in lower case. Shorter runs than kGluedKeyMinimum are words.
constexpr std::array<std::string_view, 4> kGluedKeyPrefixes = {"sk-", "ghp_", "github_pat_", "xox"};
// The same, compared as written: AWS access key ids, and JSON Web Tokens, whose run goes on over
// the dots between their parts.
constexpr std::string_view kGluedAwsKeyPrefix = "AKIA";
constexpr std::string_view kGluedJwtPrefix = "eyJ";
constexpr size_t kGluedKeyMinimum = 16;
constexpr std::string_view kTrimSet = "\"'(),;[]{}`";
// Quotation marks of Russian text, trimmed like the quotes above.
constexpr std::array<std::string_view, 2> kTrimGuillemets = {"«", "»"};
// Longest key text the quoted-key scan looks at; longer quoted texts are not keys.
constexpr size_t kMaxQuotedKey = 128;
// Most words a quoted secret value may run on for before its closing quote.
constexpr size_t kQuotedValueWords = 16;

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_upper(c) || is_ascii_lower(c) || is_ascii_digit(c); }
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.'; }

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view item : list) {
    if (s == item) return true;
  }
  return false;
}

std::string_view trim_set_front(std::string_view t) {
  for (bool trimmed = true; trimmed;) {
    trimmed = !t.empty() && kTrimSet.find(t.front()) != std::string_view::npos;
    if (trimmed) t.remove_prefix(1);
    for (std::string_view mark : kTrimGuillemets) {
      if (!t.starts_with(mark)) continue;
      t.remove_prefix(mark.size());
      trimmed = true;
    }
  }
  return t;
}

std::string_view trim_set(std::string_view t) {
  t = trim_set_front(t);
  for (bool trimmed = true; trimmed;) {
    trimmed = !t.empty() && kTrimSet.find(t.back()) != std::string_view::npos;
    if (trimmed) t.remove_suffix(1);
    for (std::string_view mark : kTrimGuillemets) {
      if (!t.ends_with(mark)) continue;
      t.remove_suffix(mark.size());
      trimmed = true;
    }
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// JSON read from a position inside a text. Strict JSON, nesting bounded by kRedactionJsonDepth.
// On failure it reports the byte where reading stopped, so the caller can go on from there.

class JsonPrefixReader {
 public:
  explicit JsonPrefixReader(std::string_view text) : s_(text) {}

  // Reads one value at `pos`; on success `pos` is just past it, on failure `pos` is where the
  // reader stopped.
  std::optional<json> read(size_t& pos) {
    p_ = pos;
    json value;
    bool ok = value_at(value, 0);
    pos = p_;
    if (!ok) return std::nullopt;
    return value;
  }

 private:
  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }

  // Steps over `c` when it is the next byte.
  bool take(char c) {
    if (p_ >= s_.size() || s_[p_] != c) return false;
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value_at(json& out, size_t depth) {
    skip_ws();
    if (p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{': return object_at(out, depth + 1);
      case '[': return array_at(out, depth + 1);
      case '"': {
        std::string text;
        if (!string_at(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number_at(out);
    }
  }

  bool object_at(json& out, size_t depth) {
    if (depth > kRedactionJsonDepth) return false;
    ++p_;  // '{'
    out = json::object();
    skip_ws();
    if (take('}')) return true;
    while (true) {
      skip_ws();
      if (p_ >= s_.size() || s_[p_] != '"') return false;
      std::string key;
      if (!string_at(key)) return false;
      skip_ws();
      if (!take(':')) return false;
      json member;
      if (!value_at(member, depth)) return false;
      out[key] = std::move(member);  // a repeated key keeps its last value
      skip_ws();
      if (take(',')) continue;
      return take('}');
    }
  }

  bool array_at(json& out, size_t depth) {
    if (depth > kRedactionJsonDepth) return false;
    ++p_;  // '['
    out = json::array();
    skip_ws();
    if (take(']')) return true;
    while (true) {
      json element;
      if (!value_at(element, depth)) return false;
      out.push_back(std::move(element));
      skip_ws();
      if (take(',')) continue;
      return take(']');
    }
  }

  bool hex4(uint32_t& out) {
    if (p_ + 4 > s_.size()) return false;
    out = 0;
    for (size_t k = 0; k < 4; ++k) {
      int v = hex_digit_value(s_[p_ + k]);
      if (v < 0) return false;
      out = out * 16 + static_cast<uint32_t>(v);
    }
    p_ += 4;
    return true;
  }

  bool string_at(std::string& out) {
    ++p_;  // opening quote
    size_t run = p_;
    while (true) {
      if (p_ >= s_.size()) return false;
      char c = s_[p_];
      if (c == '"') {
        out.append(s_.substr(run, p_ - run));
        ++p_;
        return utf8::is_valid(out);
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(s_.substr(run, p_ - run));
      ++p_;
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
      run = p_;
    }
  }

  bool number_at(json& out) {
    size_t begin = p_;
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    if (p_ >= s_.size() || !is_ascii_digit(s_[p_])) return false;
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < s_.size() && is_ascii_digit(s_[p_])) ++p_;
    }
    bool integral = true;
    if (p_ < s_.size() && s_[p_] == '.') {
      integral = false;
      ++p_;
      if (p_ >= s_.size() || !is_ascii_digit(s_[p_])) return false;
      while (p_ < s_.size() && is_ascii_digit(s_[p_])) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      integral = false;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size() || !is_ascii_digit(s_[p_])) return false;
      while (p_ < s_.size() && is_ascii_digit(s_[p_])) ++p_;
    }
    const char* first = s_.data() + begin;
    const char* last = s_.data() + p_;
    if (integral) {
      if (*first == '-') {
        int64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return false;
    if (r.ec == std::errc::result_out_of_range) return false;  // infinities have no JSON form
    out = d;
    return true;
  }

  std::string_view s_;
  size_t p_ = 0;
};

std::string compact(const json& value) { return jsonio::write_compact(value); }

// Step 2: every JSON array or object found in the text is masked and written back compactly.
std::string mask_embedded_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  JsonPrefixReader reader(text);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '{' && c != '[') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t pos = i;
    if (auto value = reader.read(pos)) {
      redact_json_value(*value);
      out.append(compact(*value));
      i = pos;
    } else {
      size_t stop = pos > i ? pos : i + 1;
      out.append(text.substr(i, stop - i));
      i = stop;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Step 3: quoted keys in text. A secret key between quotes ("key") or between escaped quotes
// (\"key\", inside an escaped JSON string), then a colon, then a quoted value whose characters are
// masked, or a bare scalar that is masked whole.

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t skip_blank(std::string_view s, size_t p) {
  while (p < s.size() && is_blank_byte(s[p])) ++p;
  return p;
}

// Where a search for a closing quote already ran to the end of the text without finding one. A
// later search from further on cannot succeed either, so it is not repeated (this keeps the scan
// linear on text full of unclosed quotes).
struct CloseMemo {
  size_t plain_failed_from = std::string_view::npos;
  size_t escaped_failed_from = std::string_view::npos;
};

// End (exclusive) of the content of a plain quoted value opened at `open`: the first quote after it
// preceded by an even number of backslashes.
std::optional<size_t> plain_value_end(std::string_view s, size_t open, CloseMemo& memo) {
  if (memo.plain_failed_from != std::string_view::npos && open >= memo.plain_failed_from) return std::nullopt;
  size_t backslashes = 0;
  for (size_t p = open + 1; p < s.size(); ++p) {
    if (s[p] == '\\') {
      ++backslashes;
      continue;
    }
    if (s[p] == '"' && backslashes % 2 == 0) return p;
    backslashes = 0;
  }
  memo.plain_failed_from = open;
  return std::nullopt;
}

struct ValueSpan {
  size_t content_begin;
  size_t content_end;
  size_t resume;  // just past the value's closing quote
};

// The value of an escaped key, opened by backslash and quote at `open`: the content ends before the
// first quote that is preceded by no backslash or by exactly one (which then belongs to the close).
std::optional<ValueSpan> escaped_value(std::string_view s, size_t open, CloseMemo& memo) {
  if (memo.escaped_failed_from != std::string_view::npos && open >= memo.escaped_failed_from) return std::nullopt;
  size_t backslashes = 0;
  for (size_t p = open + 2; p < s.size(); ++p) {
    if (s[p] == '\\') {
      ++backslashes;
      continue;
    }
    if (s[p] == '"' && backslashes <= 1) {
      return ValueSpan{open + 2, backslashes == 1 ? p - 1 : p, p + 1};
    }
    backslashes = 0;
  }
  memo.escaped_failed_from = open;
  return std::nullopt;
}

// A bare scalar value: a run up to white space, a comma, a closing bracket, a quote or a backslash.
std::optional<ValueSpan> bare_value(std::string_view s, size_t begin) {
  if (begin >= s.size() || s[begin] == '{' || s[begin] == '[') return std::nullopt;
  size_t p = begin;
  while (p < s.size() && !is_blank_byte(s[p]) && s[p] != ',' && s[p] != '}' && s[p] != ']' && s[p] != '"' &&
         s[p] != '\\') {
    ++p;
  }
  if (p == begin) return std::nullopt;
  return ValueSpan{begin, p, p};
}

std::string mask_quoted_keys(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;  // s[0, copied) is already in `out`
  CloseMemo memo;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      ++i;
      continue;
    }
    const bool escaped = i > 0 && s[i - 1] == '\\';
    // The key's content and the position just past its closing quote.
    size_t key_begin = i + 1;
    size_t key_end = std::string_view::npos;
    size_t after_key = 0;
    for (size_t p = key_begin; p < s.size() && p - key_begin <= kMaxQuotedKey; ++p) {
      if (s[p] != '"') continue;
      if (escaped) {
        if (s[p - 1] == '\\' && p - 1 >= key_begin) {
          key_end = p - 1;
          after_key = p + 1;
        }
      } else if (s[p - 1] != '\\' || p == key_begin) {
        key_end = p;
        after_key = p + 1;
      }
      break;
    }
    if (key_end == std::string_view::npos) {
      ++i;
      continue;
    }
    const size_t closing_quote = after_key - 1;
    std::string_view key = s.substr(key_begin, key_end - key_begin);
    std::optional<ValueSpan> value;
    if (is_secret_key_name(key)) {
      size_t p = skip_blank(s, after_key);
      if (p < s.size() && s[p] == ':' && p + 1 < s.size()) {
        p = skip_blank(s, p + 1);
        if (escaped && p + 1 < s.size() && s[p] == '\\' && s[p + 1] == '"') {
          value = escaped_value(s, p, memo);
        } else if (p < s.size() && s[p] == '"') {
          if (auto end = plain_value_end(s, p, memo)) value = ValueSpan{p + 1, *end, *end + 1};
        } else {
          value = bare_value(s, p);
        }
      }
    }
    if (!value) {
      // The closing quote may open the next key ("a "token": …), so the scan goes on from it.
      i = closing_quote > i ? closing_quote : i + 1;
      continue;
    }
    out.append(s.substr(copied, value->content_begin - copied));
    out.append(kRedacted);
    copied = value->content_end;
    i = value->resume > value->content_end ? value->resume : value->content_end;
    if (i > copied) {
      out.append(s.substr(copied, i - copied));
      copied = i;
    }
  }
  out.append(s.substr(copied));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Step 4: tokens.

std::vector<std::string_view> split_tokens(std::string_view s) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  size_t token_begin = std::string_view::npos;
  while (pos < s.size()) {
    size_t here = pos;
    char32_t cp = utf8::next(s, pos);
    if (uni::is_space(cp)) {
      if (token_begin != std::string_view::npos) tokens.push_back(s.substr(token_begin, here - token_begin));
      token_begin = std::string_view::npos;
    } else if (token_begin == std::string_view::npos) {
      token_begin = here;
    }
  }
  if (token_begin != std::string_view::npos) tokens.push_back(s.substr(token_begin));
  return tokens;
}

// Whether some "name=" inside the token has a secret name (the run of name characters before the
// "=", without leading dashes): "--password=x", "api_key=x", "https://h/cb?token=x".
bool has_secret_assignment(std::string_view token) {
  for (size_t eq = token.find('='); eq != std::string_view::npos; eq = token.find('=', eq + 1)) {
    size_t begin = eq;
    while (begin > 0 && is_name_char(token[begin - 1])) --begin;
    std::string_view name = token.substr(begin, eq - begin);
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    if (!name.empty() && is_secret_key_name(name)) return true;
  }
  return false;
}

// Whether an earlier pass already masked this token: the marker with nothing around it but
// punctuation (the quotes, commas and brackets of the JSON it came from).
bool is_masked_value(std::string_view token) {
  size_t at = token.find(kRedacted);
  if (at == std::string_view::npos) return false;
  auto punctuation_only = [](std::string_view part) {
    for (char c : part) {
      if (std::string_view("\"'(){}[],;:\\").find(c) == std::string_view::npos) return false;
    }
    return true;
  };
  return punctuation_only(token.substr(0, at)) && punctuation_only(token.substr(at + kRedacted.size()));
}

// The output for the value token that follows a secret name: masked unless already masked.
std::string_view masked_value(std::string_view token) { return is_masked_value(token) ? token : kRedacted; }

enum class ColonForm { none, name_only, with_value };

// "password:" (the value is the next token) or "password:value" / {"password":123} in one token.
ColonForm secret_colon_form(std::string_view token) {
  std::string_view t = trim_set_front(token);
  size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return ColonForm::none;
  std::string_view name = trim_set(t.substr(0, colon));
  if (name.empty() || !is_secret_key_name(name)) return ColonForm::none;
  if (colon + 1 == t.size()) return ColonForm::name_only;
  // A value an earlier pass masked ({"password":"[REDACTED]",…} written back compactly) stays.
  std::string_view rest = t.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '"' || rest.front() == '\\' || rest.front() == '\'')) rest.remove_prefix(1);
  return rest.starts_with(kRedacted) ? ColonForm::none : ColonForm::with_value;
}

// "--password" (the value is the next token), also as an item of a printed argument list
// ('--password', or "--password",).
bool is_secret_option(std::string_view token) {
  token = trim_set(token);
  if (!token.starts_with("--") || token.find('=') != std::string_view::npos) return false;
  std::string_view name = token.substr(2);
  return !name.empty() && is_secret_key_name(name);
}

bool is_auth_scheme(std::string_view token) { return one_of(uni::ascii_lower(trim_set(token)), kAuthSchemes); }

// What follows an authorisation header name inside one token: nothing after the ":" or "="
// ("Authorization:"), a scheme word glued to it ("Authorization:Bearer"), or neither.
enum class HeaderForm { none, name_only, with_scheme };

HeaderForm auth_header_form(std::string_view lower) {
  for (std::string_view header : kAuthHeaders) {
    if (!lower.starts_with(header) || lower.size() == header.size()) continue;
    const char separator = lower[header.size()];
    if (separator != ':' && separator != '=') continue;
    std::string_view rest = lower.substr(header.size() + 1);
    if (rest.empty()) return HeaderForm::name_only;
    if (one_of(rest, kAuthSchemes)) return HeaderForm::with_scheme;
  }
  return HeaderForm::none;
}

bool is_separator_token(std::string_view token) { return token == ":" || token == "="; }

// A secret name written alone, its separator in the next token ("password", "=", "x").
bool is_bare_secret_name(std::string_view token) {
  std::string_view name = trim_set(token);
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  if (name.empty() || name.find_first_of(":=") != std::string_view::npos) return false;
  return is_secret_key_name(name);
}

// "password=" or "--password=": the value is the next token.
bool is_secret_assignment_without_value(std::string_view token) {
  if (!token.ends_with('=')) return false;
  std::string_view name = token.substr(0, token.size() - 1);
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  return !name.empty() && name.find('=') == std::string_view::npos && is_secret_key_name(trim_set_front(name));
}

// Keys of a known shape glued to the text before them ("ключ:sk-…", "?a=sk-…", "<sk-…>",
// "#jwt=eyJ…") are masked where they stand; the text around them stays.
std::string mask_glued_keys(std::string_view token) {
  std::string out;
  size_t p = 0;
  while (p < token.size()) {
    const bool boundary = p > 0 && !is_ascii_alnum(token[p - 1]);
    if (boundary) {
      std::string_view rest = token.substr(p);
      const bool jwt = rest.starts_with(kGluedJwtPrefix);
      size_t run = 0;
      while (run < rest.size() && (is_ascii_alnum(rest[run]) || rest[run] == '-' || rest[run] == '_' ||
                                   (jwt && rest[run] == '.'))) {
        ++run;
      }
      while (jwt && run > 0 && rest[run - 1] == '.') --run;  // the full stop of a sentence
      const std::string head = uni::ascii_lower(rest.substr(0, std::min<size_t>(run, 11)));
      bool known = jwt || rest.starts_with(kGluedAwsKeyPrefix);
      for (std::string_view prefix : kGluedKeyPrefixes) known = known || head.starts_with(prefix);
      if (known && run >= kGluedKeyMinimum) {
        out.append(kRedacted);
        p += run;
        continue;
      }
    }
    out.push_back(token[p]);
    ++p;
  }
  return out;
}

// The password of a URL's user part ("scheme://user:password@host") is masked; the scheme, the
// user name and the host stay. The user part ends at the last "@" before the path, so a password
// with a raw "@" in it is masked whole.
std::string mask_url_passwords(std::string_view token) {
  std::string out;
  size_t copied = 0;
  for (size_t mark = token.find("://"); mark != std::string_view::npos; mark = token.find("://", mark + 3)) {
    // Each host part ends at the next "/" at the latest, so the parts never overlap.
    const size_t begin = mark + 3;
    const std::string_view host_part = token.substr(begin, token.find_first_of("/?#", begin) - begin);
    const size_t at = host_part.rfind('@');
    if (at == std::string_view::npos) continue;
    const size_t colon = host_part.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) continue;
    out.append(token.substr(copied, begin + colon + 1 - copied));
    out.append(kRedacted);
    copied = begin + at;
  }
  out.append(token.substr(copied));
  return out;
}

class TokenMasker {
 public:
  explicit TokenMasker(std::string_view s) : tokens_(split_tokens(s)) { out_.reserve(tokens_.size()); }

  std::string run() {
    size_t i = 0;
    while (i < tokens_.size()) i = step(i);
    std::string joined;
    for (size_t k = 0; k < out_.size(); ++k) {
      if (k > 0) joined.push_back(' ');
      joined.append(out_[k]);
    }
    return joined;
  }

 private:
  size_t size() const { return tokens_.size(); }

  void keep(size_t i) { out_.emplace_back(tokens_[i]); }
  void mask(size_t i) { out_.emplace_back(masked_value(tokens_[i])); }

  // A secret value that opens a quote and does not close it in its own token ("a passphrase with
  // blanks") goes on to the token that closes it: the number of further tokens that belong to the
  // value in token `j`, none when no token within kQuotedValueWords closes it.
  size_t quoted_value_tail(size_t j) const {
    std::string_view token = tokens_[j];
    const size_t first = token.find_first_of("\"'");
    // The quote opens the value: at the token's start or right after its name's separator.
    if (first == std::string_view::npos || (first > 0 && token[first - 1] != ':' && token[first - 1] != '=')) return 0;
    const char quote = token[first];
    if (std::count(token.begin(), token.end(), quote) % 2 == 0) return 0;
    for (size_t k = j + 1; k < size() && k <= j + kQuotedValueWords; ++k) {
      if (tokens_[k].find(quote) != std::string_view::npos) return k - j;
    }
    return 0;
  }

  // The value in token `j` masked, with the rest of a quoted value; the index after it. `whole`
  // puts the marker in place of the token even when it was masked before.
  size_t mask_value(size_t j, bool whole = false) {
    if (whole) {
      out_.emplace_back(kRedacted);
    } else {
      mask(j);
    }
    return j + 1 + quoted_value_tail(j);
  }

  // The credential at `j`: a scheme word stays and the token after it is masked.
  size_t credential(size_t j) {
    if (j >= size()) return j;
    if (is_auth_scheme(tokens_[j])) {
      keep(j);
      if (j + 1 < size()) mask(j + 1);
      return std::min(j + 2, size());
    }
    return mask_value(j);
  }

  size_t step(size_t i) {
    std::string_view token = tokens_[i];
    std::string lower = uni::ascii_lower(trim_set_front(token));
    const bool has_next = i + 1 < size();
    if (HeaderForm header = auth_header_form(lower); header != HeaderForm::none) {
      keep(i);
      if (header == HeaderForm::name_only) return credential(i + 1);
      if (!has_next) return i + 1;
      mask(i + 1);  // "Authorization:Bearer x": the scheme is glued to the name
      return i + 2;
    }
    if (lower == "bearer") {
      keep(i);
      if (!has_next) return i + 1;
      if (i + 2 < size() && uni::ascii_lower(trim_set(tokens_[i + 1])) == "bearer") {
        keep(i + 1);
        mask(i + 2);
        return i + 3;
      }
      mask(i + 1);
      return i + 2;
    }
    if (is_secret_assignment_without_value(token)) {
      keep(i);
      return credential(i + 1);
    }
    if (has_secret_assignment(token)) return mask_value(i, true);
    ColonForm colon = secret_colon_form(token);
    if (colon == ColonForm::with_value) return mask_value(i, true);
    if (colon == ColonForm::name_only || is_secret_option(token)) {
      keep(i);
      return credential(i + 1);
    }
    if (has_next && is_bare_secret_name(token)) {
      // "password = x", "password : x", "password =x".
      std::string_view next = tokens_[i + 1];
      if (is_separator_token(next)) {
        keep(i);
        keep(i + 1);
        return credential(i + 2);
      }
      if (next.size() > 1 && (next.front() == '=' || next.front() == ':')) {
        keep(i);
        mask(i + 1);
        return i + 2;
      }
    }
    if (has_secret_prefix(token) || is_high_entropy_token(token)) {
      out_.emplace_back(kRedacted);
      return i + 1;
    }
    out_.push_back(redact_bot_token(mask_glued_keys(mask_url_passwords(token)), ""));
    return i + 1;
  }

  std::vector<std::string_view> tokens_;
  std::vector<std::string> out_;
};

std::string mask_tokens(std::string_view s) { return TokenMasker(s).run(); }

// The body of a private key block ("-----BEGIN … PRIVATE KEY-----" up to "-----END"): its Base64
// lines hold slashes, so the random-token test lets most of them through. A block that the cap or
// its tool's output cut off before its end line is masked to the end. The armour lines stay, and
// so do public blocks (certificates, public keys).
std::string mask_private_key_blocks(std::string_view s) {
  constexpr std::string_view kBegin = "-----begin ";
  constexpr std::string_view kDashes = "-----";
  constexpr std::string_view kEnd = "-----end";
  const std::string lower = uni::ascii_lower(s);  // the same bytes at the same offsets
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  for (size_t begin = lower.find(kBegin); begin != std::string::npos; begin = lower.find(kBegin, from)) {
    const size_t label = begin + kBegin.size();
    const size_t close = lower.find(kDashes, label);
    if (close == std::string::npos) break;
    const size_t body = close + kDashes.size();
    from = body;
    const std::string_view name = std::string_view(lower).substr(label, close - label);
    if (name.find("private key") == std::string_view::npos || name.find('\n') != std::string_view::npos) continue;
    out.append(s.substr(copied, body - copied)).append(" ").append(kRedacted).append(" ");
    const size_t end = lower.find(kEnd, body);
    copied = end == std::string::npos ? s.size() : end;
    if (end == std::string::npos) break;
    from = end + kEnd.size();
  }
  out.append(s.substr(copied));
  return out;
}

bool names_closed_file(std::string_view text) {
  std::string lower = uni::ascii_lower(text);
  for (std::string_view name : kClosedFileNames) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

// The first kRedactionInputCap bytes, cut back to a character boundary and, when there is one, to
// the last white space, so no secret is left as a shortened fragment that no longer looks secret.
std::string_view capped(std::string_view text) {
  size_t cut = kRedactionInputCap;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string_view head = text.substr(0, cut);
  size_t last_space = head.find_last_of(" \t\n\r\f\v");
  if (last_space != std::string_view::npos && last_space > 0) head = head.substr(0, last_space);
  return head;
}

// Splits a key name into its segments, lower-cased: at "_", "-", ".", blanks, and camelCase
// boundaries ("apiKey" → api, key; "APIKey" → api, key).
std::vector<std::string> name_segments(std::string_view name) {
  std::vector<std::string> segments;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) segments.push_back(std::move(current));
    current.clear();
  };
  for (size_t k = 0; k < name.size(); ++k) {
    char c = name[k];
    if (c == '_' || c == '-' || c == '.' || c == ' ' || c == '\t') {
      flush();
      continue;
    }
    if (is_ascii_upper(c) && k > 0) {
      char prev = name[k - 1];
      bool next_lower = k + 1 < name.size() && is_ascii_lower(name[k + 1]);
      if (is_ascii_lower(prev) || is_ascii_digit(prev) || (is_ascii_upper(prev) && next_lower)) flush();
    }
    current.push_back(is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  flush();
  return segments;
}

}  // namespace

bool is_secret_key_name(std::string_view name) {
  const std::string lower = uni::ascii_lower(name);
  if (one_of(std::string_view(lower), kSecretKeyNames)) return true;
  for (std::string_view ending : kSecretEndings) {
    if (lower.ends_with(ending)) return true;
  }
  std::vector<std::string> segments = name_segments(name);
  for (size_t k = 0; k < segments.size(); ++k) {
    const std::string& seg = segments[k];
    if (one_of(std::string_view(seg), kSecretSegments) || seg.starts_with("passw")) return true;
    if (seg == "apikey" || seg == "privatekey") return true;
    if (k + 1 < segments.size() && segments[k + 1] == "key" && (seg == "api" || seg == "private")) return true;
  }
  return false;
}

bool has_secret_prefix(std::string_view token) {
  std::string_view t = trim_set(token);
  if (t.size() < 3) return false;
  std::string tl = uni::ascii_lower(t);
  return tl.starts_with("sk-") || tl.starts_with("ghp_") || (t.size() >= 11 && tl.starts_with("github_pat_")) ||
         t.starts_with("AKIA") || tl.starts_with("xox") || t.starts_with("eyJ");
}

bool is_high_entropy_token(std::string_view token) {
  std::string_view t = trim_set(token);
  if (t.size() < 28) return false;
  bool lower = false;
  bool upper = false;
  bool digit = false;
  for (char c : t) {
    if (is_ascii_lower(c)) {
      lower = true;
    } else if (is_ascii_upper(c)) {
      upper = true;
    } else if (is_ascii_digit(c)) {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != '=' && c != '_') {
      return false;
    }
  }
  return int(lower) + int(upper) + int(digit) >= 2;
}

void redact_json_value(json& value) {
  // An explicit stack: values handed in by callers may nest deeper than the call stack allows.
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      *v = redact_sensitive(v->get_ref<const std::string&>());
    } else if (v->is_array()) {
      // An argument list: the item after a secret option ("--password", "x") is its value.
      bool after_secret_option = false;
      for (json& element : *v) {
        if (after_secret_option && (element.is_string() || element.is_number())) {
          element = std::string(kRedacted);
          after_secret_option = false;
          continue;
        }
        after_secret_option = element.is_string() && is_secret_option(element.get_ref<const std::string&>());
        pending.push_back(&element);
      }
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (is_secret_key_name(it.key())) {
          *it = std::string(kRedacted);
        } else {
          pending.push_back(&*it);
        }
      }
    }
  }
}

std::string redact_known_secret(std::string_view text, std::string_view secret, std::string_view marker) {
  secret = uni::trim(secret);
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit = text.find(secret); hit != std::string_view::npos; hit = text.find(secret, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(marker);
    pos = hit + secret.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string redact_sensitive(std::string_view text) {
  if (names_closed_file(text)) return std::string(kClosedFileMarker);
  const bool cut = text.size() > kRedactionInputCap;
  std::string_view input = cut ? capped(text) : text;
  std::string masked = mask_tokens(mask_private_key_blocks(mask_quoted_keys(mask_embedded_json(input))));
  if (cut) {
    if (!masked.empty()) masked.push_back(' ');
    masked.append(kCutMarker);
  }
  return masked;
}

}  // namespace tolva::harness
