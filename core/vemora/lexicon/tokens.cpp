// Capitalised tokens, question terms, CJK bigrams and the text hashes of the lexicon. Linear
// scanners over constant tables; no regular expressions.
#include "vemora/lexicon/tokens.h"

#include <algorithm>

#include "common/crypto.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/stems.h"

namespace tolva::vemora::lex {

namespace {

// Cuts text into pieces that can be compared, by checking words and code points against constant
// stop lists. caps_tokens feeds the decoded text to one CapsScan, which gathers a word, judges it
// in keep() and remembers whether a sentence has just begun. query_terms and query_short_ascii
// start from split, lower-cased words, and query_terms further cuts CJK runs into trigrams;
// cjk_bigrams scans code points directly. thash hashes the sorted stems of a text, so word order
// and repetition do not change its value.
constexpr std::string_view kCapsStop[] = {
    "вам", "вас", "вами", "вы", "ваш", "ваша", "ваше", "ваши", "ваших", "вашей", "вашем", "вашего", "вашему",
    "вашим", "вашими", "ты", "тебя", "тебе", "тобой", "твой", "твоя", "твоё", "твои", "твоего", "твоему",
    "твоей", "твоих", "мы", "нас", "нам", "наш", "наша", "наше", "наши", "нашего", "нашему", "нашей", "наших",
    "нашим", "нашими", "я", "мне", "меня", "мной", "мой", "моя", "моё", "мои", "моего", "моему", "моей", "моих",
    "он", "она", "оно", "они", "его", "её", "их", "ему", "ей", "им", "это", "этот", "эта", "эти", "этого",
    "этой", "этим", "тот", "та", "те", "того", "тем", "все", "всё", "что", "кто", "как", "где", "куда",
    "когда", "сколько", "какой", "какая", "какие", "для", "или", "и", "но", "а", "не", "ни", "же", "ли", "бы",
    "то", "уже", "ещё", "да", "нет", "the", "and", "for", "this", "that", "with", "from", "what", "when",
    "where", "which", "have", "will", "your", "you", "are", "not", "but",
};
static_assert(std::size(kCapsStop) == 119);

constexpr std::string_view kAbbreviations[] = {"им", "ул", "см", "др", "пр", "дж", "св", "г", "т", "п"};

// Shared by query_terms and is_query_stop_word. Entries must be lower-case, because words are
// lower-cased first and then compared byte for byte.
constexpr std::string_view kQueryStop[] = {
    "это", "как", "что", "для", "все", "или", "его", "их", "она", "они", "мы", "вы", "он", "и", "в", "на", "с",
    "по", "за", "от", "до", "из", "у", "о", "об", "но", "да", "не", "ни", "же", "бы", "то", "так", "там", "тут",
    "когда", "где", "кто", "кого", "кому", "кем", "чем", "чей", "чья", "чьё", "про", "над", "под", "при",
    "the", "a", "an", "and", "or", "of", "to", "in", "on", "for", "with", "is", "are", "was", "were", "be",
    "последний", "последняя", "последнее", "сейчас", "сегодня", "текущий", "текущая", "очень",
};
static_assert(std::size(kQueryStop) == 73);

constexpr std::string_view kShortAsciiStop[] = {"an", "or", "of", "to", "in", "on", "is", "be"};

constexpr std::string_view kCjkBigramStop[] = {
    "什么", "怎么", "哪些", "如何", "为什", "可以", "这个", "那个", "一个", "没有", "不是", "当时", "那次", "之后",
    "查出", "出来", "回事", "哪里", "放在", "是不", "以及", "或者", "如果", "因为", "所以", "需要", "一下", "一些",
};
static_assert(std::size(kCjkBigramStop) == 28);

// Each entry has three characters, the length of the pieces query_terms cuts from long CJK runs.
// Some are therefore windows across a phrase and not words, such as "果如何" out of "结果如何".
constexpr std::string_view kCjkNoise[] = {"作什么", "是什么", "怎么定", "是怎么", "有哪些",
                                          "结果如", "果如何", "为什么", "么回事", "么原因"};

template <size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// True for an empty view, so a caller that needs at least one character has to check for it.
bool all_of(std::u32string_view w, bool (*pred)(char32_t)) { return std::all_of(w.begin(), w.end(), pred); }

bool is_digit_or_lower_hex_or_dash(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || c == '-'; }
bool is_hex_or_dash(char32_t c) {
  return is_digit_or_lower_hex_or_dash(c) || (c >= 'A' && c <= 'F');
}
bool is_ascii_digit_fn(char32_t c) { return is_ascii_digit(c); }

// State of the caps_tokens walk.
struct CapsScan {
  std::u32string word;
  // True at the start of the text as well, because a single leading capital tells nothing about
  // the first word of a sentence.
  bool sentence_start = true;
  // The last finished word, lower-cased; caps_tokens reads it to decide whether a period after it
  // ends a sentence.
  std::string previous;
  bool previous_all_digits = false;
  std::vector<std::string> out;

