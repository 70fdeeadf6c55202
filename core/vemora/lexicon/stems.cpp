// Snowball stemming through libstemmer with per-thread stemmers, the loan-word table and the
// Cyrillic-to-Latin tables.
#include "vemora/lexicon/stems.h"

#include <libstemmer.h>

#include <memory>

#include "vemora/lexicon/chars.h"

namespace tolva::vemora::lex {

namespace {

// Folds words onto common forms with Snowball stemmers, a table of loan words and a table of Latin
// spellings. stems_of is the main path: it splits and lower-cases a text, picks the stemmer by
// script, and widens each stem through loan_variants, so a Russian loan word and its English
// source share a form. Transliteration stands apart and walks the text letter by letter. The
// stemmers belong to the calling thread; the tables, once built, are only read.
struct StemmerDeleter {
  void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};
using StemmerPtr = std::unique_ptr<sb_stemmer, StemmerDeleter>;

struct ThreadStemmers {
  StemmerPtr en{sb_stemmer_new("english", "UTF_8")};
  StemmerPtr ru{sb_stemmer_new("russian", "UTF_8")};
};

ThreadStemmers& stemmers() {
  // A stemmer works in buffers of its own, so two threads must not use one at the same time. The
  // pair is freed through StemmerDeleter when its thread ends.
  thread_local ThreadStemmers pair;
  return pair;
}

// The stemmer's output; the word itself if the stemmer could not be created or ran out of memory.
std::string run_stemmer(sb_stemmer* stemmer, std::string_view word) {
  if (!stemmer) return std::string(word);
  const sb_symbol* out =
      sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
  if (!out) return std::string(word);
  // The output lies in a buffer that the stemmer owns and overwrites on its next call, so it is
  // copied out here.
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(sb_stemmer_length(stemmer)));
}

struct LoanPair {
  std::string_view ru_beginning;
  std::string_view en_word;
};

// The Russian side holds beginnings, not words, so that inflected forms match: "депло" covers
// "деплой" and "деплоя". stems_of compares them with stems, so an entry longer than the stem of
// its word would not match there.
constexpr LoanPair kLoanWords[] = {
    {"концепт", "concept"}, {"депло", "deploy"},        {"релиз", "release"},   {"коммит", "commit"},
    {"тест", "test"},       {"баг", "bug"},             {"фикс", "fix"},        {"фич", "feature"},
    {"бранч", "branch"},    {"пуш", "push"},            {"мердж", "merge"},     {"сервер", "server"},
    {"клиент", "client"},   {"чат", "chat"},            {"тред", "thread"},     {"пост", "post"},
    {"скрин", "screen"},    {"макет", "layout"},        {"логин", "login"},     {"токен", "token"},
    {"бэкап", "backup"},    {"архив", "archive"},       {"импорт", "import"},   {"экспорт", "export"},
    {"дедлайн", "deadline"}, {"фидбек", "feedback"},    {"драфт", "draft"},     {"сесс", "session"},
    {"хост", "host"},       {"линк", "link"},           {"файл", "file"},       {"админ", "admin"},
    {"модерац", "moderation"}, {"эскалац", "escalation"}, {"подписк", "subscription"},
    {"платёж", "payment"},  {"платеж", "payment"},      {"экран", "screen"},    {"процесс", "process"},
    {"проект", "project"},  {"продукт", "product"},
};
static_assert(std::size(kLoanWords) == 41);

struct Translit {
  char32_t letter;
  std::string_view strict;
  std::string_view loose;
};

// The strict and loose columns differ only for some letters, such as х (kh, h) and ц (ts, c). The
// hard and soft signs map to empty text, which differs from a letter that is not in the table at
// all.
constexpr Translit kTranslit[] = {
    {U'а', "a", "a"},   {U'б', "b", "b"},      {U'в', "v", "v"},   {U'г', "g", "g"},   {U'д', "d", "d"},
    {U'е', "e", "e"},   {U'ё', "yo", "e"},     {U'ж', "zh", "zh"}, {U'з', "z", "z"},   {U'и', "i", "i"},
    {U'й', "i", "y"},   {U'к', "k", "k"},      {U'л', "l", "l"},   {U'м', "m", "m"},   {U'н', "n", "n"},
    {U'о', "o", "o"},   {U'п', "p", "p"},      {U'р', "r", "r"},   {U'с', "s", "s"},   {U'т', "t", "t"},
    {U'у', "u", "u"},   {U'ф', "f", "f"},      {U'х', "kh", "h"},  {U'ц', "ts", "c"},  {U'ч', "ch", "ch"},
    {U'ш', "sh", "sh"}, {U'щ', "shch", "sch"}, {U'ъ', "", ""},     {U'ы', "y", "i"},   {U'ь', "", ""},
    {U'э', "e", "e"},   {U'ю', "yu", "iu"},    {U'я', "ya", "ia"},
};

const Translit* translit_of(char32_t c) {
  for (const auto& t : kTranslit) {
    if (t.letter == c) return &t;
  }
  return nullptr;
}

}  // namespace

