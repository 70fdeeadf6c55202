// Escaping of entry bodies: after escaping, no body line starts with a space and no line break
// other than the body's own line feeds remains, so the journal's four-space indentation is always
// its own and a body can never fake an entry boundary.
#include <cstdio>

#include "common/crypto.h"
#include "common/unicode.h"
#include "journal/journal.h"

namespace tolva::journal {

namespace {

bool must_escape(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFE ||
         c == 0xFFFF;
}

void append_code_escape(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%04x}", static_cast<unsigned>(c));
  out += buf;
}

// Reads "{h}" (optionally "{+h}") at `pos`, h one to six hex digits naming a scalar value.
// On success returns the value and moves `pos` past the closing brace.
bool read_code_group(std::string_view s, size_t& pos, char32_t& value) {
  size_t p = pos;
  if (p >= s.size() || s[p] != '{') return false;
  ++p;
  if (p < s.size() && s[p] == '+') ++p;
  size_t digits = 0;
  uint32_t v = 0;
  while (p < s.size() && hex_digit_value(s[p]) >= 0 && digits < 7) {
    v = v * 16 + static_cast<uint32_t>(hex_digit_value(s[p]));
    ++p;
    ++digits;
  }
  if (digits == 0 || digits > 6 || p >= s.size() || s[p] != '}') return false;
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  value = v;
  pos = p + 1;
  return true;
}

}  // namespace

std::string escape_text(std::string_view text) {
  std::string chars;
  chars.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = utf8::next(text, pos);
    if (c == U'\\') {
      chars += "\\\\";
    } else if (must_escape(c)) {
      append_code_escape(chars, c);
    } else {
      chars.append(text.substr(start, pos - start));
    }
  }
  std::string out;
  out.reserve(chars.size());
  bool line_start = true;
  for (char c : chars) {
    if (line_start && c == ' ') {
      out += "\\u{0020}";
      continue;
    }
    line_start = c == '\n';
    out.push_back(c);
  }
  return out;
}

std::string unescape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char c = s[pos];
    if (c != '\\' || pos + 1 >= s.size()) {
      out.push_back(c);
      ++pos;
      continue;
    }
    char next = s[pos + 1];
    if (next == '\\') {
      out.push_back('\\');
      pos += 2;
    } else if (next == 'u') {
      size_t group = pos + 2;
      char32_t value;
      if (read_code_group(s, group, value)) {
        utf8::append(out, value);
        pos = group;
      } else {
        out += "\\u";
        pos += 2;
      }
    } else {
      out.push_back('\\');
      out.push_back(next);
      pos += 2;
    }
  }
  return out;
}

}  // namespace tolva::journal
