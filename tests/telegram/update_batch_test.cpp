// One poll's batch with a stand-in turn runner against the fake Bot API: refused strangers,
// empty messages, the bridge's commands, confirmations (who may approve, what counts as one),
// turns with their replies and offers, failures, counters, and how the batch saves: once, merged
// with what others saved meanwhile, plus once per resolution.
#include "telegram/update_batch.h"

#include <atomic>

#include "common/fault_points.h"
#include "mail/drafts.h"
#include "support/fake_smtp.h"
#include "support/error_of.h"
#include "telegram/bot_token_store.h"
#include "telegram/pending_actions.h"
#include "telegram/state_merge.h"
#include "telegram_fixture.h"

namespace tolva::telegram {
namespace {

using namespace testing;

std::atomic<int> state_writes{0};
void count_state_writes(std::string_view point) {
  if (point == "rename:telegram-state.json") ++state_writes;
}

TelegramIncomingMessage message(int64_t update, std::string text, int64_t chat = 100,
                                std::optional<int64_t> from = 7) {
  return TelegramIncomingMessage{update, chat, from, std::nullopt, std::move(text)};
}

class Batch : public BridgeTest {
 protected:
  Batch() {
    state_writes = 0;
    faults::set_hook(count_state_writes);
  }
  ~Batch() override { faults::set_hook(nullptr); }

  BatchResult run(std::vector<TelegramIncomingMessage> messages, TelegramConfig cfg) {
    UpdateBatch batch{persona_, std::move(cfg), kBotToken, std::move(messages), 2, "tolva-main", quitting_.get_token()};
    const TurnRunner runner = [this](std::string_view text) -> Result<TurnAnswer> {
      turns_.emplace_back(text);
      return answer_(text);
    };
    return process_updates_batch(batch, runner, services_);
  }
  BatchResult run(std::vector<TelegramIncomingMessage> messages) { return run(std::move(messages), config()); }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& [chat, text] : sent_messages()) out.push_back(text);
    return out;
  }

  // The code of a file offer to chat 100, saved as a batch would have saved it.
  std::string stored_offer(const fs::path& file) {
    std::string code;
    EXPECT_TRUE(update_state(persona_.folder, [&](TelegramRuntimeState& state) -> Result<Save> {
      offer_file(state, 100, FileRequest{file.string(), ""}, clock_);
      code = state.pending_actions.back().id;
      return Save::yes;
    }));
    return code;
  }

  std::stop_source quitting_;
  std::vector<std::string> turns_;
  std::function<Result<TurnAnswer>(std::string_view)> answer_ = [](std::string_view) {
    return Result<TurnAnswer>(TurnAnswer{"Ответ.", {}});
  };
};

TEST_F(Batch, ARefusedStrangerLearnsNothing) {
  const BatchResult result = run({message(41, "привет", 555)});
  EXPECT_TRUE(result.outcomes.empty());
  EXPECT_EQ(tg_.request_count(), 0u);
  EXPECT_TRUE(turns_.empty());
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.rejected_count, 1u);
  EXPECT_EQ(stored.processed_count, 0u);
  EXPECT_EQ(stored.last_seen_unauthorized_chat_id, 555);
  EXPECT_EQ(stored.last_update_id, 41);
  EXPECT_EQ(stored.last_poll_at, "2026-03-09T07:00:00+00:00");
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command_id, "telegram.unauthorized_drop");
  EXPECT_EQ(rows[0].safe_params, "chat_id=555");
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(rows[0].outcome, "чужой chat_id отклонён без ответа");
  EXPECT_EQ(state_writes, 1);
}

