// Small text rules that several recall steps share: splitting at white space, trimming a fixed set
// of characters, character counts, CJK tests and strict decimal reading. Pure functions on UTF-8
// texts; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/decimal.h"
#include "vemora/lexicon/stems.h"

namespace tolva::vemora::recall {

// The non-empty chunks between Unicode white-space characters, in order.
std::vector<std::string_view> split_white(std::string_view text);
// The maximal runs of characters for which `part` holds, in order.
std::vector<std::string> char_runs(std::string_view text, bool (*part)(char32_t));
// Removes from both ends every character that appears in `set` (a UTF-8 list of characters).
std::string_view trim_chars(std::string_view text, std::u32string_view set);
// Removes from both ends every character that is neither a letter nor a digit.
std::string_view trim_non_alnum(std::string_view text);
// Unicode scalar values in the text.
size_t char_count(std::string_view text);
bool has_cjk(std::string_view text);
// The lexicon's script test and script-chosen stem, used throughout recall.
using lex::has_cyrillic;
using lex::stem_by_script;
// The lexicon's digits test and strict decimal readers.
using lex::only_digits;
using lex::parse_signed_decimal;
using lex::parse_unsigned_option;

}  // namespace tolva::vemora::recall
