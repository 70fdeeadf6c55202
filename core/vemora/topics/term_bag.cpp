// Term bags of texts and their comparison.
#include "vemora/topics/term_bag.h"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/decimal.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"

namespace tolva::vemora::topics {

namespace {

// Turns texts into weighted term bags, then sums, compares and stores them. bag_of drops words
// found in a stop set that is built from the two lists below, with their stems. bag_of and add_bag
// both add through add_weight, so a weight stops at its maximum instead of wrapping. terms_json
// writes the stored form of a bag and stored_terms_bag reads it back, treating a value that is not
// JSON as plain text.
constexpr std::string_view kTopicStopWords[] = {
    "можно",  "нужно",   "нужна",   "нужен",   "нужны",   "лучше", "очень",    "только",   "потом",   "сначала",
    "через",  "после",   "перед",   "также",   "тоже",    "ещё",   "еще",      "есть",     "будет",   "было",
    "были",   "быть",    "который", "которая", "которые", "этот",  "эта",      "эти",      "этого",   "того",
    "тогда",  "теперь",  "сейчас",  "какой",   "какая",   "какие", "каком",    "почему",   "зачем",   "самому",
    "просто", "другой",  "вопрос",  "кстати",  "давай",   "вернёмся", "вернемся", "хочу",  "хотел",   "думаю",
    "надо",   "пока",    "уже",     "всё",     "всего",   "много", "мало",     "больше",   "меньше",  "один",
    "пару",   "спасибо", "хорошо",  "ладно",   "понял",   "поняла", "сделать", "сделал",   "сделаю",  "решили",
    "with",   "this",    "that",    "from",    "have",    "will",  "what",     "which",    "there",   "then",
    "than",   "also",    "just",    "need",    "like",    "about", "into",     "your",     "would",   "could",
    "should"};

// Some words also stand in the list above ("with", "очень", "сейчас"); the set in stop_stems keeps
// one copy. Words under three characters are dropped by bag_of for their length, yet is_stop_term
// still answers for them.
constexpr std::string_view kCommonStopWords[] = {
    "это",  "как",  "что",  "для",  "все",  "или",  "его",  "их",   "она",       "они",       "мы",
    "вы",   "он",   "и",    "в",    "на",   "с",    "по",   "за",   "от",        "до",        "из",
    "у",    "о",    "об",   "но",   "да",   "не",   "ни",   "же",   "бы",        "то",        "так",
    "там",  "тут",  "когда", "где", "кто",  "кого", "кому", "кем",  "чем",       "чей",       "чья",
    "чьё",  "про",  "над",  "под",  "при",  "the",  "a",    "an",   "and",       "or",        "of",
    "to",   "in",   "on",   "for",  "with", "is",   "are",  "was",  "were",      "be",        "последний",
    "последняя", "последнее", "сейчас", "сегодня", "текущий", "текущая", "очень"};

constexpr uint32_t kMaxWeight = std::numeric_limits<uint32_t>::max();

// With is_transparent here and in std::equal_to<>, contains() takes a string_view without building
// a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  // The standard gives a string and a view of the same characters the same hash, so the stored
  // strings are found.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using StopSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

const StopSet& stop_stems() {
  static const StopSet set = [] {
    StopSet out;
    for (auto list : {std::span<const std::string_view>(kTopicStopWords), std::span<const std::string_view>(kCommonStopWords)}) {
      for (std::string_view word : list) {
        out.emplace(word);
        // Both forms are kept because bag_of tests the lowered word first and its stem afterwards.
        out.insert(lex::stem_by_script(word));
      }
    }
    return out;
  }();
  return set;
}

void add_weight(TermBag& bag, std::string term, uint32_t weight) {
  uint32_t& w = bag[std::move(term)];
  // Compares with the room left before adding, since the sum itself could wrap: at 4294967290 plus
  // 10 the room is 5, so the weight becomes 4294967295. A new term starts from 0.
  w = kMaxWeight - w < weight ? kMaxWeight : w + weight;
}

double squared_norm(const TermBag& bag) {
  double sum = 0.0;
  // Summed as doubles, because the squares of two large 32-bit weights can already exceed 64 bits
  // together.
  for (const auto& [term, w] : bag) sum += static_cast<double>(w) * static_cast<double>(w);
  return sum;
}

}  // namespace

std::span<const std::string_view> topic_stop_words() { return kTopicStopWords; }

std::span<const std::string_view> common_stop_words() { return kCommonStopWords; }

bool is_stop_term(std::string_view term) {
  return stop_stems().contains(term);
}

TermBag bag_of(std::string_view text) {
  TermBag bag;
  for (const std::string& token : lex::split_words(text)) {
    std::string lower = uni::to_lower(token);
    if (utf8::length(lower) < 3 || lex::only_digits(lower) || is_stop_term(lower)) continue;
    std::string stem = lex::stem_by_script(lower);
    // The second stop test catches an inflected form that is in neither list but shares its stem
    // with a listed word.
    if (utf8::length(stem) < 4 || is_stop_term(stem)) continue;
    add_weight(bag, std::move(stem), 1);
  }
  // The "@" keeps a name apart from the same word's stem, so a name can count in both forms. The
  // length and stop tests above do not apply to names.
  for (const std::string& name : lex::caps_tokens(text)) add_weight(bag, "@" + uni::to_lower(name), 2);
  return bag;
}

void add_bag(TermBag& into, const TermBag& from) {
  for (const auto& [term, w] : from) add_weight(into, term, w);
}

double cosine(const TermBag& a, const TermBag& b) {
  if (a.empty() || b.empty()) return 0.0;
  // Only shared terms add to the dot product, so walking the smaller bag and searching the larger
  // one is enough.
  const TermBag& small = a.size() <= b.size() ? a : b;
  const TermBag& large = a.size() <= b.size() ? b : a;
  double dot = 0.0;
  for (const auto& [term, w] : small) {
    if (auto it = large.find(term); it != large.end()) dot += static_cast<double>(w) * static_cast<double>(it->second);
  }
  double na = squared_norm(a);
  double nb = squared_norm(b);
  // A stored bag may hold only zero weights; it is not empty, but its norm is 0 and the division
  // would give NaN.
  if (na == 0.0 || nb == 0.0) return 0.0;
  // For {a:1, b:2} and {a:2} the dot product is 2 and the squared norms are 5 and 4, which gives
  // about 0.447.
  return dot / (std::sqrt(nb) * std::sqrt(na));
}

std::string terms_json(const TermBag& bag) {
  // Starting from an object makes an empty bag "{}"; a default json value would dump as "null",
  // which stored_terms_bag would read as text.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [term, w] : bag) object[term] = w;
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";  // a term that is not valid UTF-8
  }
}

TermBag stored_terms_bag(std::string_view terms) {
  if (!terms.starts_with('{')) return bag_of(terms);
  // The false argument turns a syntax error into a discarded value instead of an exception.
  auto parsed = nlohmann::json::parse(terms, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  TermBag bag;
  for (const auto& [term, value] : parsed.items()) {
    // One bad value empties the whole result, so a partly read bag is not used: -1, 2.0 and
    // 4294967296 are each refused.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > kMaxWeight) return {};
    bag[term] = static_cast<uint32_t>(value.get<uint64_t>());
  }
  return bag;
}

}  // namespace tolva::vemora::topics
