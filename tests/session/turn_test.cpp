// Whole turns on a summoned persona: refusals, the prompt as the provider receives it, the
// streamed answer, the journal entries, the memory commit with its taint and tab filing, and the
// branches where the provider or the memory fails.
#include "session/turn.h"

#include "harness/taint_ledger.h"
#include "providers/echo_model.h"
#include "providers/memory_only_model.h"
#include "session/topic_switch.h"
#include "session/turn_entry.h"
#include "topics/topics.h"
#include "turn_fixture.h"

namespace tolva::session::testing {
namespace {

// The time expected in the recall query, in the stored records and inside their source refs. The
// tests compare it exactly, so the clock of the session has to stand still at this moment.
constexpr std::string_view kAt = "2025-03-09T08:00:00Z";

vemora::Hit hit(int64_t id, std::string source_kind, std::string source_ref, std::string text) {
  vemora::Hit h;
  h.id = id;
  h.source_kind = std::move(source_kind);
  h.source_ref = std::move(source_ref);
  h.text = std::move(text);
  return h;
}

// Counts pieces, not bytes: 250 times "ж" is 250 characters but 500 bytes in UTF-8, which is what
// lets a test tell a cut by characters from a cut by bytes.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::vector<std::string> kinds_of(const std::vector<journal::JournalEntry>& entries) {
  std::vector<std::string> kinds;
  for (const auto& e : entries) kinds.push_back(e.kind);
  return kinds;
}

TEST_F(TurnTest, RefusedTurnsWriteNothing) {
  ScriptedModel model;
  auto blank = turn(session(), model, " \t\n ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "пустой вопрос — ход не состоялся, в память и журнал не пишется");

  // Written after the blank turn, so that each refusal has one cause: the first turn is refused
  // for its text, the second for this file, which makes the workspace count as a repository.
  ws_.write(".git/HEAD", "ref: refs/heads/main\n");
  auto in_repo = turn(session(), model, "вопрос");
  ASSERT_FALSE(in_repo);
  EXPECT_EQ(in_repo.error(),
            "каталог личности внутри репозитория — образец только читается и проверяется; ходы — на копии вне "
            "репозитория");

  // Both checks have to come before recall and before the provider is called; a check made later
  // would leave a query or a call recorded here.
  EXPECT_TRUE(model.calls.empty());
  EXPECT_TRUE(memory_.queries.empty());
  EXPECT_TRUE(turn_entries().empty());
  EXPECT_TRUE(session().history.empty());
  EXPECT_EQ(session().turn_count, 0u);
  EXPECT_EQ(nodes().size(), 1u);  // the summoning's witness only
}

TEST_F(TurnTest, EchoTurnIsJournalledAndItsTwoRecordsAreStoredOnTheTab) {
  providers::EchoModel echo;
  std::string streamed;
  const std::string question = "  Купи молоко  ";
  auto done = turn_generate_stream(session(), echo, question, [&](std::string_view piece) { streamed += piece; });
  ASSERT_TRUE(done) << done.error();
  // The echo model repeats the user text it was given. With no hits, summaries or history that
  // text is the labelled question alone, so the reply also proves what the prompt was, outer
  // spaces included.
  const std::string reply = "[эхо-модель, не настоящая] услышала: вопрос: " + question;
  EXPECT_EQ(done->turn.reply, reply);
  EXPECT_EQ(streamed, reply);
  EXPECT_EQ(done->turn.hits, 0u);

  auto entries = turn_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "turn");
  // The header counts the history that the prompt carried, not the history after the turn: 0 here,
  // although the pair has been added by the time the entry is read. The second turn below reports
  // 1.
  EXPECT_EQ(entries[0].text, "части промпта: ядро[завет суть нрав 6], память[хитов:0], сводки[0], история[0 ходов], "
                             "вопрос\nвопрос: " + question + "\nответ: " + reply);
  EXPECT_EQ(session().history, (History{{question, reply}}));
  EXPECT_EQ(session().turn_count, 1u);

  // Generating a turn journals it and extends the history but stores no nodes. The two records
  // wait here until the commit, together with the tab and session they belong to.
  const PendingIngest& pending = done->pending;
  EXPECT_EQ(pending.question, question);
  EXPECT_EQ(pending.session_ref, "tolva-main");
  EXPECT_EQ(pending.topic_no, 1);
  ASSERT_EQ(pending.turns.size(), 2u);
  // Session id, time and turn number. Under a clock that stands still the number is what keeps the
  // refs of two turns apart, "-1" here and "-2" for the next turn.
  const std::string tail = session().session_id + "-" + std::string(kAt) + "-1";
  struct Want {
    std::string ref, kind, text, role;
  } want[] = {{"session-q-" + tail, "question", question, "user"}, {"session-a-" + tail, "say", reply, "ivra"}};
  for (size_t i = 0; i < 2; ++i) {
    const vemora::RawTurn& r = pending.turns[i];
    EXPECT_EQ(r.source_ref, want[i].ref);
    EXPECT_EQ(r.channel, "core");
    EXPECT_EQ(r.kind, want[i].kind);
    EXPECT_EQ(r.text, want[i].text);
    EXPECT_EQ(r.author_role, want[i].role);
    EXPECT_EQ(r.session_ref, "tolva-main");
    EXPECT_EQ(r.at, kAt);
    EXPECT_FALSE(r.author_id || r.peer || r.parent_ref);
  }

  EXPECT_EQ(commit_ok(done->pending), 2u);
  auto stored = nodes();
  ASSERT_EQ(stored.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    // Node 0 is the summoning's witness, so the records of the turn start one place later, the
    // question before the answer.
    EXPECT_EQ(stored[i + 1].source_kind, "session");
    EXPECT_EQ(stored[i + 1].source_ref, want[i].ref);
    EXPECT_EQ(stored[i + 1].text, want[i].text);
  }
  const std::vector<int64_t> ids{stored[1].id, stored[2].id};
  EXPECT_EQ(session().recent_node_ids, ids);
  EXPECT_EQ(filing(), (std::vector<std::pair<int64_t, int64_t>>{{ids[0], 1}, {ids[1], 1}}));
  EXPECT_EQ(turn_entries().size(), 1u);  // a full commit journals nothing

  // The next turn counts on and passes the stored ids to recall.
  auto second = turn(session(), echo, "ещё");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->pending.turns[0].source_ref.ends_with("-2"));
  // The first query was made before anything was stored; the second is the one that can carry the
  // ids left by the commit.
  ASSERT_EQ(memory_.queries.size(), 2u);
  EXPECT_EQ(memory_.queries[1].ids, ids);
  EXPECT_TRUE(turn_entries().back().text.starts_with(
      "части промпта: ядро[завет суть нрав 6], память[хитов:0], сводки[0], история[1 ходов], вопрос\n"));
}

