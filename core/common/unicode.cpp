// UTF-8 coding by hand (it is on every hot path); character properties, case mapping and other
// charsets by ICU.
#include "common/unicode.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace tolva::utf8 {

namespace {

// Length of a valid sequence starting at `pos`, or 0 when the bytes there are not one.
size_t valid_sequence_length(std::string_view s, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  size_t left = s.size() - pos;
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(pos + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(pos + 1) || !cont(pos + 2)) return 0;
    unsigned char b1 = byte(pos + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    unsigned char b1 = byte(pos + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Number of bytes an invalid sequence at `pos` spans (the maximal prefix of a valid form).
size_t invalid_span(std::string_view s, size_t pos) {
  unsigned char b0 = static_cast<unsigned char>(s[pos]);
  size_t need = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 1;
  size_t i = 1;
  while (i < need && pos + i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) break;
    if (i == 1) {
      if (b0 == 0xE0 && b < 0xA0) break;
      if (b0 == 0xED && b > 0x9F) break;
      if (b0 == 0xF0 && b < 0x90) break;
      if (b0 == 0xF4 && b > 0x8F) break;
    }
    ++i;
  }
  return i;
}

char32_t decode_at(std::string_view s, size_t pos, size_t len) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The characters of Windows-1251 bytes 0x80 to 0xBF: punctuation, the no-break space that
// Russian Excel writes between the digit groups of an amount, and the letters of the other
// Cyrillic alphabets. Read as "?", a statement saved in this code page lost every grouped
// amount ("1?234,50" is no number) and a letter its quotes and dashes. 0x98 is unassigned (0).
constexpr char32_t kWindows1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
};

}  // namespace

bool is_valid(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) { ++pos; continue; }
    size_t len = valid_sequence_length(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t next(std::string_view s, size_t& pos) {
  size_t len = valid_sequence_length(s, pos);
  if (len == 0) {
    pos += invalid_span(s, pos);
    return kReplacement;
  }
  char32_t cp = decode_at(s, pos, len);
  pos += len;
  return cp;
}

std::string decode_lossy(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t len = valid_sequence_length(s, pos);
    if (len == 0) {
      append(out, kReplacement);
      pos += invalid_span(s, pos);
    } else {
      out.append(s.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

namespace {

// A charset name as the registry writes them (at most 40 letters, digits and "-_.:+()"). ICU reads
// more into a name (",swaplfnl" and other options, a converter file looked up by it), which a
// name from a mail header must not reach.
bool is_charset_name(std::string_view name) {
  constexpr std::string_view kMarks = "-_.:+()";
  return !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

}  // namespace

std::optional<std::string> from_charset(std::string_view bytes, std::string_view charset) {
  if (!is_charset_name(charset)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(std::string(charset).c_str(), &status),
                                                                 ucnv_close);
  if (U_FAILURE(status) || !converter || bytes.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string from_windows1251(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else if (b >= 0xC0) {
      append(out, static_cast<char32_t>(0x0410 + (b - 0xC0)));
    } else if (const char32_t mapped = kWindows1251High[b - 0x80]; mapped != 0) {
      append(out, mapped);
    } else {
      out.push_back('?');
    }
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

size_t length(std::string_view s) {
  size_t count = 0;
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  return count;
}

size_t decoded_length(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) next(s, pos);
  return count;
}

size_t byte_offset(std::string_view s, size_t n) {
  size_t pos = 0;
  while (n > 0 && pos < s.size()) {
    next(s, pos);
    --n;
  }
  return pos;
}

std::string_view prefix(std::string_view s, size_t n) { return s.substr(0, byte_offset(s, n)); }

std::string_view suffix(std::string_view s, size_t n) {
  size_t total = length(s);
  if (n >= total) return s;
  return s.substr(byte_offset(s, total - n));
}

}  // namespace tolva::utf8

namespace tolva::uni {

bool is_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t cp) {
  int8_t type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    if (!is_space(utf8::next(s, pos))) return s.substr(at);
  }
  return s.substr(s.size());
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    if (!is_space(utf8::next(s, pos)) || pos != end) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

namespace {

template <class Mapper>
std::string map_case(std::string_view text, Mapper mapper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  mapper(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Lower-cases, byte for byte as ICU's root locale does, a text made of ASCII, the basic Cyrillic
// letters U+0400–U+045F and the caseless U+0080–U+00BF and U+2000–U+203F (Russian text with its
// punctuation); each of these maps to a character of the same UTF-8 length. False, with `out`
// undefined, when the text holds anything else.
bool lower_common_scripts(std::string_view text, std::string& out) {
  out.resize(text.size());
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  const size_t n = text.size();
  auto continuation = [&](size_t i, unsigned char lo, unsigned char hi) { return i < n && in[i] >= lo && in[i] <= hi; };
  for (size_t i = 0; i < n;) {
    const unsigned char c = in[i];
    if (c < 0x80) {
      to[i++] = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c;
    } else if (c == 0xD0 && continuation(i + 1, 0x80, 0xBF)) {
      const unsigned char b = in[i + 1];
      if (b <= 0x8F) {  // Ѐ–Џ → ѐ–џ
        to[i] = 0xD1;
        to[i + 1] = static_cast<unsigned char>(b + 0x10);
      } else if (b <= 0x9F) {  // А–П → а–п
        to[i] = 0xD0;
        to[i + 1] = static_cast<unsigned char>(b + 0x20);
      } else if (b <= 0xAF) {  // Р–Я → р–я
        to[i] = 0xD1;
        to[i + 1] = static_cast<unsigned char>(b - 0x20);
      } else {
        to[i] = c;
        to[i + 1] = b;
      }
      i += 2;
    } else if ((c == 0xD1 && continuation(i + 1, 0x80, 0x9F)) || (c == 0xC2 && continuation(i + 1, 0x80, 0xBF))) {
      to[i] = c;
      to[i + 1] = in[i + 1];
      i += 2;
    } else if (c == 0xE2 && continuation(i + 1, 0x80, 0x80) && continuation(i + 2, 0x80, 0xBF)) {
      to[i] = c;
      to[i + 1] = in[i + 1];
      to[i + 2] = in[i + 2];
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  if (lower_common_scripts(text, out)) return out;
  return map_case(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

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

}  // namespace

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


}  // namespace tolva::uni
