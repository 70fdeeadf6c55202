// Character classes and the word split of the lexicon.
#include "vemora/lexicon/chars.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace tolva::vemora::lex {

// Holds the lexicon's character helpers that loop over text or need ICU. The loops advance through
// utf8::next, which moves the byte position past one character, so cuts fall between characters
// and not inside them.
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

bool has_cyrillic(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (is_cyrillic(utf8::next(text, pos))) return true;
  }
  return false;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8::next(text, pos));
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) utf8::append(out, c);
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  size_t start = 0;
  while (pos < text.size()) {
    size_t at = pos;
    char32_t c = utf8::next(text, pos);
    if (!is_word_char(c)) {
      // Two separators in a row leave at equal to start, so no empty word is added.
      if (at > start) words.emplace_back(text.substr(start, at - start));
      start = pos;
    }
  }
  // A word that runs to the end of the text has no separator to close it.
  if (text.size() > start) words.emplace_back(text.substr(start));
  return words;
}

void sort_unique(std::vector<std::string>& items) {
  std::sort(items.begin(), items.end());
  // std::unique drops only adjacent repeats, so the sort has to come first.
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace tolva::vemora::lex
