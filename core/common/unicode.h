// UTF-8 and Unicode helpers. Texts are std::string holding UTF-8; "characters" are Unicode scalar
// values, as every limit and cut of the system counts them. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

bool is_valid(std::string_view bytes);

// Decodes bytes, putting U+FFFD in place of each maximal invalid sequence.
std::string decode_lossy(std::string_view bytes);

// Bytes in the named charset (an IANA name or alias: "koi8-r", "ISO-8859-5", "cp866") as UTF-8,
// U+FFFD for bytes the charset does not map; none when no converter knows the name or it is no
// charset name (a path, converter options after a comma).
std::optional<std::string> from_charset(std::string_view bytes, std::string_view charset);

// Windows-1251 bytes as UTF-8, by the code page's whole table: the letters, and the no-break
// space, dashes, quotes and signs of 0x80 to 0xBF. Only the unassigned 0x98 becomes "?".
std::string from_windows1251(std::string_view bytes);

// Decodes the scalar value at `pos` and moves `pos` past it. On an invalid sequence returns
// U+FFFD and moves past the invalid bytes (at least one).
char32_t next(std::string_view text, size_t& pos);

void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

// Number of scalar values of a valid UTF-8 text.
size_t length(std::string_view text);
// Number of characters of any text as `next` reads it: each invalid sequence counts as the one
// U+FFFD it decodes to.
size_t decoded_length(std::string_view text);

// The first `n` characters (all of them when shorter).
std::string_view prefix(std::string_view text, size_t n);
// The last `n` characters (all of them when shorter).
std::string_view suffix(std::string_view text, size_t n);

// Byte offset of the character with index `n` (text.size() when n is past the end).
size_t byte_offset(std::string_view text, size_t n);

// The text without the byte order mark that some editors write at the start of a UTF-8 file.
inline std::string_view without_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace tolva::utf8

namespace tolva::uni {

// The White_Space property.
bool is_space(char32_t cp);
// The Alphabetic property.
bool is_alphabetic(char32_t cp);
// General categories Nd, Nl and No.
bool is_numeric(char32_t cp);
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// Trims Unicode white space at both ends (or at one).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// True when the text holds nothing but Unicode white space (an empty text too).
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// The lines between line feeds, each without one trailing carriage return. A text that ends with
// a line feed ends with an empty line; an empty text is one empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Full lower-casing (one character may become several; final sigma handled).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// ASCII-only case change; other bytes untouched.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text in double quotes with quotes, backslashes and invisible characters escaped (\n, \r,
// \t, else \u{hex} for controls, format characters and line or paragraph separators), so an
// error text shows exactly what was given. Bytes that are not UTF-8 become U+FFFD first.
std::string quoted_literal(std::string_view text);

}  // namespace tolva::uni