TEST_F(Batch, CommandsAndTurnsAreAnsweredAndCounted) {
  ws_.write("personas/vela/telegram-state.json",
            R"({"pending_actions":[{"id":"TG-0001","chatId":100,"createdAt":"t","kind":{"type":"send_file","path":"/x","caption":"","sizeBytes":1},"status":"pending","summary":"s"},)"
            R"({"id":"TG-0002","chatId":200,"createdAt":"t","kind":{"type":"send_file","path":"/x","caption":"","sizeBytes":1},"status":"pending","summary":"s"}]})");
  const BatchResult result = run({message(1, "/STATUS"), message(2, ""), message(3, "Статус"), message(4, "темы"),
                                  message(5, "да расскажи подробнее")});
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "На связи (персона: vela, тема #2, ожидает подтверждения: 1). Напишите поручение — выполню на Вашем компьютере.",
                         "Ответ.", "Активна основная тема #1.", "Ответ."}));
  EXPECT_EQ(turns_, (std::vector<std::string>{"Статус", "да расскажи подробнее"}));
  EXPECT_EQ(requests_to("/sendChatAction"), 2u);
  EXPECT_EQ(result.outcomes, (std::vector<TelegramTurnOutcome>{{100, "Статус", "Ответ."},
                                                               {100, "да расскажи подробнее", "Ответ."}}));
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.processed_count, 4u) << "the empty message is not counted";
  EXPECT_EQ(stored.last_update_id, 5);
  EXPECT_EQ(state_writes, 4) << "one before each turn for the messages handled before it, one after the turn that "
                               "other messages follow, one for the batch";
}

TEST_F(Batch, RepliesCarryTheOffersOrTheDefaultText) {
  const fs::path file = ws_.write("docs/отчёт.pdf", "12345");
  mail::MailDraft draft;
  draft.id = "draft-9";
  draft.to = "a@x.ru";
  draft.subject = "Счёт";
  answer_ = [&](std::string_view text) -> Result<TurnAnswer> {
    if (text == "теги") return TurnAnswer{R"({"do":"say","text":"тихо"})", {}};
    return TurnAnswer{"Отчёт готов. {\"do\":\"tg_send_file\",\"path\":\"" + file.string() + "\"}", {draft}};
  };
  const BatchResult result = run({message(1, "теги"), message(2, "пришли отчёт")});
  const auto stored = load_state(persona_.folder).pending_actions;
  ASSERT_EQ(stored.size(), 2u);
  const std::string real = fs::canonical(file).string();
  const std::vector<std::string> expected = {
      "Готово, Сэр.",
      "Отчёт готов.\n\nГотова отправить файл «отчёт.pdf» (5 байт) из " + real + ". Ответьте «да " + stored[0].id +
          "» для отправки или «отмена " + stored[0].id + "».\nЧерновик письма для a@x.ru («Счёт») ждёт подтверждения. "
          "Ответьте «да " + stored[1].id + "» или «отмена " + stored[1].id + "»."};
  EXPECT_EQ(texts(), expected);
  EXPECT_EQ(result.outcomes.at(1).answer, expected[1]);
  EXPECT_NE(stored[0].id, stored[1].id);
}

// An answer read out of local memory quotes earlier answers: a file tag in it was an offer then,
// not a file asked for now, so none is offered again.
TEST_F(Batch, AnAnswerFromLocalMemoryOffersNoFileItQuotes) {
  const fs::path file = ws_.write("docs/отчёт.pdf", "12345");
  answer_ = [&](std::string_view) -> Result<TurnAnswer> {
    return TurnAnswer{"Вы просили: {\"do\":\"tg_send_file\",\"path\":\"" + file.string() + "\"}", {}, true};
  };
  run({message(1, "что я просил?")});
  EXPECT_TRUE(load_state(persona_.folder).pending_actions.empty());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Вы просили:"}));
}

TEST_F(Batch, ALongAnswerGoesOutInPieces) {
  answer_ = [](std::string_view) { return Result<TurnAnswer>(TurnAnswer{std::string(7800, 'z'), {}}); };
  run({message(1, "много")});
  EXPECT_EQ(texts(), (std::vector<std::string>{std::string(3900, 'z'), std::string(3900, 'z')}));
}

TEST_F(Batch, TurnFailuresAreRepliedAndRemembered) {
  answer_ = [](std::string_view) -> Result<TurnAnswer> {
    return fail("помощница сейчас занята другим диалогом — повторите через минуту (" + kBotToken + ")");
  };
  run({message(1, "сделай")});
  const std::string reason = "помощница сейчас занята другим диалогом — повторите через минуту ([REDACTED_TG_TOKEN])";
  EXPECT_EQ(texts(), std::vector<std::string>{"Ошибка выполнения на ПК: " + reason});
  EXPECT_EQ(load_state(persona_.folder).last_error, reason);

  answer_ = [](std::string_view) { return Result<TurnAnswer>(TurnAnswer{"Ок.", {}}); };
  run({message(2, "ещё")});
  EXPECT_EQ(load_state(persona_.folder).last_error, std::nullopt) << "a delivered reply clears it";
  EXPECT_EQ(load_state(persona_.folder).processed_count, 2u);
}

