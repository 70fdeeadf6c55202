// Stems, loan-word variants and transliteration: they fold inflected Russian and English words,
// IT loan words and the two alphabets onto common forms. Stemming is Snowball (English, Russian);
// each thread owns its own pair of stemmers, created on first use, so no call ever waits for
// another thread. Neither stemmer lower-cases: pass lower-case words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::vemora::lex {

std::string stem_en(std::string_view word);
// The Snowball Russian stem, or the word itself when the stem is shorter than 4 bytes.
std::string stem_ru(std::string_view word);
// The Russian stem for a word holding Cyrillic letters, otherwise the English one.
std::string stem_by_script(std::string_view word);
// Sorted, de-duplicated stems and loan variants of the words (3 characters or more) of a text.
std::vector<std::string> stems_of(std::string_view text);
// Sorted, de-duplicated: the term and its loan-word counterparts.
std::vector<std::string> loan_variants(std::string_view term);
// Empty, [strict] or [strict, loose] Latin spellings of a Cyrillic text.
std::vector<std::string> translit_ru_ascii(std::string_view text);

}  // namespace tolva::vemora::lex