std::string stem_en(std::string_view word) { return run_stemmer(stemmers().en.get(), word); }

std::string stem_ru(std::string_view word) {
  std::string stem = run_stemmer(stemmers().ru.get(), word);
  // Four bytes are two Cyrillic letters in UTF-8, so a stem of a single letter, which would join
  // unrelated words, is not used.
  if (stem.size() >= 4) return stem;
  return std::string(word);
}

namespace {

// stem_en of each English loan word, in table order; stemming is deterministic, so the table is
// computed once (by whichever thread first needs it) and then only read.
const std::vector<std::string>& loan_english_stems() {
  static const std::vector<std::string> stems = [] {
    std::vector<std::string> out;
    for (const auto& pair : kLoanWords) out.push_back(stem_en(pair.en_word));
    return out;
  }();
  return stems;
}

}  // namespace

std::vector<std::string> loan_variants(std::string_view term) {
  const auto& en_stems = loan_english_stems();
  std::vector<std::string> out{std::string(term)};
  for (size_t i = 0; i < std::size(kLoanWords); ++i) {
    const auto& pair = kLoanWords[i];
    if (term.starts_with(pair.ru_beginning)) {
      // The stem goes out rather than the English word, so that it equals what stem_en makes of an
      // English text: "релиз" adds "releas", not "release".
      out.push_back(en_stems[i]);
    } else if (term == pair.en_word || term == en_stems[i]) {
      // The loop runs on after a match because English words repeat in the table: "screen"
      // collects both "скрин" and "экран".
      out.emplace_back(pair.ru_beginning);
    }
  }
  sort_unique(out);
  return out;
}

std::string stem_by_script(std::string_view word) {
  return has_cyrillic(word) ? stem_ru(word) : stem_en(word);
}

std::vector<std::string> stems_of(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : split_words(text)) {
    std::string word = uni::to_lower(raw);
    // The length is counted in characters, so a two-letter Russian word is dropped although it
    // takes four bytes.
    if (utf8::length(word) <= 2) continue;
    std::string stem = stem_by_script(word);
    for (auto& v : loan_variants(stem)) out.push_back(std::move(v));
  }
  sort_unique(out);
  return out;
}

std::vector<std::string> translit_ru_ascii(std::string_view text) {
  if (!has_cyrillic(text)) return {};
  std::string lower = uni::to_lower(text);
  std::string strict;
  std::string loose;
  size_t pos = 0;
  while (pos < lower.size()) {
    char32_t c = utf8::next(lower, pos);
    if (const Translit* t = translit_of(c)) {
      // Characters that are neither in the table nor plain ASCII word characters vanish, spaces
      // included, so words run together: "мой чат" gives strict "moichat" and loose "moychat".
      strict += t->strict;
      loose += t->loose;
    } else if ((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_' || c == '-') {
      strict += static_cast<char>(c);
      loose += static_cast<char>(c);
    }
  }
  std::vector<std::string> out;
  if (strict.size() >= 3) out.push_back(strict);
  // No loose spelling in the table is longer than its strict one, so a loose form never comes out
  // alone. "ух" gives only "ukh", since "uh" is too short.
  if (loose.size() >= 3 && loose != strict) out.push_back(loose);
  return out;
}

}  // namespace tolva::vemora::lex
