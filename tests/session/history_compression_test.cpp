// History compression: the echo digest and the model's summary, the journal entries they leave,
// summaries that fail, the core reloaded afterwards, and the turn that compresses a long history.
#include "session/history_compression.h"

#include "providers/echo_model.h"
#include "providers/memory_only_model.h"
#include "turn_fixture.h"

namespace tolva::session::testing {
namespace {

History pairs(size_t n, size_t chars = 10) {
  History h;
  for (size_t i = 0; i < n; ++i) {
    std::string tag = std::to_string(i + 1);
    h.emplace_back("вопрос " + tag + std::string(chars, 'q'), "ответ " + tag + std::string(chars, 'a'));
  }
  return h;
}

using CompressionTest = TurnTest;

TEST_F(CompressionTest, EchoModelsFoldTheOldestQuestionsIntoADigest) {
  providers::EchoModel echo;
  providers::MemoryOnlyModel offline;
  for (const providers::ModelProvider* model : {static_cast<const providers::ModelProvider*>(&echo),
                                                static_cast<const providers::ModelProvider*>(&offline)}) {
    session().summaries.clear();
    session().history = pairs(5, 100);
    History newest(session().history.end() - 2, session().history.end());
    auto folded = compress_history(session(), *model, 2);
    ASSERT_TRUE(folded) << folded.error();
    EXPECT_EQ(*folded, 3u);
    const std::string digest = "техническая выжимка (эхо-режим, без вызова модели):\n"
                               "- вопрос 1" + std::string(72, 'q') + "\n"
                               "- вопрос 2" + std::string(72, 'q') + "\n"
                               "- вопрос 3" + std::string(72, 'q');
    EXPECT_EQ(session().summaries, std::vector<std::string>{digest});
    EXPECT_EQ(session().history, newest);
    auto entries = turn_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, "summary");
    EXPECT_EQ(entries.back().text, "сводка перед сжатием контекста (5 ходов):\n" + digest);
  }
}

// The window's questions carry the shell's contract before the user's words; the digest lists the
// words (before: every line was the same first 80 characters of the contract).
TEST_F(CompressionTest, TheDigestListsTheUsersOwnWordsNotTheShellsContract) {
  const std::string contract = "[Оболочка Tolva · экран поддерживает Markdown-таблицы и списки · голос: выкл (РЕЖИМ ТИШИНЫ)]\n";
  const std::string long_words(100, 'w');
  session().history = {{contract + "Кота зовут Барсик.", "Запомнила."},
                       {contract + "[Режим: ПЛАН — предложи пошаговый план]\n" + long_words, "План."},
                       {"  просто вопрос", "ответ"},
                       {"новый", "ответ"},
                       {"ещё", "ответ"}};
  providers::EchoModel echo;
  ASSERT_TRUE(compress_history(session(), echo, 2));
  EXPECT_EQ(session().summaries.back(),
            "техническая выжимка (эхо-режим, без вызова модели):\n"
            "- Кота зовут Барсик.\n"
            "- " + std::string(80, 'w') + "\n"
            "-   просто вопрос");
}

// A fallback chain whose cloud engines all fail: its offline model answers the summary request,
// and it is then the memory-only model that answered (as the resilient provider reports it).
class ChainFallingBackOffline final : public providers::ModelProvider {
 public:
  Result<std::string> complete(std::string_view system, std::string_view user) const override {
    answered_offline_ = true;
    return offline_.complete(system, user);
  }
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback&) const override {
    return complete(system, user);
  }
  bool is_echo() const override { return false; }
  bool is_memory_only() const override { return answered_offline_; }

 private:
  providers::MemoryOnlyModel offline_;
  mutable bool answered_offline_ = false;
};

