// Term bags: a text's weighted terms (stems of its words, "@"-prefixed proper names), the stop
// terms that never count, the cosine of two bags and the JSON form of a bag stored in
// topic_segments.terms. Pure functions; the stop-term set is built once per process on first use
// (safe when threads arrive together) and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tolva::vemora::topics {

// Term → weight, in the terms' byte order.
using TermBag = std::map<std::string, uint32_t, std::less<>>;

// The filler words of conversation that say nothing of its topic.
std::span<const std::string_view> topic_stop_words();
// The function words of Russian and English, shared with the other term lists of recall.
std::span<const std::string_view> common_stop_words();

// Whether the term is one of the two lists' words or their stems (exact, case-sensitive).
bool is_stop_term(std::string_view term);

// The text's bag: 1 per occurrence of a word's stem (words of 3 characters or more, not all
// digits, stems of 4 characters or more, stop terms left out) and 2 per distinct proper name.
TermBag bag_of(std::string_view text);

// Adds the weights of `from` into `into`; a weight stops at the largest 32-bit value.
void add_bag(TermBag& into, const TermBag& from);

// Cosine similarity in [0, 1]; 0 when either bag is empty.
double cosine(const TermBag& a, const TermBag& b);

// The bag as compact JSON ("{"term":2,...}", keys in byte order); "{}" should that fail.
std::string terms_json(const TermBag& bag);

// A stored terms value as a bag. A value that begins with "{" is JSON: an object whose values are
// all whole numbers from 0 to 2^32-1, else nothing at all. Any other value (the topic tabs store
// words joined by ", ") is read as the bag of its text.
TermBag stored_terms_bag(std::string_view terms);

}  // namespace tolva::vemora::topics
