// Character classes, the word split and trimming by a class of characters, shared by the
// lexicon's operations. Pure functions on Unicode scalar values; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"

namespace tolva::vemora::lex {

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Alphabetic, or general category Nd, Nl or No.
inline bool is_alnum(char32_t c) { return uni::is_alphanumeric(c); }
// Alphanumeric or "_".
inline bool is_word_char(char32_t c) { return c == '_' || is_alnum(c); }
// The Uppercase property.
bool is_uppercase(char32_t c);
// U+3040–U+30FF, U+3400–U+4DBF, U+4E00–U+9FFF, U+F900–U+FAFF.
inline bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}
inline bool is_cyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }
// True when the byte at `at` begins a UTF-8 character, or lies past the end of the text.
inline bool starts_char(std::string_view text, size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}
// Where the character that ends just before byte `pos` (0 < pos <= size) begins; continuation
// bytes with no lead byte before them count as part of the character at the front.
inline size_t char_start_before(std::string_view text, size_t pos) {
  size_t start = pos - 1;
  while (start > 0 && !starts_char(text, start)) --start;
  return start;
}
// Removes from both ends every character for which `drop` holds (invalid bytes read as U+FFFD).
template <class Drop>
std::string_view trim_if(std::string_view text, Drop drop) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t pos = begin;
    if (!drop(utf8::next(text, pos))) break;
    begin = pos;
  }
  text.remove_prefix(begin);
  // Walk back to the start of the last character each time.
  while (!text.empty()) {
    const size_t start = char_start_before(text, text.size());
    size_t pos = start;
    if (!drop(utf8::next(text, pos))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}
// True when any character of the text is Cyrillic.
bool has_cyrillic(std::string_view text);

// The text as scalar values (invalid bytes read as U+FFFD).
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view chars);

// The words between characters that are not word characters; empty words are dropped, since
// every length rule of the lexicon rejects them anyway.
std::vector<std::string> split_words(std::string_view text);

// Sorts byte-wise and removes repeats.
void sort_unique(std::vector<std::string>& items);

}  // namespace tolva::vemora::lex
