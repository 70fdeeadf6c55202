// The phrase tables of the query lenses.
#include "vemora/sem/lens.h"

#include <algorithm>
#include <span>
#include <string>

#include "common/unicode.h"

namespace tolva::vemora::sem {

namespace {

// Lower-cases the query once and looks for each table's phrases in it as plain substrings, one
// table per flag. The flags are independent: "how many days since my last visit" is both temporal
// and aggregate. Phrases must be stored in lower case, because only the query is converted.
constexpr std::string_view kPreference[] = {
    "recommend",       "suggest",         "suggestion",     "advice",   "tips",      "ideas",
    "what should i",   "any good",        "for me to watch", "for me to read", "would i enjoy", "tailored",
    "посоветуй",       "предложи",        "рекоменд",       "что посмотреть", "что почитать", "подскажи идеи"};

constexpr std::string_view kTemporal[] = {
    "when ",     "how many days", "how many weeks", "how many months", "how long",        "order of",
    "chronological", "earliest",  "latest",         "before ",         "after ",          "prior to",
    "since ",    "first ",        "last ",          "когда ",          "сколько дней",    "сколько недель",
    "сколько месяцев", "порядок", "раньше",         "позже",           "сначала",         "хронолог"};

constexpr std::string_view kAggregate[] = {"how many", "how much total", "total ",    "all the",  "list all", "every ",
                                           "сколько ",  "всего ",         "перечисли", "какие все", "все мои"};

// Word boundaries are not checked, so a cut stem such as "рекоменд" finds its inflected forms,
// while "when " misses a query that ends in "when". An empty phrase would match every query.
bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return text.find(p) != text.npos; });
}

}  // namespace

LensIntent classify_lens_intent(std::string_view query) {
  const std::string lower = uni::to_lower(query);
  // The order must follow the fields of LensIntent.
  return {contains_any(lower, kPreference), contains_any(lower, kTemporal), contains_any(lower, kAggregate)};
}

}  // namespace tolva::vemora::sem
