// The echo and offline models, simulated streaming, and the observed-model slot.
#include <gtest/gtest.h>

#include <thread>

#include "common/unicode.h"
#include "providers/echo_model.h"
#include "providers/memory_only_model.h"
#include "providers/observed_model.h"

namespace tolva::providers {
namespace {

// Copies each piece into its own string, since the callback receives only a view.
std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> pieces;
  stream_chunks(text, [&](std::string_view p) { pieces.emplace_back(p); });
  return pieces;
}

// Pieces are counted in characters, not bytes: 13 letters split as 6, 6 and 1, and six Cyrillic
// letters make one piece although they take 12 bytes. The four-byte emoji counts as one character,
// so it stays whole within the first six. Empty text never calls the callback.
TEST(StreamChunks, SixCharacterPiecesNeverSplitACharacter) {
  EXPECT_EQ(pieces_of("abcdefghijklm"), (std::vector<std::string>{"abcdef", "ghijkl", "m"}));
  EXPECT_TRUE(pieces_of("").empty());
  EXPECT_EQ(pieces_of("абвгде").size(), 1u);
  EXPECT_EQ(pieces_of("при🙂вет!"), (std::vector<std::string>{"при🙂ве", "т!"}));
}

// Returns the final answer and the concatenated pieces, so a caller can check that both agree. A
// failed answer is recorded and replaced by an empty string, which avoids reading a value that is
// not there.
template <class Model>
std::pair<std::string, std::string> stream_and_join(const Model& model, std::string_view user) {
  std::string joined;
  auto answer = model.complete_stream("system", user, [&](std::string_view p) {
    EXPECT_LE(utf8::length(p), 6u);
    joined += p;
  });
  EXPECT_TRUE(answer);
  return {answer.value_or(""), joined};
}

TEST(EchoModel, EchoesTheFirst80CharactersAndStreamsTheSame) {
  EchoModel echo;
  EXPECT_EQ(*echo.complete("ignored", "abc"), "[эхо-модель, не настоящая] услышала: abc");
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "ж";
  auto answer = echo.complete("", long_text);
  ASSERT_TRUE(answer);
  // The ": " directly before the 80 letters pins the cut exactly: 81 echoed letters would put a
  // letter where the blank is expected.
  EXPECT_TRUE(answer->ends_with(": " + std::string(utf8::prefix(long_text, 80))));
  auto [streamed, joined] = stream_and_join(echo, long_text);
  EXPECT_EQ(streamed, *answer);
  EXPECT_EQ(joined, *answer);
  EXPECT_TRUE(echo.is_echo());
  EXPECT_FALSE(echo.is_memory_only());
  EXPECT_FALSE(echo.observed_model());
}

TEST(EchoModel, ReleasesSinkAndHandlerItIsGiven) {
  EchoModel echo;
  // The handlers fail the test if called, which also covers the streaming call at the end. FAIL()
  // returns from a void lambda, but the permission handler returns bool and therefore needs
  // ADD_FAILURE() with an explicit return.
  auto sink = std::make_shared<const std::function<void(const ProviderActivity&)>>(
      [](const ProviderActivity&) { FAIL() << "echo produces no activity"; });
  auto handler = std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
      [](const PermissionPrompt&) { ADD_FAILURE() << "echo asks nothing"; return false; });
  echo.set_activity_sink(sink);
  echo.set_permission_handler(handler);
  // A count of 1 means only the local pointer is left, so the model kept no copy of what it was
  // given.
  EXPECT_EQ(sink.use_count(), 1);
  EXPECT_EQ(handler.use_count(), 1);
  EXPECT_FALSE(echo.supports_permission_prompts());
  (void)echo.complete_stream("", "x", [](std::string_view) {});
}

// Ends with a blank line because the found items follow it directly; kNothing stands alone and has
// no such ending.
constexpr std::string_view kFound =
    "Режим работы строго по локальной памяти (внешние нейросети отключены или недоступны). Вот что "
    "сохранено по вашему вопросу:\n\n";
constexpr std::string_view kSummaries =
    "Режим работы строго по локальной памяти (внешние нейросети отключены или недоступны). Прямых "
    "записей по формулировке нет, но в сводках прошлых сессий отмечено:\n\n";
constexpr std::string_view kNothing =
    "Режим работы строго по локальной памяти (внешние нейросети отключены или недоступны). По этому "
    "запросу сохранённых записей в памяти пока нет.";