TEST_F(Batch, OnlyANamedSenderMayApproveButAnyAllowedChatMayCancel) {
  const fs::path file = ws_.write("a.pdf", "x");
  const std::string code = stored_offer(file);
  run({message(1, "да " + code)}, config({100}, {}));
  // With senders named, any other sender is a stranger and learns nothing.
  run({message(2, "да " + code, 100, 8)}, config({100}, {7}));
  EXPECT_EQ(load_state(persona_.folder).rejected_count, 1u);
  EXPECT_EQ(requests_to("/sendDocument"), 0u);
  run({message(3, "отмена «" + code + "».")}, config({100}, {}));
  EXPECT_EQ(texts(), (std::vector<std::string>{std::string(kApproverOnly),
                                               "Отменено действие " + code + " (Файл " + fs::canonical(file).string() +
                                                   " (1 байт))."}));
  EXPECT_EQ(load_state(persona_.folder).pending_actions.at(0).status, PendingActionStatus::cancelled);
}

// The window saves no sender list, so a sender whose own chat with the bot is listed (in Telegram
// a private chat's id is its user's) approves without one, there or in a listed group; any other
// member of a group must be named to approve.
TEST_F(Batch, ASenderWhosePrivateChatIsListedApprovesWithoutNamedSenders) {
  const fs::path file = ws_.write("a.pdf", "x");
  struct Case {
    int64_t chat;
    int64_t from;
    bool sent;
  };
  for (const Case& c : {Case{100, 100, true}, Case{-200, 100, true}, Case{-200, 555, false}}) {
    SCOPED_TRACE(std::to_string(c.chat) + " from " + std::to_string(c.from));
    const std::string code = stored_offer(file);
    const size_t documents = requests_to("/sendDocument");
    run({message(1, "да " + code, c.chat, c.from)}, config({-200, 100}, {}));
    EXPECT_EQ(texts().back(), c.sent ? "Файл «a.pdf» отправлен (" + code + ")." : std::string(kApproverOnly));
    EXPECT_EQ(requests_to("/sendDocument"), documents + (c.sent ? 1 : 0));
    EXPECT_EQ(load_state(persona_.folder).pending_actions.back().status,
              c.sent ? PendingActionStatus::executed : PendingActionStatus::pending);
  }
}

TEST_F(Batch, ConfirmationsResolveAndSaveOncePerResolution) {
  const fs::path file = ws_.write("a.pdf", "x");
  const std::string code = stored_offer(file);
  state_writes = 0;
  const BatchResult result = run({message(1, "да"), message(2, "да"), message(3, "yes " + code)}, config({100}, {7}));
  EXPECT_EQ(texts(), (std::vector<std::string>{"Файл «a.pdf» отправлен (" + code + ").",
                                               "нет действий, ожидающих подтверждения",
                                               "Не удалось выполнить: ожидающее действие «" + code + "» не найдено"}));
  EXPECT_EQ(requests_to("/sendDocument"), 1u);
  EXPECT_EQ(state_writes, 3) << "two for the resolution (its start and its outcome), one for the batch";
  EXPECT_EQ(result.state.pending_actions.at(0).status, PendingActionStatus::executed);
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.pending_actions.at(0).status, PendingActionStatus::executed);
  EXPECT_EQ(stored.processed_count, 3u);
}

TEST_F(Batch, TheSaveKeepsWhatOthersSavedDuringTheBatch) {
  ASSERT_TRUE(save_state(persona_.folder, TelegramRuntimeState{10, std::nullopt, 5}));
  answer_ = [&](std::string_view) -> Result<TurnAnswer> {
    // While the turn runs, the window's token test records the bot and another pass counts.
    EXPECT_TRUE(update_state(persona_.folder, [](TelegramRuntimeState& state) -> Result<Save> {
      state.bot_username = "vela_bot";
      state.processed_count += 3;
      state.last_update_id = 30;
      return Save::yes;
    }));
    return TurnAnswer{"Ок.", {}};
  };
  run({message(11, "привет")});
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.bot_username, "vela_bot");
  EXPECT_EQ(stored.processed_count, 5u + 3u + 1u);
  EXPECT_EQ(stored.last_update_id, 30) << "the offset never goes back";
}