TEST_F(CompressionTest, AChainThatFellBackToTheOfflineModelFoldsADigestNotItsCannedAnswer) {
  session().history = pairs(3);
  ChainFallingBackOffline chain;
  auto folded = compress_history(session(), chain, 2);
  ASSERT_TRUE(folded) << folded.error();
  EXPECT_EQ(*folded, 1u);
  const std::string digest = "техническая выжимка (эхо-режим, без вызова модели):\n- вопрос 1qqqqqqqqqq";
  EXPECT_EQ(session().summaries, std::vector<std::string>{digest});
  EXPECT_EQ(turn_entries().back().text, "сводка перед сжатием контекста (3 ходов):\n" + digest);
}

TEST_F(CompressionTest, AModelWritesTheSummaryFromTheFoldedTranscript) {
  session().history = pairs(3);
  session().summaries = {"прежняя"};
  ScriptedModel model({std::string("  решено: купить корм  ")});
  auto folded = compress_history(session(), model, 2);
  ASSERT_TRUE(folded) << folded.error();
  EXPECT_EQ(*folded, 1u);
  ASSERT_EQ(model.calls.size(), 1u);
  EXPECT_FALSE(model.calls[0].streamed);
  EXPECT_EQ(model.calls[0].system,
            "Сожми разговор в выжимку для журнала: что решено, что обещано, что не закрыто. Не стенограмма — суть, "
            "коротко.");
  EXPECT_EQ(model.calls[0].user, "вопрос: вопрос 1qqqqqqqqqq\nответ: ответ 1aaaaaaaaaa");
  EXPECT_EQ(session().summaries, (std::vector<std::string>{"прежняя", "  решено: купить корм  "}));
  EXPECT_EQ(session().history.size(), 2u);
  EXPECT_EQ(turn_entries().back().text, "сводка перед сжатием контекста (3 ходов):\n  решено: купить корм  ");

  // Two folded pairs are joined by the separator line.
  session().history = pairs(4);
  ASSERT_TRUE(compress_history(session(), model, 2));
  EXPECT_EQ(model.calls[1].user,
            "вопрос: вопрос 1qqqqqqqqqq\nответ: ответ 1aaaaaaaaaa\n---\nвопрос: вопрос 2qqqqqqqqqq\nответ: ответ 2aaaaaaaaaa");
}

TEST_F(CompressionTest, ALongConversationKeepsOnlyTheSummariesAReopenedSessionWouldRestore) {
  // A summary per compression: kept without a bound, hundreds of turns would carry them all in
  // every prompt. The session keeps what it restores from the journal when it is opened again.
  std::deque<Result<std::string>> answers;
  for (char fill : std::string("abcdefgh")) answers.emplace_back(std::string(400, fill));
  ScriptedModel model(answers);
  for (size_t i = 0; i < 8; ++i) {
    session().history = pairs(3);
    ASSERT_TRUE(compress_history(session(), model, 2));
  }
  const std::vector<std::string> newest = {std::string(400, 'f'), std::string(400, 'g'), std::string(400, 'h')};
  EXPECT_EQ(session().summaries, newest);
  reopen();
  EXPECT_EQ(session().summaries, newest);
}

TEST_F(CompressionTest, ASummaryLongerThanTheWholeBudgetStillStandsForTheTurnsItFolded) {
  // The folded turns are gone from the history: dropping their summary for its length would
  // leave the next prompt with neither. It is then the only summary the session carries.
  const std::string long_summary(1600, 'i');
  ScriptedModel model({std::string(400, 'h'), long_summary, std::string(400, 'j')});
  for (size_t i = 0; i < 2; ++i) {
    session().history = pairs(3);
    ASSERT_TRUE(compress_history(session(), model, 2));
  }
  EXPECT_EQ(session().summaries, std::vector<std::string>{long_summary});
  EXPECT_EQ(session().history.size(), 2u);
  ScriptedModel answering;
  auto next = turn(session(), answering, "дальше");
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(answering.calls[0].user.find("сводки прошлых сжатий:\n- " + long_summary + "\n"), std::string::npos);

  // The next summary takes the budget back: the long one no longer fits beside it.
  session().history = pairs(3);
  ASSERT_TRUE(compress_history(session(), model, 2));
  EXPECT_EQ(session().summaries, std::vector<std::string>{std::string(400, 'j')});
  // A reopened session restores from the journal within the budget alone, as before.
  reopen();
  EXPECT_EQ(session().summaries, (std::vector<std::string>{std::string(400, 'h'), std::string(400, 'j')}));
}

