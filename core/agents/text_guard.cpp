/*
 * Rewrites text one code point at a time, copying harmless ones and spelling out hidden or
 * controlling ones. Shortening works on the rewritten text, so the limit counts the escapes as the
 * reader sees them.
 */
#include "agents/text_guard.h"

#include "common/unicode.h"

namespace tolva::agents {

namespace {

bool must_escape(char32_t c) {
  if (c == 0x09 || c == 0x0A) return false;
  if (c <= 0x1F) return true;
  if (c >= 0x7F && c <= 0x9F) return true;
  switch (c) {
    case 0x00AD: case 0x061C: case 0x06DD: case 0x070F: case 0x1160: case 0x180E:
    case 0x3164: case 0xFEFF: case 0x110BD: case 0xE0001:
      return true;
    default:
      break;
  }
  struct Range {
    char32_t from, to;
  };
  static constexpr Range ranges[] = {
      {0x0600, 0x0605}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F},
      {0xFFF9, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0020, 0xE007F}};
  for (const auto& r : ranges) {
    if (c >= r.from && c <= r.to) return true;
  }
  return false;
}

void append_escape(std::string& out, char32_t c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  // Takes hex digits from the low end, putting each in front: 0x1B gives "1B", padded below to
  // "001B".
  for (char32_t v = c; v != 0; v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
  while (hex.size() < 4) hex.insert(hex.begin(), '0');
  out += "[U+";
  out += hex;
  out += ']';
}

}  // namespace

std::string sanitize_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = utf8::next(text, pos);
    if (must_escape(c)) {
      append_escape(out, c);
    } else if (c == utf8::kReplacement) {
      // Writes the replacement character instead of the source bytes, which may be invalid UTF-8.
      utf8::append(out, c);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string cap_meta_field(std::string_view text, size_t max_chars) {
  std::string clean = sanitize_control_chars(text);
  // One escaped control such as "[U+001B]" uses eight characters of the limit; the added ellipsis
  // comes on top of it.
  if (utf8::length(clean) <= max_chars) return clean;
  std::string out(utf8::prefix(clean, max_chars));
  out += "\xE2\x80\xA6";
  return out;
}

}  // namespace tolva::agents