// The owner saves a token of another bot while a poll of the old one was out: the settings' save
// starts the offsets afresh, and the old bot's update numbers must not come back into them, or
// the new bot's messages below them would be dropped unseen.
TEST_F(Batch, ABatchOfAReplacedBotLeavesTheOffsetOfTheNewOne) {
  ASSERT_TRUE(save_bot_token(persona_.root, persona_.id, kBotToken));
  ASSERT_TRUE(save_state(persona_.folder, TelegramRuntimeState{500000}));
  answer_ = [&](std::string_view) -> Result<TurnAnswer> {
    EXPECT_TRUE(save_bot_token(persona_.root, persona_.id, "987654321:ZZyyXXwwVVuuTTssRRqqPPooNNmm"));
    EXPECT_TRUE(update_state(persona_.folder, [](TelegramRuntimeState& state) -> Result<Save> {
      state.last_update_id = 0;
      return Save::yes;
    }));
    return TurnAnswer{"Ок.", {}};
  };
  run({message(500001, "первое"), message(500002, "второе")});
  EXPECT_EQ(texts(), (std::vector<std::string>{"Ок.", "Ок."})) << "the old bot's messages are still answered";
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.last_update_id, 0);
  EXPECT_EQ(stored.processed_count, 2u);
}

TEST_F(Batch, WhatATurnAnsweredIsStoredBeforeTheNextMessage) {
  // A program killed during the second turn must not answer the first message again on restart.
  std::optional<TelegramRuntimeState> seen_in_second_turn;
  answer_ = [&](std::string_view text) -> Result<TurnAnswer> {
    if (text == "второе") seen_in_second_turn = load_state(persona_.folder);
    return TurnAnswer{"Ок.", {}};
  };
  run({message(4, "первое"), message(5, "второе")});
  ASSERT_TRUE(seen_in_second_turn);
  EXPECT_EQ(seen_in_second_turn->last_update_id, 4);
  EXPECT_EQ(seen_in_second_turn->processed_count, 1u);
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.last_update_id, 5);
  EXPECT_EQ(stored.processed_count, 2u) << "the batch's last save counts each message once";
}

// What the batch handled before a turn (an approval, a command, a refused stranger) is stored
// before the turn begins: a program killed during the turn would otherwise, after the restart,
// approve or cancel again (and answer that the action is not found), reply again and journal
// the stranger again. The turn's own message is not passed: it is polled again and answered once.
TEST_F(Batch, WhatWasHandledBeforeATurnIsStoredBeforeItBegins) {
  const fs::path file = ws_.write("a.pdf", "x");
  struct Case {
    const char* what;
    TelegramIncomingMessage first;
    uint64_t processed;
    uint64_t rejected;
  };
  const std::vector<Case> cases = {
      {"an approval", message(4, "да CODE"), 1, 0},
      {"a cancellation", message(4, "отмена CODE"), 1, 0},
      {"a command", message(4, "/status"), 1, 0},
      {"a stranger", message(4, "привет", 555, 9), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(save_state(persona_.folder, TelegramRuntimeState{3}));
    const std::string code = stored_offer(file);
    TelegramIncomingMessage first = c.first;
    if (const size_t at = first.text.find("CODE"); at != std::string::npos) first.text.replace(at, 4, code);
    std::optional<TelegramRuntimeState> seen_in_turn;
    answer_ = [&](std::string_view) -> Result<TurnAnswer> {
      seen_in_turn = load_state(persona_.folder);
      return TurnAnswer{"Ок.", {}};
    };
    run({first, message(5, "второе")});
    ASSERT_TRUE(seen_in_turn);
    EXPECT_EQ(seen_in_turn->last_update_id, 4);
    EXPECT_EQ(seen_in_turn->processed_count, c.processed);
    EXPECT_EQ(seen_in_turn->rejected_count, c.rejected);
    const TelegramRuntimeState stored = load_state(persona_.folder);
    EXPECT_EQ(stored.last_update_id, 5);
    EXPECT_EQ(stored.processed_count, c.processed + 1) << "each message counted once";
    EXPECT_EQ(stored.rejected_count, c.rejected);
  }
}

TEST_F(Batch, AStopRequestLeavesTheMessagesNotBegunForTheNextStart) {
  answer_ = [&](std::string_view) -> Result<TurnAnswer> {
    quitting_.request_stop();  // the program is told to quit while the first turn runs
    return TurnAnswer{"Ок.", {}};
  };
  run({message(4, "первое"), message(5, "второе"), message(6, "/status")});
  EXPECT_EQ(turns_, std::vector<std::string>{"первое"});
  EXPECT_EQ(texts(), std::vector<std::string>{"Ок."}) << "the turn begun is still answered";
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.last_update_id, 4) << "the next start polls the others again";
  EXPECT_EQ(stored.processed_count, 1u);
}