  void finish() {
    std::u32string_view w = word;
    // Signs belong to a token inside it but not at its ends: "-API_2-" becomes "API_2".
    auto strip = [](char32_t c) { return c == '+' || c == '-' || c == '_'; };
    while (!w.empty() && strip(w.front())) w.remove_prefix(1);
    while (!w.empty() && strip(w.back())) w.remove_suffix(1);
    // Nothing is left after runs of separators or a lone dash. The sentence state stays as it was,
    // so in "End. - Next" the word "Next" still opens a sentence.
    if (w.empty()) {
      word.clear();
      return;
    }
    std::string text = encode(w);
    std::string lower = uni::to_lower(text);
    if (keep(w, lower)) out.push_back(text);
    // Cleared only after keep() has run, since keep() asks whether this very word opened the
    // sentence.
    sentence_start = false;
    previous = lower;
    previous_all_digits = all_of(w, is_ascii_digit_fn);
    word.clear();
  }

  bool keep(std::u32string_view w, const std::string& lower) const {
    size_t n = w.size();
    bool has_digit = std::any_of(w.begin(), w.end(), is_ascii_digit_fn);
    // Drops numbers, dates and lower-case hexadecimal ids, such as "2024-05-17" or "3fa9-bc".
    if (has_digit && all_of(w, is_digit_or_lower_hex_or_dash)) return false;
    // With capital hexadecimal letters, a short token that starts with a letter may still be a
    // name: "B12" passes, while "4F2A" (digit first) and "DEADBEE7" (seven characters or more) are
    // dropped.
    if (has_digit && all_of(w, is_hex_or_dash) && (is_ascii_digit(w.front()) || n >= 7)) return false;
    if (n < 3) return false;
    if (!std::any_of(w.begin(), w.end(), [](char32_t c) { return uni::is_alphabetic(c); })) return false;
    std::u32string lower_chars = decode(lower);
    // Drops labels that begin with a year-like group and a dash, such as "2024-Q3-Plan", which the
    // hexadecimal tests let through.
    if (lower_chars.size() >= 5 && all_of(std::u32string_view(lower_chars).substr(0, 4), is_ascii_digit_fn) &&
        lower_chars[4] == '-') {
      return false;
    }
    // The marker "[REDACTED_BY_OWNER]" arrives without its brackets, which are separators, and its
    // capitals would otherwise make it a token.
    if (lower == "redacted_by_owner" || in_list(kCapsStop, lower)) return false;
    size_t upper = static_cast<size_t>(std::count_if(w.begin(), w.end(), is_uppercase));
    bool first_upper = is_uppercase(w.front());
    bool has_dash = w.find(U'-') != std::u32string_view::npos;
    // Two capitals are enough anywhere, so "NASA" is kept even at a sentence start. One capital
    // with a digit also is, if it comes first or the token has a dash ("Gpt4", "x-Ray2"). A lone
    // leading capital counts only inside a sentence: "Anna" is kept in "saw Anna" and dropped in
    // "Anna came".
    if (upper >= 2) return true;
    if (has_digit && upper >= 1 && (first_upper || has_dash)) return true;
    return first_upper && !sentence_start;
  }
};

// Term rule for a word without CJK characters.
bool keeps_plain_term(const std::string& word) {
  std::u32string chars = decode(word);
  // Digits need only two characters and other words three, so "42" stays while "7" and "ok" are
  // dropped.
  bool numeric = !chars.empty() && all_of(chars, is_ascii_digit_fn) && chars.size() >= 2;
  if (!numeric && chars.size() < 3) return false;
  return !in_list(kQueryStop, word);
}

}  // namespace

std::vector<std::string> caps_tokens(std::string_view text) {
  std::u32string chars = decode(text);
  CapsScan scan;
  for (size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (is_alnum(c) || c == '+' || c == '-' || c == '_') {
      scan.word.push_back(c);
      continue;
    }
    // Must run before the tests below, which read the word just finished through `previous` and
    // `previous_all_digits`.
    scan.finish();
    if (c == '\n' || c == '\r' || c == '!' || c == '?') {
      scan.sentence_start = true;
    } else if (c == '.') {
      // A period followed by more text, as in "v2.1", starts no sentence. Nor does one after a
      // listed abbreviation or a number, so the capitalised words in "ул. Ленина" and "5. Пункт"
      // are kept as tokens.
      bool at_break = i + 1 >= chars.size() || uni::is_space(chars[i + 1]);
      if (at_break && !in_list(kAbbreviations, scan.previous) && !scan.previous_all_digits) {
        scan.sentence_start = true;
      }
    }
  }
  scan.finish();
  sort_unique(scan.out);
  return scan.out;
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : split_words(text)) {
    std::string word = uni::to_lower(raw);
    std::u32string chars = decode(word);
    if (std::none_of(chars.begin(), chars.end(), is_cjk)) {
      if (keeps_plain_term(word)) out.push_back(word);
      continue;
    }
    // A word holding CJK characters is cut into runs of one kind, each with its own rule: "gpt模型图"
    // gives "gpt" and "模型图".
    size_t i = 0;
    while (i < chars.size()) {
      bool cjk = is_cjk(chars[i]);
      size_t j = i;
      while (j < chars.size() && is_cjk(chars[j]) == cjk) ++j;
      std::u32string_view run = std::u32string_view(chars).substr(i, j - i);
      if (!cjk) {
        std::string segment = encode(run);
        if (keeps_plain_term(segment)) out.push_back(segment);
      } else if (run.size() >= 3) {
        // Overlapping windows, at most 64 from one run: "数据库表" gives "数据库" and "据库表". A run of two
        // characters goes out whole below, and a single character is dropped.
        for (size_t k = 0; k + 3 <= run.size() && k < 64; ++k) out.push_back(encode(run.substr(k, 3)));
      } else if (run.size() == 2) {
        out.push_back(encode(run));
      }
      i = j;
    }
  }
  sort_unique(out);
  return out;
}

