// The name rule shared by persona names and key store account segments, and the account check
// with its quoted-literal error text.
#include "common/unicode.h"
#include "keystore/keystore.h"

namespace tolva::keystore {

namespace {

constexpr size_t kMaxNameChars = 64;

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
      return fail("недопустимое имя аккаунта носителя: " + uni::quoted_literal(account));
    if (slash == std::string_view::npos) return ok();
    start = slash + 1;
  }
}

}  // namespace tolva::keystore