// The quit during the "typing" call of a silent Bot API ends that call and begins no turn: the
// message waits for the next start, unanswered and unseen.
TEST_F(Batch, AQuitWhileTypingIsShownBeginsNoTurn) {
  // The answer would come long after the quit (within the call's limit, as a silent server's).
  services_.limits.call_timeout = 30s;
  tg_.handle("POST", kBotPath + "/sendChatAction", [this](const tolva::testing::RecordedRequest&) {
    quitting_.request_stop();
    return tolva::testing::Reply::json(200, "").then(R"({"ok":true,"result":true})", 25s);
  });
  const auto asked = std::chrono::steady_clock::now();
  run({message(4, "первое"), message(5, "второе")});
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << "the call ended at the quit, not at its answer";
  EXPECT_TRUE(turns_.empty());
  EXPECT_TRUE(texts().empty());
  EXPECT_EQ(requests_to("/sendChatAction"), 1u);
  EXPECT_EQ(load_state(persona_.folder).last_update_id, 0) << "the next start polls both again";
}

// The quit ends the batch's other Bot API calls as well, each of which a silent Bot API would hold
// for the call's whole limit (per piece of a long reply): the reply of a turn already run, which
// is recorded as not delivered and never run again, and the file of an approval, which is left as
// a stopped program would leave it, pending, with the message polled again after the restart.
TEST_F(Batch, AQuitDuringASendEndsTheSend) {
  services_.limits.call_timeout = 30s;
  const auto silent_after_quit = [this](const tolva::testing::RecordedRequest&) {
    quitting_.request_stop();
    return tolva::testing::Reply::json(200, "").then(R"({"ok":true,"result":{}})", 25s);
  };
  const std::string code = stored_offer(ws_.write("a.pdf", "x"));
  struct Case {
    const char* method;
    TelegramIncomingMessage first;
    std::vector<std::string> turns;
    int64_t offset_after;
  };
  for (const Case& c : {Case{"/sendMessage", message(4, "первое"), {"первое"}, 4},
                        Case{"/sendDocument", message(5, "да " + code), {}, 4}}) {
    SCOPED_TRACE(c.method);
    quitting_ = std::stop_source();
    turns_.clear();
    tg_.handle("POST", kBotPath + c.method, silent_after_quit);
    const auto asked = std::chrono::steady_clock::now();
    run({c.first, message(9, "второе")}, config({100}, {7}));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << "the call ended at the quit, not at its answer";
    tg_.reply("POST", kBotPath + c.method, tolva::testing::Reply::json(200, R"({"ok":true,"result":{}})"));
    EXPECT_EQ(turns_, c.turns) << "the second message is not begun";
    EXPECT_EQ(requests_to(c.method), 1u);
    EXPECT_EQ(load_state(persona_.folder).last_update_id, c.offset_after);
  }
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.processed_count, 1u) << "the turn's message counts; the cut approval does not";
  EXPECT_EQ(stored.last_error, "чтение ответа Telegram: request cancelled") << "the reply did not arrive";
  EXPECT_EQ(stored.pending_actions.at(0).status, PendingActionStatus::pending);
}