std::vector<std::string> cjk_bigrams(std::string_view text) {
  std::vector<std::string> out;
  std::u32string chars = decode(text);
  // The limit counts kept bigrams, so stop bigrams and repeats do not use it up. Writing i + 1 on
  // the left keeps an empty text from wrapping the unsigned size.
  for (size_t i = 0; i + 1 < chars.size() && out.size() < 64; ++i) {
    if (!is_cjk(chars[i]) || !is_cjk(chars[i + 1])) continue;
    std::string bigram = encode(std::u32string_view(chars).substr(i, 2));
    if (in_list(kCjkBigramStop, bigram)) continue;
    if (std::find(out.begin(), out.end(), bigram) != out.end()) continue;
    out.push_back(std::move(bigram));
  }
  return out;
}

std::vector<std::string> query_short_ascii(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : split_words(text)) {
    std::string word = uni::to_lower(raw);
    if (word.size() != 2) continue;
    // The size above is in bytes, so a single Cyrillic letter also has size two; this test leaves
    // only pairs of ASCII characters.
    if (static_cast<unsigned char>(word[0]) >= 0x80 || static_cast<unsigned char>(word[1]) >= 0x80) continue;
    if (in_list(kShortAsciiStop, word)) continue;
    if (std::find(out.begin(), out.end(), word) != out.end()) continue;
    out.push_back(std::move(word));
  }
  return out;
}

bool is_cjk_question_noise(std::string_view term) { return in_list(kCjkNoise, term); }

bool is_kernel_path(std::string_view path) {
  std::string lower = uni::to_lower(path);
  size_t slash = lower.rfind('/');
  // A view into `lower`, which must outlive it. Folders do not count: "kernel/util.h" gives false
  // and "src/kernel_main.c" gives true.
  std::string_view last = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
  return last.find("kernel") != std::string_view::npos || last.find("core") != std::string_view::npos;
}

// The tolva:: qualifier is needed: without it the name would find this same function, and the call
// would recurse without end.
std::string sha256_hex(std::string_view text) { return tolva::sha256_hex(text); }

std::string thash(std::string_view text) {
  std::string joined;
  // A text with no word of three characters or more has no stems, so all such texts share the hash
  // of the empty string. A change to the stemming or the loan-word table changes the hashes of the
  // texts it touches.
  for (const auto& stem : stems_of(text)) {
    if (!joined.empty()) joined += ' ';
    joined += stem;
  }
  return sha256_hex(joined).substr(0, 20);
}

bool is_query_stop_word(std::string_view word) { return in_list(kQueryStop, word); }

}  // namespace tolva::vemora::lex