TEST_F(TurnTest, ThePromptCarriesMemorySummariesAndHistoryByteForByte) {
  // Longer than a memory line may be: the prompt below holds 200 of these 250 letters. The cut is
  // by characters, since 200 bytes would leave 100 letters.
  const std::string long_text = repeat("ж", 250);
  memory_.answer = [&](const vemora::RecallQuery&) {
    // Two of these four hits reach the prompt, those whose source kind is "session". The
    // summoning's and the mail's are dropped, and the order of the rest is kept.
    return std::vector<vemora::Hit>{hit(9001, "session", "session-q-old", "Кота зовут Барсик."),
                                    hit(1, "summon", "summon", "свидетельство призыва"),
                                    hit(9002, "session", "session-a-old", long_text),
                                    hit(9003, "mail", "mail-1", "письмо")};
  };
  session().summaries = {"решили купить корм", "обещали позвонить"};
  session().history = {{"Как дела?", "Хорошо."}};
  ScriptedModel model({std::string("Барсик.")});

  std::vector<std::string> pieces;
  auto done = turn_generate_stream(session(), model, "Как зовут кота?",
                                   [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->turn.reply, "Барсик.");
  // Seven characters in pieces of six: the full stop comes alone. The pieces are split between
  // characters, so no Cyrillic letter is broken in two.
  EXPECT_EQ(pieces, (std::vector<std::string>{"Барсик", "."}));
  ASSERT_EQ(model.calls.size(), 1u);
  EXPECT_TRUE(model.calls[0].streamed);
  EXPECT_EQ(model.calls[0].system, session().system_prompt);
  EXPECT_EQ(model.calls[0].user,
            "память:\n"
            "- Кота зовут Барсик.\n"
            "- " + repeat("ж", 200) + "\n"
            "\n---\n"
            "сводки прошлых сжатий:\n"
            "- решили купить корм\n"
            "- обещали позвонить\n"
            "\n---\n"
            "история разговора:\n"
            "вопрос: Как дела?\n"
            "ответ: Хорошо.\n"
            "\n---\n"
            "вопрос: Как зовут кота?");
  // The count is of the hits that got into the prompt, not of the four that recall returned; the
  // journal header gives the same number.
  EXPECT_EQ(done->turn.hits, 2u);
  EXPECT_TRUE(turn_entries().back().text.starts_with(
      "части промпта: ядро[завет суть нрав 6], память[хитов:2], сводки[2], история[1 ходов], вопрос\n"));

  ASSERT_EQ(memory_.queries.size(), 1u);
  const vemora::RecallQuery& q = memory_.queries[0];
  EXPECT_EQ(q.text, "Как зовут кота?");
  EXPECT_EQ(q.now, kAt);
  // Recall is asked for more hits than the twelve a prompt takes, because some are dropped
  // afterwards by their kind or their tab.
  EXPECT_EQ(q.limit, 28u);
  EXPECT_FALSE(q.peer);
  EXPECT_FALSE(q.skip_kernel);
}

TEST_F(TurnTest, MemoryIsSearchedWithAndKeepsTheUsersOwnWordsWhileTheModelGetsTheContract) {
  const std::string words = "Кота зовут Барсик.";
  const std::string asked =
      "[Оболочка Tolva · экран поддерживает Markdown-таблицы и списки · голос: marin]\n"
      "[Режим: разговор]\n" + words;
  ScriptedModel model({std::string("Запомнила.")});
  auto done = turn(session(), model, asked);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(memory_.queries.size(), 1u);
  // The bracketed lines are taken off before recall, so the shell's wording does not steer the
  // search. The pending record and the history get the same bare words, while the model gets the
  // text as asked.
  EXPECT_EQ(memory_.queries[0].text, words);
  ASSERT_EQ(done->pending.turns.size(), 2u);
  EXPECT_EQ(done->pending.turns[0].text, words);
  ASSERT_EQ(model.calls.size(), 1u);
  EXPECT_TRUE(model.calls[0].user.ends_with("вопрос: " + asked)) << model.calls[0].user;
  EXPECT_EQ(session().history.back().first, words);
}

TEST_F(TurnTest, TheShellsContractNeitherFillsTheHistoryNorSetsOffItsCompression) {
  // The window puts a block of some two thousand characters before every message. Kept in the
  // history, it made a few one-word turns pass for a long conversation: every turn from the
  // fourth on first asked the model for a summary, and the prompt carried the block once a pair.
  const std::string contract = "[Оболочка Tolva · " + repeat("экран поддерживает таблицы · ", 70) + "]\n";
  // One answer for each turn. A request for a summary would use up one of them and add a call, so
  // it would show both in the count of calls and in answers shifted within the history.
  ScriptedModel model({std::string("Привет!"), std::string("Да."), std::string("Нет."), std::string("Ага.")});
  for (int i = 0; i < 4; ++i) {
    auto done = turn(session(), model, contract + "вопрос " + std::to_string(i));
    ASSERT_TRUE(done) << done.error();
  }
  ASSERT_EQ(model.calls.size(), 4u) << "a conversation of four short questions was compressed";
  EXPECT_EQ(session().history, (History{{"вопрос 0", "Привет!"}, {"вопрос 1", "Да."}, {"вопрос 2", "Нет."},
                                        {"вопрос 3", "Ага."}}));
  // Past questions enter the prompt without the block; the current one, checked below, still has
  // it. The block therefore appears once in a prompt however long the conversation grows.
  EXPECT_TRUE(model.calls[1].user.find("история разговора:\nвопрос: вопрос 0\nответ: Привет!\n") !=
              std::string::npos)
      << model.calls[1].user;
  EXPECT_TRUE(model.calls[3].user.ends_with("вопрос: " + contract + "вопрос 3")) << "the question keeps its contract";
  EXPECT_EQ(kinds_of(turn_entries()), (std::vector<std::string>{"turn", "turn", "turn", "turn"}));
}

TEST_F(TurnTest, OnlyHitsFiledOnTheCurrentTabReachThePromptAtMostTwelve) {
  providers::EchoModel echo;
  turn_ok(echo, "первая вкладка");
  auto tab2 = topics::create_topic(persona(), "tolva-main", std::string("Вторая"), clock_);
  ASSERT_TRUE(tab2) << tab2.error();
  ASSERT_TRUE(switch_topic(session(), 2));
  turn_ok(echo, "вторая вкладка");
  auto stored = nodes();
  // The summoning's witness and two records for each of the two turns.
  ASSERT_EQ(stored.size(), 5u);

  // Every stored turn, then twenty unfiled session nodes, as recall might rank them.
  memory_.answer = [&](const vemora::RecallQuery&) {
    std::vector<vemora::Hit> hits;
    // Starts at 1 to leave out the summoning's witness. Nodes of both tabs are offered, so that it
    // is the turn and not recall that has to separate them.
    for (size_t i = 1; i < stored.size(); ++i) hits.push_back(hit(stored[i].id, "session", stored[i].source_ref, stored[i].text));
    // Ids from 100 on belong to no stored node, so they have no tab. With the four stored ones
    // recall returns 24 hits, twice what a prompt takes.
    for (int i = 0; i < 20; ++i) hits.push_back(hit(100 + i, "session", "session-x-" + std::to_string(i), "вне вкладок " + std::to_string(i)));
    return hits;
  };
  ScriptedModel model;
  auto on_tab2 = turn(session(), model, "что было?");
  ASSERT_TRUE(on_tab2);
  // Tab 2 takes just the two nodes filed on it: the unfiled ones are left out here, although there
  // is room for ten more. Tab 1 below does take them.
  EXPECT_EQ(on_tab2->turn.hits, 2u);
  EXPECT_NE(model.calls[0].user.find("- вторая вкладка\n"), std::string::npos);
  EXPECT_EQ(model.calls[0].user.find("первая вкладка"), std::string::npos);
  // The new nodes do not change the next recall: its answer is built from the list read before
  // this turn.
  commit_ok(std::move(on_tab2->pending));

  ASSERT_TRUE(switch_topic(session(), 1));
  auto on_tab1 = turn(session(), model, "а тут?");
  ASSERT_TRUE(on_tab1);
  EXPECT_EQ(on_tab1->turn.hits, 12u);  // two filed on tab 1, then unfiled ones up to the limit
  // The two filed nodes leave ten of the twelve places, which go to the unfiled hits 0 to 9 in
  // recall order. Number 10 is the first one left out.
  const std::string& user = model.calls[1].user;
  EXPECT_NE(user.find("- первая вкладка\n"), std::string::npos);
  EXPECT_NE(user.find("- вне вкладок 9\n"), std::string::npos);
  EXPECT_EQ(user.find("- вне вкладок 10\n"), std::string::npos);
  EXPECT_EQ(user.find("вторая вкладка"), std::string::npos);
}

TEST_F(TurnTest, TaintedRecallMarksTheTurnsOwnMemoryAndEndsWithTheCommit) {
  // Seeds the ledger with the ref of a record that counts as tainted. A recalled hit is matched
  // with it by source ref, and that match is what taints the turn below.
  ASSERT_TRUE(harness::record_tainted_memory_refs(persona(), {"session-a-web"}, {}));
  // The recall function holds this by reference, so changing it later switches the answer from the
  // tainted hit to the clean one.
  bool recall_web = true;
  memory_.answer = [&](const vemora::RecallQuery&) {
    if (!recall_web) return std::vector<vemora::Hit>{hit(7, "session", "session-a-clean", "чистая запись")};
    return std::vector<vemora::Hit>{hit(7, "session", "session-a-web", "со страницы сайта")};
  };
  ScriptedModel model({std::string("пересказ страницы"), std::string("обычный ответ")});

  auto tainted = turn(session(), model, "что на сайте?");
  ASSERT_TRUE(tainted);
  ASSERT_TRUE(session().turn_taint.origins());
  EXPECT_EQ(session().turn_taint.sources_summary(), "tainted_memory_recall");
  // Copied before the commit, which takes the pending records by move; the ledger check still
  // needs both refs afterwards.
  std::vector<std::string> refs{tainted->pending.turns[0].source_ref, tainted->pending.turns[1].source_ref};
  commit_ok(std::move(tainted->pending));
  EXPECT_TRUE(session().turn_taint.is_clean());

  auto ledger = harness::load_ledger_raw(persona());
  // Two checks: that the ledger could be read, and that there is one at all.
  ASSERT_TRUE(ledger && *ledger);
  // Kept sorted.
  EXPECT_EQ((*ledger)->source_refs, (std::vector<std::string>{refs[1], "session-a-web", refs[0]}));
  // Besides the refs the ledger keeps a hash prefix of each text. Both halves of the turn must be
  // there, the user's question as well as the answer drawn from the tainted hit.
  for (const char* text : {"что на сайте?", "пересказ страницы"}) {
    auto& prefixes = (*ledger)->sha256_prefixes;
    EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), harness::snippet_sha256_prefix(text)), prefixes.end()) << text;
  }

  // A clean turn afterwards adds nothing: taint stays with the commit that carried it.
  recall_web = false;
  auto clean = turn(session(), model, "а теперь?");
  ASSERT_TRUE(clean);
  EXPECT_TRUE(session().turn_taint.is_clean());
  commit_ok(std::move(clean->pending));
  auto after = harness::load_ledger_raw(persona());
  ASSERT_TRUE(after && *after);
  // The seeded ref and the two of the tainted turn.
  EXPECT_EQ((*after)->source_refs.size(), 3u);
}