// Memory items win over summaries even when the summaries come first in the prompt. At most six
// memory items or three summaries are quoted, and with neither the answer is kNothing.
TEST(MemoryOnlyModel, AnswersFromTheSectionsOfThePrompt) {
  // The prompts fix the parsing rules: an item needs a dash, a blank and some text, and only its
  // first line is kept. A "---" line or the question ends a section, CRLF endings are accepted,
  // and blanks around headers and items are trimmed.
  struct Case {
    const char* name;
    std::string prompt;
    std::string answer;
  } cases[] = {
      {"first six of eight memory lines",
       "память:\n- m1\n- m2\n- m3\n- m4\n- m5\n- m6\n- m7\n- m8\n\nвопрос: что было?",
       std::string(kFound) + "- m1\n- m2\n- m3\n- m4\n- m5\n- m6"},
      {"first three of four summaries",
       "сводки прошлых сжатий:\n- s1\n- s2\n- s3\n- s4\n---\nвопрос: ?",
       std::string(kSummaries) + "- s1\n- s2\n- s3"},
      {"history and question only", "история разговора:\n- user: привет\nвопрос: как дела?",
       std::string(kNothing)},
      {"bare dash and dash without blank are no items", "память:\n- \n-слитно\n- настоящий\n",
       std::string(kFound) + "- настоящий"},
      {"multi-line hit keeps its first line, question ends the section",
       "память:\r\n- первая строка\r\nпродолжение хита\r\n- вторая\r\nвопрос: x\r\n- после вопроса",
       std::string(kFound) + "- первая строка\n- вторая"},
      {"rule line ends the section early", "память:\n- до\n---\n- после", std::string(kFound) + "- до"},
      {"header with trailing spaces still opens", "  память:   \n-   отступ  ", std::string(kFound) + "- отступ"},
      {"memory wins over summaries", "сводки прошлых сжатий:\n- s\nпамять:\n- m",
       std::string(kFound) + "- m"},
  };
  MemoryOnlyModel model;
  for (const auto& c : cases) {
    EXPECT_EQ(*model.complete("", c.prompt), c.answer) << c.name;
    auto [streamed, joined] = stream_and_join(model, c.prompt);
    EXPECT_EQ(joined, c.answer) << c.name;
  }
  EXPECT_TRUE(model.is_memory_only());
  // The offline model also reports is_echo(), so is_echo() alone cannot tell the two apart;
  // is_memory_only() can.
  EXPECT_TRUE(model.is_echo());
  EXPECT_EQ(model.observed_model(), "memory-only");
}

TEST(ObservedModel, FirstNonBlankModelWins) {
  ObservedModelSlot slot;
  // Blank and absent names leave the slot empty, so they do not block the first real name, which
  // is then stored trimmed.
  record_observed_model(slot, "  ");
  record_observed_model(slot, std::nullopt);
  EXPECT_FALSE(slot.get());
  record_observed_model(slot, " opus ");
  record_observed_model(slot, "sonnet");
  EXPECT_EQ(slot.get(), "opus");

  ObservedModelSlot empty, target;
  record_observed_model(target, "sonnet");
  // Syncing copies from the first slot to the second, and only into an empty target: an empty
  // source erases nothing, and "opus" does not replace "sonnet".
  sync_observed_model(empty, target);
  EXPECT_EQ(target.get(), "sonnet");
  sync_observed_model(slot, target);
  EXPECT_EQ(target.get(), "sonnet");
  ObservedModelSlot fresh;
  sync_observed_model(slot, fresh);
  EXPECT_EQ(fresh.get(), "opus");
}

// The threads sync the same two slots in opposite directions, which would hang if each held one
// slot's lock while waiting for the other. A deadlock would show as a join that never returns, not
// as a failed check.
TEST(ObservedModel, CrossSyncingSlotsDoNotDeadlock) {
  ObservedModelSlot a, b;
  record_observed_model(a, "a-model");
  std::thread t1([&] { for (int i = 0; i < 2000; ++i) sync_observed_model(a, b); });
  std::thread t2([&] { for (int i = 0; i < 2000; ++i) sync_observed_model(b, a); });
  t1.join();
  t2.join();
  // Only "a-model" was ever recorded, and a never loses it, so b must hold it whichever thread ran
  // first.
  EXPECT_EQ(b.get(), "a-model");
}

}  // namespace
}  // namespace tolva::providers
