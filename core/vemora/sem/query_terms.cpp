// Word groups, terms and coverage of a semantic search query.
#include "vemora/sem/query_terms.h"

#include <algorithm>

#include "common/unicode.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/text_rules.h"
#include "vemora/topics/term_bag.h"

namespace tolva::vemora::sem {

namespace {

// Turns a query into word groups for scoring and a flat term list for the full-text match, and
// measures how many of the groups a candidate's text covers. Queries and candidates are split by
// the same character rule and lower-cased by the same function, which is what makes their words
// comparable. The filler list here adds to the common stop words and holds lower-case words, since
// it is compared after conversion.
constexpr std::string_view kFillerWords[] = {
    "собственно", "говоря",  "вот",       "так",        "давай",     "давайте",    "скажи",    "скажите",
    "наверное",   "вообще",  "просто",    "значит",     "типа",      "короче",     "блин",     "can",
    "could",      "would",   "should",    "may",        "might",     "will",       "shall",    "must",
    "does",       "did",     "doing",     "have",       "has",       "had",        "been",     "being",
    "some",       "any",     "much",      "many",       "more",      "most",       "very",     "just",
    "also",       "even",    "still",     "here",       "there",     "thing",      "things",   "way",
    "ways",       "make",    "made",      "making",     "get",       "got",        "getting",  "give",
    "gave",       "try",     "trying",    "think",      "thinking",  "thought",    "want",     "wanted",
    "need",       "needed",  "know",      "like",       "good",      "best",       "better",   "new",
    "old",        "current", "currently", "recent",     "recently",  "something",  "someone",  "anything",
    "recommend",  "suggest", "suggestion", "suggestions", "advice",  "tips",       "ideas",    "help",
    "looking",    "please",  "tell",      "check",      "find",      "start",      "started",  "use",
    "used",       "using",   "work",      "working",    "worked",    "time",       "times",    "day",
    "days",       "week",    "weeks",     "month",      "months",    "year",       "years",    "last",
    "past",       "next",    "first",     "around",     "about",     "into",       "over",     "after",
    "before",     "since",   "during",    "through",    "between",   "from",       "with",     "that",
    "this",       "these",   "those",     "what",       "which",     "where",      "when",     "who",
    "how",        "why"};
// Adding or removing a filler word means changing this count too.
static_assert(std::size(kFillerWords) == 138);

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Three characters or more, or two of which one is an ASCII digit.
bool long_enough(std::string_view word) {
  // Counts characters, not bytes: a two-letter Cyrillic word takes four bytes and is still too
  // short, while "q3" passes for its digit.
  const size_t length = utf8::decoded_length(word);
  if (length > 2) return true;
  return length == 2 && std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::span<const std::string_view> query_filler_words() { return kFillerWords; }

QueryTerms sem_fts_query_groups(std::string_view query) {
  std::vector<std::string> words;
  for (std::string& piece : recall::char_runs(query, lex::is_alnum)) {
    std::string lower = uni::to_lower(piece);
    if (long_enough(lower)) words.push_back(std::move(lower));
  }
  std::vector<std::string> content;
  for (const std::string& w : words) {
    if (!listed(topics::common_stop_words(), w) && !listed(kFillerWords, w)) content.push_back(w);
  }
  // A query such as "what should have been" consists of filler alone; its four words are then used
  // after all, as the text search would otherwise have no terms.
  if (content.empty()) content = std::move(words);

  QueryTerms out;
  recall::UniqueTexts terms;
  for (const std::string& word : content) {
    std::vector<std::string> group = recall::term_group(word);
    // The members are added before the group is moved away. A repeated word yields one set of
    // terms but two groups, so it weighs double in coverage and in the group count that confidence
    // uses.
    for (const std::string& member : group) terms.add(member);
    out.groups.push_back(std::move(group));
  }
  out.terms = std::move(terms).take();
  return out;
}

std::vector<std::string> candidate_tokens(std::string_view text) {
  return recall::char_runs(uni::to_lower(text), lex::is_alnum);
}

Coverage coverage(const std::vector<std::vector<std::string>>& groups, std::span<const std::string> tokens) {
  // The default ratio of 1.0 avoids a division by zero, and matched stays 0, so tests for a
  // matched word fail.
  if (groups.empty()) return {};
  size_t matched = 0;
  for (const auto& group : groups) {
    const bool covered = std::any_of(group.begin(), group.end(), [&](const std::string& member) {
      // The member must be the prefix, not the token: "hik" covers "hiking", but "hiking" does not
      // cover "hike". One token may cover several groups. If two groups are given and one is
      // covered, the result is 1 and 0.5; if none is, a full-text hit adds nothing to the score.
      return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return t.starts_with(member); });
    });
    if (covered) ++matched;
  }
  return {matched, static_cast<double>(matched) / static_cast<double>(groups.size())};
}

}  // namespace tolva::vemora::sem