TEST_F(TurnTest, ALedgerThatCannotBeWrittenStopsTheCommitBeforeAnythingIsStored) {
  providers::EchoModel echo;
  auto done = turn(session(), echo, "вопрос с меткой");
  ASSERT_TRUE(done);
  // The taint is added by hand between the turn and its commit, so that the commit has something
  // to enter in the ledger.
  session().turn_taint.add(harness::TaintOrigin::web_fetch);
  // Broken after the turn has succeeded, which places the failure in the commit.
  ws_.write("personas/ada/taint_ledger.json", "{не json");
  // Reading the broken file gives the error text that the commit must return and journal, so the
  // test does not depend on how the JSON parser words it.
  auto ledger_error = harness::load_ledger_raw(persona());
  ASSERT_FALSE(ledger_error);

  auto stored = commit_pending_ingest(session(), std::move(done->pending));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), ledger_error.error());
  // The ledger has to be written before the nodes. In the other order a failure here would leave
  // tainted text in the memory with no mark to recognise it by at the next recall.
  EXPECT_EQ(nodes().size(), 1u);
  EXPECT_TRUE(filing().empty());
  // The taint is cleared even when the commit fails, so it does not pass to the next turn, whose
  // records have nothing to do with it.
  EXPECT_TRUE(session().turn_taint.is_clean());
  auto entries = turn_entries();
  ASSERT_EQ(kinds_of(entries), (std::vector<std::string>{"turn", "error"}));
  EXPECT_EQ(entries[1].text, "учёт заражённой памяти отказал: " + ledger_error.error() +
                                 " — ход не записан в память, на вопрос: вопрос с меткой");
}

