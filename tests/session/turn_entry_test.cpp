// The journal's "turn" text: what a turn writes reads back as its question and answer, in the
// current form and in the older one with the "---" line, and texts of neither form give nothing.
#include "session/turn_entry.h"

#include <gtest/gtest.h>

namespace tolva::session {
namespace {

TEST(TurnEntry, WhatTheWriterWritesReadsBackExactly) {
  const struct {
    const char* question;
    const char* answer;
  } cases[] = {
      {"Привет", "Здравствуйте"},
      {"  Первая строка\nВторая строка\n\n", "  ответ с краями  "},
      // The echo model's answer quotes the prompt's history, full of "\nответ: " lines.
      {"ещё", "услышала: история разговора:\nвопрос: раз\nответ: два\n\n---\nвопрос: ещё"},
      {"строка\n---\nс чертой", "---"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string text = turn_entry_text("ядро[завет суть нрав 6], память[хитов:0], вопрос", c.question, c.answer);
    EXPECT_EQ(read_turn_entry(text), (TurnEntry{c.question, c.answer})) << text;
  }
}

TEST(TurnEntry, ReadsTheOlderFormAndRefusesOtherTexts) {
  const struct {
    const char* text;
    std::optional<TurnEntry> want;
  } cases[] = {
      {"вопрос: Привет\n---\nответ: Здравствуйте\n", TurnEntry{"Привет", "Здравствуйте\n"}},
      {"Привет\n---\nЗдравствуйте", TurnEntry{"Привет", "Здравствуйте"}},
      {"  \n---\nответ: только ответ", TurnEntry{"  ", "только ответ"}},
      {"вопрос и ответ без разделителя", std::nullopt},
      {"вопрос: x\nответ: y", std::nullopt},
      // A parts line makes it the current form: the question line must follow it.
      {"части промпта: вопрос", std::nullopt},
      {"части промпта: вопрос\nПривет\n---\nответ: y", std::nullopt},
      {"части промпта: вопрос\nвопрос: без ответа", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_turn_entry(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tolva::session