TEST_F(CompressionTest, AFailedOrBlankSummaryIsJournalledAndChangesNothing) {
  struct Case {
    Result<std::string> answer;
    std::string reason;
  } cases[] = {{fail("лимит запросов"), "лимит запросов"}, {std::string(" \n "), "пустая сводка"}};
  for (auto& c : cases) {
    session().history = pairs(4);
    ScriptedModel model({c.answer});
    auto folded = compress_history(session(), model, 2);
    ASSERT_TRUE(folded) << folded.error();
    EXPECT_EQ(*folded, 0u);
    EXPECT_EQ(session().history, pairs(4));
    EXPECT_TRUE(session().summaries.empty());
    auto entries = turn_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, "error");
    EXPECT_EQ(entries.back().text, "сводка не состоялась: " + c.reason + " — ход идёт без сжатия, повтор позже");
  }
}

TEST_F(CompressionTest, AShortHistoryIsLeftAlone) {
  session().history = pairs(2);
  ScriptedModel model;
  auto folded = compress_history(session(), model, 2);
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded, 0u);
  EXPECT_TRUE(model.calls.empty());
  EXPECT_TRUE(turn_entries().empty());
}

TEST_F(CompressionTest, TheCoreIsReloadedAfterCompressing) {
  ws_.write("personas/ada/identity.yaml", ws_.read("personas/ada/identity.yaml") + "# новая строка\n");
  session().history = pairs(3);
  providers::EchoModel echo;
  ASSERT_TRUE(compress_history(session(), echo, 2));
  EXPECT_NE(session().system_prompt.find("# новая строка"), std::string::npos);

  fs::remove(persona() / "job.yaml");
  session().history = pairs(3);
  auto broken = compress_history(session(), echo, 2);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("job.yaml"), std::string::npos) << broken.error();
  EXPECT_EQ(session().history.size(), 2u);  // compressed before the reload failed
}

TEST_F(CompressionTest, ATurnCompressesOnlyALongHistoryOfMoreThanTwoPairs) {
  providers::EchoModel echo;
  // Two pairs of 1200 characters each stay: not more than two pairs.
  session().history = {{std::string(600, 'q'), std::string(600, 'a')}, {std::string(600, 'q'), std::string(600, 'a')}};
  ASSERT_TRUE(turn(session(), echo, "дальше"));
  EXPECT_TRUE(session().summaries.empty());
  EXPECT_EQ(session().history.size(), 3u);

  // Three pairs of 600 characters (1800 in all) fold to the newest two before the prompt is built.
  session().history = {{std::string(300, 'x'), std::string(300, 'a')},
                       {std::string(300, 'y'), std::string(300, 'a')},
                       {std::string(300, 'z'), std::string(300, 'a')}};
  ScriptedModel model({std::string("сводка модели"), std::string("ответ")});
  auto done = turn(session(), model, "и ещё");
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(model.calls.size(), 2u);
  EXPECT_EQ(session().summaries, std::vector<std::string>{"сводка модели"});
  const std::string& user = model.calls[1].user;
  EXPECT_TRUE(user.starts_with("сводки прошлых сжатий:\n- сводка модели\n\n---\nистория разговора:\nвопрос: " +
                               std::string(300, 'y')))
      << user;
  EXPECT_EQ(user.find(std::string(300, 'x')), std::string::npos);
  auto entries = turn_entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].kind, "summary");
  EXPECT_TRUE(entries.back().text.starts_with(
      "части промпта: ядро[завет суть нрав 6], память[хитов:0], сводки[1], история[2 ходов], вопрос\n"));
  EXPECT_EQ(session().history.size(), 3u);
}

}  // namespace
}  // namespace tolva::session::testing