TEST_F(TurnTest, MemoryThatRefusesOrDropsRecordsIsJournalled) {
  providers::EchoModel echo;
  // ABORT makes the insert fail with this message, so the commit itself returns an error that
  // contains it.
  exec_sql("CREATE TRIGGER refuse_nodes BEFORE INSERT ON nodes "
           "BEGIN SELECT RAISE(ABORT, 'узлы закрыты'); END;");
  auto refused = turn(session(), echo, "первый");
  ASSERT_TRUE(refused);
  auto failed = commit_pending_ingest(session(), std::move(refused->pending));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("ingest: ")) << failed.error();
  EXPECT_NE(failed.error().find("узлы закрыты"), std::string::npos) << failed.error();
  auto entries = turn_entries();
  ASSERT_EQ(kinds_of(entries), (std::vector<std::string>{"turn", "error"}));
  // The returned error begins with "ingest: ", eight characters. The journal has its own opening
  // words, so just the part after that prefix is repeated in the entry.
  EXPECT_EQ(entries[1].text, "ingest отказал: " + failed.error().substr(8) + " — на вопрос: первый");
  EXPECT_TRUE(session().recent_node_ids.empty());

  // IGNORE skips the row and raises no error. The commit therefore succeeds, and the shortfall
  // shows in nothing but the count: the question goes in, the answer, of kind "say", does not.
  exec_sql("DROP TRIGGER refuse_nodes; CREATE TRIGGER drop_answers BEFORE INSERT ON nodes WHEN NEW.kind = 'say' "
           "BEGIN SELECT RAISE(IGNORE); END;");
  auto partial = turn(session(), echo, "второй");
  ASSERT_TRUE(partial);
  auto one = commit_pending_ingest(session(), std::move(partial->pending));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, 1u);
  entries = turn_entries();
  ASSERT_EQ(kinds_of(entries), (std::vector<std::string>{"turn", "error", "turn", "error"}));
  EXPECT_EQ(entries[3].text, "ingest записал 1 из 2 узлов — память хода неполна");
  EXPECT_EQ(session().recent_node_ids.size(), 1u);  // the question was stored and filed
}

