// The name rule shared by persona names and key store account segments, and the account check
// with its quoted-literal error text.
#include <unicode/uchar.h>

#include <cstdio>

#include "common/unicode.h"
#include "keystore/keystore.h"

namespace tolva::keystore {

namespace {

constexpr size_t kMaxNameChars = 64;

// Characters that would hide or rearrange text in a message: controls, format characters
// (bidirectional overrides, zero-width marks) and line or paragraph separators.
bool needs_escape(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// The account in double quotes with quotes, backslashes and invisible characters escaped, so an
// error text shows exactly what was given.
std::string quoted_literal(std::string_view text) {
  std::string decoded = utf8::decode_lossy(text);
  std::string out = "\"";
  size_t pos = 0;
  while (pos < decoded.size()) {
    char32_t cp = utf8::next(decoded, pos);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (needs_escape(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          utf8::append(out, cp);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || !utf8::is_valid(name)) return false;
  if (uni::trim(name).size() != name.size()) return false;
  size_t count = 0;
  size_t pos = 0;
  while (pos < name.size()) {
    char32_t cp = utf8::next(name, pos);
    if (++count > kMaxNameChars) return false;
    if (!(uni::is_alphanumeric(cp) || cp == U'-' || cp == U'_')) return false;
  }
  return true;
}

Status check_account(std::string_view account) {
  size_t start = 0;
  for (;;) {
    size_t slash = account.find('/', start);
    std::string_view segment =
        account.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                : slash - start);
    if (!valid_name(segment))
      return fail("недопустимое имя аккаунта носителя: " + quoted_literal(account));
    if (slash == std::string_view::npos) return ok();
    start = slash + 1;
  }
}

}  // namespace tolva::keystore