// The quit during the mail send of an approval ends the send, as it ends the window's: a server
// that drips its reply, each byte within the read limit, would otherwise hold the bridge, and so
// the program's end, for good. The approval is left as a stopped program would leave it: the
// draft and its action stay pending, and the message comes again after the restart.
TEST_F(Batch, AQuitDuringAnApprovedMailSendEndsTheSendAndLeavesTheApproval) {
  tolva::testing::SmtpScript script;
  script.on_mail_from = [this] { quitting_.request_stop(); };
  script.drip_mail_from = true;
  tolva::testing::FakeMailServer smtp(tolva::testing::smtp_dialogue(std::move(script)));
  const std::string code = offered_mail_draft(smtp.port());

  const auto asked = std::chrono::steady_clock::now();
  run({message(4, "да " + code), message(5, "второе")}, config({100}, {7}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << "the send ended at the quit, not with the server";
  EXPECT_TRUE(texts().empty());
  EXPECT_TRUE(turns_.empty());
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.last_update_id, 0) << "the next start gets the approval again";
  ASSERT_EQ(stored.pending_actions.size(), 1u);
  EXPECT_EQ(stored.pending_actions[0].status, PendingActionStatus::pending);
  auto pending = mail::list_drafts(persona_.folder, mail::DraftStatus::PendingApproval);
  ASSERT_TRUE(pending) << tolva::testing::error_of(pending);
  EXPECT_EQ(pending->size(), 1u);
}

// A turn that fails once the program quits was cut by the quit (its engine ended it): the message
// is left as a stopped program would leave it, unanswered and unseen, so Telegram hands it back
// after the restart and it is answered once. What came before it in the batch stays answered.
TEST_F(Batch, ATurnCutByTheQuitIsNeitherRepliedToNorPassed) {
  answer_ = [&](std::string_view text) -> Result<TurnAnswer> {
    if (text == "первое") return TurnAnswer{"Ок.", {}};
    quitting_.request_stop();
    return fail("поток оборван: чтение: request cancelled");
  };
  const BatchResult result = run({message(4, "первое"), message(5, "второе"), message(6, "третье")});
  EXPECT_EQ(turns_, (std::vector<std::string>{"первое", "второе"}));
  EXPECT_EQ(texts(), std::vector<std::string>{"Ок."});
  EXPECT_EQ(result.outcomes, (std::vector<TelegramTurnOutcome>{{100, "первое", "Ок."}}));
  const TelegramRuntimeState stored = load_state(persona_.folder);
  EXPECT_EQ(stored.last_update_id, 4) << "the next start polls the cut message again";
  EXPECT_EQ(stored.processed_count, 1u);
  EXPECT_EQ(stored.last_error, std::nullopt);
}

TEST(StateMerge, StatusesOnlyMoveOnAndCountersSaturate) {
  const auto file = [](std::string id, PendingActionStatus status) {
    return TelegramPendingAction{std::move(id), 1, "t", SendFile{"/f", "", 1}, status, "s"};
  };
  TelegramRuntimeState before;
  before.processed_count = 2;
  before.pending_actions = {file("TG-0001", PendingActionStatus::pending)};
  TelegramRuntimeState after = before;
  after.processed_count = 4;
  after.pending_actions[0].status = PendingActionStatus::executed;
  after.pending_actions.push_back(file("TG-0002", PendingActionStatus::pending));
  after.last_error = "e";
  const StateChanges changes = changes_between(before, after);
  EXPECT_EQ(changes.processed, 2u);
  EXPECT_EQ(changes.actions.size(), 2u);

  TelegramRuntimeState stored;
  stored.processed_count = std::numeric_limits<uint64_t>::max() - 1;
  stored.pending_actions = {file("TG-0001", PendingActionStatus::cancelled)};
  stored.bot_username = "bot";
  apply_changes(stored, changes);
  EXPECT_EQ(stored.processed_count, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(stored.pending_actions.at(0).status, PendingActionStatus::cancelled) << "a cancellation stays";
  EXPECT_EQ(stored.pending_actions.size(), 2u);
  EXPECT_EQ(stored.last_error, "e");
  EXPECT_EQ(stored.bot_username, "bot");
}

}  // namespace
}  // namespace tolva::telegram