TEST_F(TurnTest, AProviderFailureKeepsTheShownPiecesAndAddsNoHistory) {
  ScriptedModel model({fail("сеть недоступна")});
  // These pieces reach the callback before the error is returned. They cannot be taken back from
  // the window, so the caller has to expect shown text followed by a failed result.
  model.pieces_before_failure = "Начинаю отвечать";
  std::string shown;
  auto done = turn_generate_stream(session(), model, "вопрос", [&](std::string_view p) { shown += p; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "сеть недоступна");
  EXPECT_EQ(shown, "Начинаю отвечать");
  auto entries = turn_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "error");
  EXPECT_EQ(entries[0].text, "отказ модели: сеть недоступна — на вопрос: вопрос");
  EXPECT_TRUE(session().history.empty());
  // A failed turn takes no number, so the next turn to succeed is still the first.
  EXPECT_EQ(session().turn_count, 0u);
}

TEST_F(TurnTest, ABlankAnswerIsRefusedAndJournalled) {
  // An answer of nothing but blanks counts as empty. The caller and the journal get different
  // wordings, and the journal's one names the question.
  ScriptedModel model({std::string(" \n\t ")});
  auto done = turn(session(), model, "вопрос");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "модель дала пустой ответ — ход не состоялся, в память не записан");
  auto entries = turn_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "error");
  EXPECT_EQ(entries[0].text, "модель дала пустой ответ на вопрос: вопрос");
  EXPECT_TRUE(session().history.empty());
  EXPECT_EQ(nodes().size(), 1u);
}

