// The lexicon's pure functions against tables of their edge cases: stems, loan variants,
// transliteration, capitalised tokens, question terms, CJK bigrams and the text hashes.
#include <gtest/gtest.h>

#include <thread>

#include "common/unicode.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::lex {
namespace {

using Strings = std::vector<std::string>;

TEST(Trimming, BothEndsByCharacterClass) {
  struct Case {
    std::string text;
    std::string non_alnum;  // trim_non_alnum
    std::string quotes;     // trim_chars with «», " and a space
  };
  const Case cases[] = {
      {"«ёлка»", "ёлка", "ёлка"},
      {" \"да\" ", "да", "да"},
      {"...", "", "..."},
      {"", "", ""},
      {"«»", "", ""},
      {"a", "a", "a"},
      {"(Ж)", "Ж", "(Ж)"},
      // A stray continuation byte reads as U+FFFD at the front; at the back it is taken for the
      // tail of the character before it.
      {"\x80x\x80", "x\x80", "\x80x\x80"},
      {"\x80\x80", "", "\x80\x80"},
      {"\xd0", "", "\xd0"},              // a cut two-byte character
      {"x\xe2\x80", "x", "x\xe2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recall::trim_non_alnum(c.text), c.non_alnum) << c.text;
    EXPECT_EQ(recall::trim_chars(c.text, U"«»\" "), c.quotes) << c.text;
  }
}

TEST(Stems, SnowballWithTheFourByteRule) {
  struct Case {
    const char* word;
    const char* en;  // nullptr: not checked
    const char* ru;
  };
  const Case cases[] = {
      {"running", "run", nullptr},
      {"releases", "releas", nullptr},
      {"релизы", nullptr, "релиз"},
      {"книгами", nullptr, "книг"},
      {"ели", nullptr, "ел"},  // a two-letter stem is 4 bytes and is kept
      {"ось", nullptr, "ось"},  // a one-letter stem (2 bytes) gives the word back
      {"ая", nullptr, "ая"},
  };
  for (const auto& c : cases) {
    if (c.en) {
      EXPECT_EQ(stem_en(c.word), c.en) << c.word;
    }
    if (c.ru) {
      EXPECT_EQ(stem_ru(c.word), c.ru) << c.word;
    }
  }
}

TEST(Stems, StemsOfFoldsWordsAndAddsLoanVariants) {
  EXPECT_TRUE(stems_of("я и ты на ок").empty());
  Strings releases = stems_of("Релизы!");
  EXPECT_NE(std::find(releases.begin(), releases.end(), "релиз"), releases.end());
  EXPECT_NE(std::find(releases.begin(), releases.end(), stem_en("release")), releases.end());
  // Order, case, punctuation, repeats and endings do not change the set.
  EXPECT_EQ(stems_of("Books, BOOK book; the reading"), stems_of("read the book"));
  Strings sorted = stems_of("zebra apple mango");
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

TEST(Stems, LoanVariants) {
  struct Case {
    const char* term;
    Strings expected;
  };
  const Case cases[] = {
      {"deploy", {"deploy", "депло"}},
      {"screen", {"screen", "скрин", "экран"}},
      {"payment", {"payment", "платеж", "платёж"}},
      {"релиз", {"releas", "релиз"}},
      {"тестирован", {"test", "тестирован"}},  // any word beginning with a Russian side maps
      {"testing", {"testing"}},                 // the English side maps only the exact word or stem
      {"zebra", {"zebra"}},
  };
  for (const auto& c : cases) EXPECT_EQ(loan_variants(c.term), c.expected) << c.term;
}

TEST(Stems, TransliterationToLatin) {
  struct Case {
    const char* text;
    Strings expected;
  };
  const Case cases[] = {
      {"Щука", {"shchuka", "schuka"}},
      {"мама", {"mama"}},
      {"юг", {"yug", "iug"}},
      {"Ёж", {"yozh", "ezh"}},
      {"я", {}},
      {"ли", {}},
      {"hello", {}},
      {"iPhone 15 Про", {"iphone15pro"}},
      {"Хэй-йо", {"khei-io", "hey-yo"}},
      {"ъь", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(translit_ru_ascii(c.text), c.expected) << c.text;
}

TEST(Stems, EachThreadUsesItsOwnStemmers) {
  std::vector<std::jthread> threads;
  std::atomic<int> agree{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&agree] {
      bool ok = true;
      for (int i = 0; i < 300; ++i) ok &= stem_ru("релизы") == "релиз" && stem_en("running") == "run";
      if (ok) ++agree;
    });
  }
  threads.clear();
  EXPECT_EQ(agree.load(), 6);
}

TEST(Tokens, CapsTokens) {
  struct Case {
    const char* text;
    Strings expected;
  };
  const Case cases[] = {
      {"Hello world", {}},
      {"I met Ivan", {"Ivan"}},
      {"1. Ivan", {"Ivan"}},
      {"Он ушёл. Иван пришёл", {}},
      {"Он ушёл.Иван пришёл", {"Иван"}},  // no blank after the full stop
      {"ул. Ленина", {"Ленина"}},
      {"--NASA--", {"NASA"}},
      {"see 2024-Q3 and 2024-05-17", {}},
      {"ids a1b2c3d DEADBEEF1 ABCD1234 1A2B", {}},
      {"GPT4 runs on Windows11", {"GPT4", "Windows11"}},
      {"ask ABC123 now", {"ABC123"}},
      {"[REDACTED_BY_OWNER]", {}},
      {"Мы видели Вас и Петра", {"Петра"}},  // stop words are never names
      {"Где Москва? Москва там", {"Москва"}},
      {"meet Bob and Alice, Bob again", {"Alice", "Bob"}},
      {"a covid-19 case and a COVID-19 one, x-Ray", {"COVID-19"}},
  };
  for (const auto& c : cases) EXPECT_EQ(caps_tokens(c.text), c.expected) << c.text;
}

TEST(Tokens, QueryTermsBigramsAndShortWords) {
  EXPECT_EQ(query_terms("Что такое RAG и 42?"), (Strings{"42", "rag", "такое"}));
  EXPECT_EQ(query_terms("номер 7"), (Strings{"номер"}));
  EXPECT_EQ(query_terms("api接口设计"), (Strings{"api", "口设计", "接口设"}));
  EXPECT_EQ(query_terms("ai模型"), (Strings{"模型"}));
  EXPECT_EQ(query_terms("好 the"), (Strings{}));
  EXPECT_EQ(query_terms("中文中文中文"), (Strings{"中文中", "文中文"}));

  EXPECT_TRUE(cjk_bigrams("中 文 字").empty());
  EXPECT_EQ(cjk_bigrams("模型模型, 什么模型"), (Strings{"模型", "型模", "么模"}));
  std::string long_run;
  for (char32_t c = 0x4E00; c < 0x4E00 + 100; ++c) utf8::append(long_run, c);
  EXPECT_EQ(cjk_bigrams(long_run).size(), 64u);

  EXPECT_EQ(query_short_ascii("AI и 5G, ai or Ок"), (Strings{"ai", "5g"}));
  EXPECT_TRUE(is_cjk_question_noise("为什么"));
  EXPECT_FALSE(is_cjk_question_noise("为什"));
}

TEST(Tokens, KernelPathsAndHashes) {
  struct Case {
    const char* path;
    bool kernel;
  };
  const Case cases[] = {
      {"notes/Kernel.md", true}, {"a/0-core", true}, {"notes/score.md", true},
      {"core/notes.md", false},  {"CORE", true},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_kernel_path(c.path), c.kernel) << c.path;

  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(thash(""), "e3b0c44298fc1c149afb");
  EXPECT_EQ(thash("ok, да"), "e3b0c44298fc1c149afb");  // only short words: no stems
  EXPECT_EQ(thash("The books read!"), thash("read book, the BOOK"));
  EXPECT_NE(thash("read book"), thash("write book"));
  EXPECT_EQ(thash("x").size(), 20u);
}

}  // namespace
}  // namespace tolva::vemora::lex
