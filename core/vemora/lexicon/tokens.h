// Tokens, search terms and hashes: the pure text functions that turn stored turns, questions and
// file paths into what storage and recall compare. No state survives a call; safe from any thread
// (thash uses the calling thread's stemmers).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::vemora::lex {

// Sorted, de-duplicated capitalised tokens (names, acronyms, identifiers) as written.
std::vector<std::string> caps_tokens(std::string_view text);
// Sorted, de-duplicated lower-cased search terms of a question (CJK words give trigrams).
std::vector<std::string> query_terms(std::string_view text);
// At most 64 distinct CJK bigrams in order of first occurrence, stop bigrams left out.
std::vector<std::string> cjk_bigrams(std::string_view text);
// Distinct lower-cased two-character ASCII words in order of first occurrence.
std::vector<std::string> query_short_ascii(std::string_view text);
bool is_cjk_question_noise(std::string_view term);
// True for a word of the question-term stop list (compared exactly; pass lower-cased words).
bool is_query_stop_word(std::string_view word);
// True when the last "/" component, lower-cased, contains "kernel" or "core".
bool is_kernel_path(std::string_view path);
// 64 lower-case hex digits of SHA-256 over the bytes.
std::string sha256_hex(std::string_view text);
// The first 20 hex digits of sha256_hex over the space-joined stems_of the text.
std::string thash(std::string_view text);

}  // namespace tolva::vemora::lex