TEST_F(TurnTest, ACommitAfterATabSwitchFilesTheTurnUnderItsOwnTab) {
  providers::EchoModel echo;
  auto done = turn(session(), echo, "вопрос на первой");
  ASSERT_TRUE(done);
  ASSERT_TRUE(topics::create_topic(persona(), "tolva-main", std::nullopt, clock_));
  ASSERT_TRUE(switch_topic(session(), 2));
  // The tab was noted in the pending records when the turn was generated. The commit files by that
  // number, 1, and not by the tab the session shows now, 2.
  EXPECT_EQ(commit_ok(std::move(done->pending)), 2u);
  auto filed = filing();
  ASSERT_EQ(filed.size(), 2u);
  EXPECT_EQ(filed[0].second, 1);
  EXPECT_EQ(filed[1].second, 1);
  // The session is on tab 2, and its recent ids go into the next recall query. Adding the nodes of
  // tab 1 here would carry them into a conversation they are not part of.
  EXPECT_TRUE(session().recent_node_ids.empty());
  ASSERT_TRUE(switch_topic(session(), 1));
  EXPECT_TRUE(session().recent_node_ids.empty());  // parked before the commit
  auto tab1 = topics::load_topic_history(persona(), "tolva-main", 1, clock_);
  ASSERT_TRUE(tab1);
  // The pair is in the history of tab 1 once: neither the switch nor the late commit added it a
  // second time.
  ASSERT_EQ(tab1->size(), 1u);
  EXPECT_EQ(tab1->at(0).first, "вопрос на первой");
}

TEST_F(TurnTest, RecentNodeIdsKeepTheNewestTwentyFour) {
  session().recent_node_ids.clear();
  // Negative ids cannot be mistaken for those of stored nodes. With 23 of them the two new ids
  // make 25, one over the limit, so just the oldest, -1, falls out: -2 to -23 fill places 0 to 21
  // and the new ids places 22 and 23.
  for (int64_t id = 1; id <= 23; ++id) session().recent_node_ids.push_back(-id);
  providers::EchoModel echo;
  turn_ok(echo, "вопрос");
  auto stored = nodes();
  auto& recent = session().recent_node_ids;
  ASSERT_EQ(recent.size(), 24u);
  EXPECT_EQ(recent.front(), -2);
  EXPECT_EQ(recent[21], -23);
  EXPECT_EQ(recent[22], stored[1].id);
  EXPECT_EQ(recent[23], stored[2].id);
}

TEST_F(TurnTest, AMemoryOnlyTurnIsJournalledButLeavesNothingToStore) {
  providers::MemoryOnlyModel offline;
  auto done = turn(session(), offline, "что помнишь?");
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->pending.turns.empty());
  // The turn number serves the refs of stored records, and this turn has none. The history still
  // grows, because the exchange was shown.
  EXPECT_EQ(session().turn_count, 0u);
  EXPECT_EQ(session().history.size(), 1u);
  EXPECT_EQ(kinds_of(turn_entries()), std::vector<std::string>{"turn"});
  // With no records there is nothing to mark, but the commit must still end the taint. Otherwise
  // it would pass to the next turn that does store something. No ledger file is made for it
  // either.
  session().turn_taint.add(harness::TaintOrigin::web_search);
  EXPECT_EQ(commit_ok(std::move(done->pending)), 0u);
  EXPECT_TRUE(session().turn_taint.is_clean());
  EXPECT_EQ(nodes().size(), 1u);
  EXPECT_FALSE(fs::exists(persona() / "taint_ledger.json"));
}

// What the window showed stays in the tab's history, once, whether or not the turn reaches the
// memory: an answer from memory alone is never stored, and a turn cut off before its commit (the
// program killed) is only in the journal.
TEST_F(TurnTest, EveryShownTurnStaysInItsTabsHistoryOnce) {
  providers::EchoModel echo;
  providers::MemoryOnlyModel offline;
  turn_ok(echo, "первый");
  auto from_memory = turn(session(), offline, "что помнишь?");
  ASSERT_TRUE(from_memory) << from_memory.error();
  EXPECT_EQ(commit_ok(std::move(from_memory->pending)), 0u);
  // Its pending records are not committed and do not outlive the test's variable; after the
  // reopening the journal is what the exchange can be recovered from.
  auto cut_off = turn(session(), echo, "прерванный");
  ASSERT_TRUE(cut_off);
  reopen();
  turn_ok(echo, "после перезапуска");

  auto history = topics::load_topic_history(persona(), "tolva-main", 1, clock_);
  ASSERT_TRUE(history) << history.error();
  std::vector<std::string> questions;
  for (const auto& [question, answer] : *history) questions.push_back(question);
  // The interrupted turn stands in its place by time, before the turn made after the reopening,
  // and it appears once.
  EXPECT_EQ(questions, (std::vector<std::string>{"первый", "что помнишь?", "прерванный", "после перезапуска"}));
  EXPECT_EQ(history->at(1).second, from_memory->turn.reply);
  EXPECT_EQ(history->at(2).second, cut_off->turn.reply);
  EXPECT_EQ(nodes().size(), 5u) << "the summoning and two stored turns; the answer from memory is not stored";
  // The nodes of the two committed turns; the other two turns have none to file.
  EXPECT_EQ(filing().size(), 4u);
}

// A conversation only in the journal (older than the tabs, or all answered from memory alone)
// stays in the main tab's history once turns are kept under tabs, taken in once, before them.
TEST_F(TurnTest, AConversationOnlyInTheJournalStaysOnTheMainTabOnce) {
  auto path = session().journal_path();
  ASSERT_TRUE(path) << path.error();
  // An entry with no header of prompt parts and with "---" between question and answer. The next
  // one is built by the present formatter and carries a shell line, which must be gone from the
  // question when it is read back.
  ASSERT_TRUE(journal::append(*path, "turn", "вопрос: давний вопрос\n---\nответ: давний ответ", clock_));
  ASSERT_TRUE(journal::append(
      *path, "turn", turn_entry_text("x", "[Оболочка Tolva Desk]\nстарый вопрос", "старый ответ"), clock_));
  ASSERT_TRUE(topics::create_topic(persona(), "tolva-main", std::nullopt, clock_));
  // The first turn is made on tab 2 on purpose: the old conversation must not be put on whichever
  // tab happens to be used first.
  ASSERT_TRUE(switch_topic(session(), 2));
  providers::MemoryOnlyModel offline;
  turn_ok(offline, "на второй теме");
  ASSERT_TRUE(switch_topic(session(), 1));
  providers::EchoModel echo;
  turn_ok(echo, "на первой");
  // A second turn on the tab, to show that the old pairs are not taken in again with each turn.
  turn_ok(echo, "ещё раз");

  auto questions_of = [&](int64_t tab) {
    std::vector<std::string> questions;
    auto history = topics::load_topic_history(persona(), "tolva-main", tab, clock_);
    EXPECT_TRUE(history) << history.error();
    // A failed load is reported by the line above and then read as an empty history, so the helper
    // does not touch a missing value.
    for (const auto& [question, answer] : history.value_or(History{})) questions.push_back(question);
    return questions;
  };
  EXPECT_EQ(questions_of(1), (std::vector<std::string>{"давний вопрос", "старый вопрос", "на первой", "ещё раз"}));
  EXPECT_EQ(questions_of(2), (std::vector<std::string>{"на второй теме"}));
  EXPECT_EQ(topics::load_topic_history(persona(), "tolva-main", 1, clock_)->at(1).second, "старый ответ");
}

}  // namespace
}  // namespace tolva::session::testing
