// The Telegram turn runner and the bridge loop in this process, with real sessions of a seeded
// persona, a loopback model and the fake Bot API: waiting for a window turn, a holder that keeps
// the session past the wait, a persona switched after the message came, and the loop's pace —
// waking on a saved configuration, its offsets, the back-off after a failed poll, and the last
// error cleared by the next empty poll.

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_state.h"
#include "app/telegram_commands.h"
#include "app/telegram_loop.h"
#include "app/telegram_runner.h"
#include "shell_fixture.h"
#include "support/file_size_limit.h"
#include "support/stopped_at.h"
#include "telegram/bot_token_store.h"
#include "telegram/bridge_config.h"
#include "telegram/runtime_state.h"
#include "telegram/state_merge.h"
#include "telegram_support.h"
#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace telegram_test;
using window_turn::delta;
using window_turn::kCompletions;
using tolva::testing::ScopedEnv;
using tolva::testing::sse_event;

class TelegramBridgeTest : public ::testing::Test {
 protected:
  TelegramBridgeTest() {
    model_.reply("POST", kCompletions, tolva::testing::Reply::sse({delta("Ответ модели."), sse_event("[DONE]")}));
  }

  telegram::BridgePersona persona() const { return {seeded_.root(), seeded_.persona(), "vela"}; }
  SessionPtr open_session() {
    auto opened = session::Session::open(seeded_.persona());
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::make_unique<session::Session>(std::move(*opened)) : nullptr;
  }
  size_t live_sessions() const { return session::open_persona_refs(seeded_.persona()); }

  void enable_bridge(int64_t last_update_id = 0) {
    ASSERT_TRUE(telegram::save_bot_token(seeded_.root(), "vela", kBotToken));
    ASSERT_TRUE(telegram::save_config(seeded_.persona(), telegram::TelegramConfig{true, {100}, {7}, bot_.url(), 10}));
    if (last_update_id) {
      ASSERT_TRUE(telegram::save_state(seeded_.persona(), telegram::TelegramRuntimeState{last_update_id}));
    }
  }
  // The bridge on for chat 100 and sender 7 at `api_base`, polled from the start.
  void bridge_from_the_start(const std::string& api_base) {
    ASSERT_TRUE(telegram::save_bot_token(seeded_.root(), "vela", kBotToken));
    ASSERT_TRUE(telegram::save_config(seeded_.persona(), telegram::TelegramConfig{true, {100}, {7}, api_base, 10}));
    ASSERT_TRUE(telegram::save_state(seeded_.persona(), telegram::TelegramRuntimeState{}));
  }
  std::unique_ptr<TelegramBridge> start_loop(BridgeLoopSettings settings = {}) {
    settings.services.limits = telegram::BotApiLimits{1000ms, 5000ms};
    auto bridge = spawn_telegram_bridge_loop(state_, events_.emitter(), std::move(settings));
    EXPECT_TRUE(bridge);
    return bridge ? std::move(*bridge) : nullptr;
  }
  // The loop on the bridge (enable_bridge) once its first poll is out, held open until `gate` opens.
  std::unique_ptr<TelegramBridge> start_with_poll_held(const std::shared_ptr<tolva::testing::Gate>& gate) {
    enable_bridge();
    bot_.hold_polls(gate);
    auto bridge = start_loop();
    EXPECT_TRUE(bot_.wait_for("/getUpdates", 1, 5s));
    return bridge;
  }
  std::vector<int64_t> offsets() const {
    std::vector<int64_t> out;
    for (const auto& r : bot_.requests("/getUpdates")) out.push_back(json::parse(r.body)["offset"]);
    return out;
  }
  // The offsets of the first two polls of a loop whose first poll answers `first`.
  std::vector<int64_t> first_two_offsets(const json& first, BridgeLoopSettings settings = {}) {
    bot_.queue({first});
    auto bridge = start_loop(std::move(settings));
    EXPECT_TRUE(bot_.wait_for("/getUpdates", 2, 5s));
    bridge.reset();
    std::vector<int64_t> seen = offsets();
    seen.resize(2);
    return seen;
  }

  tolva::testing::FakeHttpServer model_;
  ScopedEnv key_{"OPENAI_API_KEY", "sk-test-telegram"};
  std::string base_url_ = model_.url();
  ScopedEnv base_{"TOLVA_OPENAI_BASE_URL", base_url_.c_str()};
  testing::SeededRoot seeded_;
  ShellState state_ = make_shell_state(ShellStateInit{seeded_.persona()});
  PollingBotApi bot_;
  EventLog events_;
};

TEST_F(TelegramBridgeTest, TheRunnerUsesTheWindowsSessionAndGivesItBack) {
  state_.session->session = open_session();
  session::Session* window_session = state_.session->session.get();
  auto answer = run_telegram_turn(state_, events_.emitter(), persona(), "Привет");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->answer, "Ответ модели.");
  EXPECT_EQ(state_.session->session.get(), window_session);
  EXPECT_FALSE(state_.session_busy->busy);
  EXPECT_FALSE(state_.turn_in_flight->load());
  EXPECT_EQ(live_sessions(), 1u);
  EXPECT_EQ(events_.of("topics").size(), 1u);
  EXPECT_EQ(events_.of("quota").size(), 1u);
  const std::string asked = model_.requests().at(0).body;
  EXPECT_NE(asked.find("Привет"), std::string::npos);
}

// When the model fails and the answer comes from local memory, it quotes earlier answers: the
// batch is told so, and offers no file from the tags it quotes.
TEST_F(TelegramBridgeTest, AnAnswerFromLocalMemoryIsToldToTheBatch) {
  const std::string written = "Пишу Анне про отчёт: " +
                              json{{"do", "mail_draft"}, {"to", "anna@example.com"}, {"subject", "Отчёт"},
                                   {"body", "Добрый день."}}.dump();
  std::atomic<int> calls{0};
  model_.handle("POST", kCompletions, [&calls, written](const tolva::testing::RecordedRequest&) {
    if (calls++ == 0) return tolva::testing::Reply::sse({delta(written), sse_event("[DONE]")});
    return tolva::testing::Reply::json(500, R"({"error":{"message":"overloaded"}})");
  });
  auto first = run_telegram_turn(state_, events_.emitter(), persona(), "Напиши Анне про отчёт");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->new_drafts.size(), 1u);
  EXPECT_FALSE(first->from_memory_only);

  auto recalled = run_telegram_turn(state_, events_.emitter(), persona(), "Напиши Анне про отчёт");
  ASSERT_TRUE(recalled) << recalled.error();
  ASSERT_NE(recalled->answer.find("mail_draft"), std::string::npos) << "the memory answer quotes the tag";
  EXPECT_TRUE(recalled->from_memory_only);
  EXPECT_TRUE(recalled->new_drafts.empty());
}

TEST_F(TelegramBridgeTest, AWindowTurnThatGoesOnIsWaitedForThenRefused) {
  state_.turn_in_flight->store(true);
  RunnerSettings quick{300ms, 20ms, kSessionWait};
  const auto started = std::chrono::steady_clock::now();
  auto busy = run_telegram_turn(state_, events_.emitter(), persona(), "Привет", quick);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(busy.error(), "помощница сейчас занята другим диалогом — повторите через минуту");
  EXPECT_TRUE(state_.turn_in_flight->load()) << "the window's flag is not cleared";

  std::jthread window([this] {
    std::this_thread::sleep_for(100ms);
    state_.turn_in_flight->store(false);
  });
  auto waited = run_telegram_turn(state_, events_.emitter(), persona(), "Привет", quick);
  EXPECT_TRUE(waited) << waited.error();
}

// A message waiting for a window turn when the program quits begins no turn: the quit ends the
// window's turn, and a runner that then took the flag opened the memory again beside the exit's
// seal (the session it put back in the slot had to be sealed once more). While the window's turn
// holds on, the wait ends at the quit, not at its own limit.
TEST_F(TelegramBridgeTest, AMessageWaitingForAWindowTurnBeginsNoTurnOnceTheProgramQuits) {
  for (const bool window_turn_ends : {true, false}) {
    SCOPED_TRACE(window_turn_ends ? "the window's turn ends at the quit" : "the window's turn holds on");
    state_.turn_in_flight->store(true);
    std::stop_source quit;
    RunnerSettings settings{3'000ms, 20ms, kSessionWait, quit.get_token()};
    std::jthread window([&] {
      std::this_thread::sleep_for(100ms);
      quit.request_stop();
      if (window_turn_ends) state_.turn_in_flight->store(false);
    });
    auto cut = run_telegram_turn(state_, events_.emitter(), persona(), "Привет", settings);
    window.join();
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error(), kAssistantBusy) << "ended by the quit, not by the wait's limit";
    EXPECT_EQ(state_.session->session, nullptr) << "no session was opened";
    EXPECT_EQ(live_sessions(), 0u);
    EXPECT_TRUE(model_.requests().empty());
    EXPECT_EQ(state_.turn_in_flight->load(), !window_turn_ends) << "the flag is given back as found";
    state_.turn_in_flight->store(false);
  }
}

// The quit comes while a message waits for the session, which the window's turn still holds for
// its last steps (its busy flag already down). The exit then takes the session and seals the
// memory: a runner that went on found the slot empty and opened the memory again beside the
// seal; one whose holder kept the session waited out its whole limit and then opened one aside.
TEST_F(TelegramBridgeTest, AMessageWaitingForTheSessionOpensNoneOnceTheProgramQuits) {
  for (const bool exit_closes_it : {true, false}) {
    SCOPED_TRACE(exit_closes_it ? "the exit closes the held session" : "the holder keeps the session");
    state_.session->session = open_session();
    auto holder = take_session(state_);
    ASSERT_TRUE(holder && holder->has_session());
    std::stop_source quit;
    RunnerSettings settings{3'000ms, 20ms, 60s, quit.get_token()};
    std::jthread exit([&] {
      std::this_thread::sleep_for(100ms);
      quit.request_stop();
      if (!exit_closes_it) return;
      SessionPtr closing = holder->take();
      closing.reset();
      holder->release();
    });
    auto cut = run_telegram_turn(state_, events_.emitter(), persona(), "Привет", settings);
    exit.join();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), kTelegramQuitting);
    EXPECT_EQ(state_.session->session, nullptr) << "no session went into the slot";
    EXPECT_EQ(live_sessions(), exit_closes_it ? 0u : 1u) << "the memory was opened by none but the holder";
    EXPECT_TRUE(model_.requests().empty());
    EXPECT_FALSE(state_.turn_in_flight->load());
    holder->release();
    state_.session->session.reset();
  }
}

TEST_F(TelegramBridgeTest, AHolderPastTheWaitKeepsItsFlagAndTheSlotGetsOneSession) {
  state_.session->session = open_session();
  auto holder = take_session(state_);
  ASSERT_TRUE(holder && holder->has_session());
  RunnerSettings quick{20'000ms, 100ms, 300ms};
  auto answer = run_telegram_turn(state_, events_.emitter(), persona(), "Привет", quick);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->answer, "Ответ модели.");
  EXPECT_TRUE(state_.session_busy->busy) << "the holder's hand-out stands";
  EXPECT_EQ(state_.session->session, nullptr) << "nothing went into the slot behind the holder's back";
  EXPECT_EQ(live_sessions(), 1u) << "the runner's own session is closed";
  holder->release();
  EXPECT_NE(state_.session->session, nullptr);
  EXPECT_EQ(live_sessions(), 1u);
}

TEST_F(TelegramBridgeTest, APersonaSwitchedAfterTheMessageCameIsNotAnsweredForTheOldOne) {
  state_.session->session = open_session();
  session::Session* current = state_.session->session.get();
  telegram::BridgePersona old = persona();
  old.folder = seeded_.root() / "personas" / "ava";
  old.id = "ava";
  auto refused = run_telegram_turn(state_, events_.emitter(), old, "Привет");
  EXPECT_EQ(refused.error(), "персона сменилась — повторите сообщение");
  EXPECT_EQ(state_.session->session.get(), current) << "the new persona's session is back untouched";
  EXPECT_FALSE(state_.session_busy->busy);
  EXPECT_FALSE(state_.turn_in_flight->load());
  EXPECT_TRUE(model_.requests().empty());
}

// The window switches persona while a poll is out: the batch it brings in still belongs to the
// old persona, and so do its turns and its status. The page shows the new persona's conversation
// and settings by then; the old one's exchange would join that conversation, its status would
// paint its chats over the settings, and the next save would store them for the new one.
TEST_F(TelegramBridgeTest, TheTurnsAndStatusOfAPersonaSwitchedAwayAreNotShown) {
  auto gate = std::make_shared<tolva::testing::Gate>();
  auto bridge = start_with_poll_held(gate);
  bot_.queue({update(1, "Привет")});
  state_.persona_dir->set(seeded_.root() / "personas" / "ava");
  gate->open();
  ASSERT_EQ(bot_.wait_for_texts(1, 5s).size(), 1u) << "the old persona's chat is answered";
  for (int i = 0; i < 250 && telegram::load_state(seeded_.persona()).last_update_id != 1; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(telegram::load_state(seeded_.persona()).last_update_id, 1);
  std::this_thread::sleep_for(300ms);
  bridge.reset();
  EXPECT_TRUE(events_.of("telegram_status").empty()) << events_.of("telegram_status").front().dump();
  // Nor does its exchange join the conversation the window now shows, the new persona's.
  EXPECT_TRUE(events_.of("telegram_turn").empty()) << events_.of("telegram_turn").front().dump();
}

TEST_F(TelegramBridgeTest, SavingAnEnabledConfigurationWakesTheLoop) {
  ASSERT_TRUE(telegram::save_bot_token(seeded_.root(), "vela", kBotToken));
  auto bridge = start_loop();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(bot_.requests("/getUpdates").empty()) << "a bridge that is off never polls";
  TelegramSaveReq request{true, {100}, {7}, bot_.url()};
  auto saved = save_telegram_settings(seeded_.persona(), request, std::nullopt, true, *state_.telegram_wake);
  ASSERT_TRUE(saved) << saved.error();
  const auto woken = std::chrono::steady_clock::now();
  ASSERT_TRUE(bot_.wait_for("/getUpdates", 1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - woken, 3s) << "not the 30 s wait of a bridge that is off";
  EXPECT_EQ(offsets().front(), 0);
}

// Telegram numbers the updates of each bot on its own, and a poll's offset drops every update
// below it: the offset of the bot a new token replaces would swallow the new bot's messages. A
// new secret of the same bot (the digits before the colon) keeps counting where it was.
TEST_F(TelegramBridgeTest, ATokenOfAnotherBotStartsItsUpdatesAfresh) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    int64_t offset_after;
  };
  const std::vector<Case> cases = {
      {"another bot", "987654321:ZZyyXXwwVVuuTTssRRqqPPooNNmm", 0},
      {"the same bot, a new secret", "123456789:ZZyyXXwwVVuuTTssRRqqPPooNNmm", 500000},
      {"the same token again", kBotToken, 500000},
      {"no token given", std::nullopt, 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enable_bridge(500000);
    TelegramSaveReq request{false, {100}, {7}, bot_.url()};
    auto saved = save_telegram_settings(seeded_.persona(), request, c.token, false, *state_.telegram_wake);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(telegram::load_state(seeded_.persona()).last_update_id, c.offset_after);
  }
}

// The owner turns the bridge off, or takes a chat off the list, while a long poll is out: what
// that poll brings in is served under the settings as they are now, not as they were.
TEST_F(TelegramBridgeTest, SettingsSavedDuringAPollDecideWhatItBroughtIn) {
  struct Case {
    const char* what;
    bool enabled;
    std::vector<int64_t> chats;
    uint64_t rejected;
  };
  const std::vector<Case> cases = {
      {"turned off", false, {100}, 0},
      {"the chat taken off the list", true, {200}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PollingBotApi bot;
    ASSERT_NO_FATAL_FAILURE(bridge_from_the_start(bot.url()));
    auto gate = std::make_shared<tolva::testing::Gate>();
    bot.hold_polls(gate);
    bot.queue({update(1, "привет")});
    auto bridge = start_loop();
    ASSERT_TRUE(bot.wait_for("/getUpdates", 1, 5s));
    ASSERT_TRUE(telegram::save_config(seeded_.persona(), telegram::TelegramConfig{c.enabled, c.chats, {7}, bot.url(), 10}));
    gate->open();
    // Time for a wrong turn to begin; a refusal is waited for.
    std::this_thread::sleep_for(1500ms);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (telegram::load_state(seeded_.persona()).rejected_count != c.rejected &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    bridge.reset();
    EXPECT_TRUE(model_.requests().empty()) << "no turn ran";
    EXPECT_TRUE(bot.requests("/sendMessage").empty());
    EXPECT_EQ(telegram::load_state(seeded_.persona()).rejected_count, c.rejected);
  }
}

// The same while a turn of the batch runs (a turn may take minutes): the messages after it are
// served under the settings and token as they are when their turn comes. Turned off, they wait at
// Telegram, unseen; a chat taken off the list is refused; a new secret of the bot answers them.
TEST_F(TelegramBridgeTest, SettingsSavedDuringATurnDecideTheRestOfTheBatch) {
  const std::string new_secret = "123456789:ZZyyXXwwVVuuTTssRRqqPPooNNmm";
  struct Case {
    const char* what;
    bool enabled;
    std::vector<int64_t> chats;
    std::optional<std::string> token;  // saved with the settings
    size_t turns;
    int64_t last_update_id;
    uint64_t rejected;
  };
  const std::vector<Case> cases = {
      {"turned off", false, {100}, std::nullopt, 1, 1, 0},
      {"the chat taken off the list", true, {200}, std::nullopt, 1, 2, 1},
      {"a new secret of the same bot", true, {100}, new_secret, 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PollingBotApi bot;
    ASSERT_NO_FATAL_FAILURE(bridge_from_the_start(bot.url()));
    const size_t batches_before = events_.of("telegram_status").size();
    model_.handle("POST", kCompletions, [&](const tolva::testing::RecordedRequest&) {
      // The owner saves the settings while the first message's turn runs.
      EXPECT_TRUE(telegram::save_config(seeded_.persona(), telegram::TelegramConfig{c.enabled, c.chats, {7}, bot.url(), 10}));
      if (c.token) {
        EXPECT_TRUE(telegram::save_bot_token(seeded_.root(), "vela", *c.token));
      }
      return tolva::testing::Reply::sse({delta("Ответ модели."), sse_event("[DONE]")});
    });
    bot.queue({update(1, "первое"), update(2, "второе")});
    auto bridge = start_loop();
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (events_.of("telegram_status").size() == batches_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    bridge.reset();
    // Each turn shows "typing" first and ends in a reply, whichever token it went out with.
    std::vector<std::string> typing;
    std::vector<std::string> replies;
    for (const auto& request : bot.server().requests()) {
      if (request.path.ends_with("/sendChatAction")) typing.push_back(request.path);
      if (request.path.ends_with("/sendMessage")) replies.push_back(request.path);
    }
    EXPECT_EQ(typing.size(), c.turns) << "messages run as turns";
    ASSERT_EQ(replies.size(), c.turns);
    EXPECT_EQ(replies.back(), "/bot" + c.token.value_or(kBotToken) + "/sendMessage") << "the token of its time";
    const telegram::TelegramRuntimeState stored = telegram::load_state(seeded_.persona());
    EXPECT_EQ(stored.last_update_id, c.last_update_id);
    EXPECT_EQ(stored.rejected_count, c.rejected);
  }
}

// A save of another bot's token killed before any of its files is replaced leaves either the old
// bot with its offset (or polled from the start) or the new bot polled from the start: never the
// new bot with the old bot's offset, which would drop its messages below it on every poll.
TEST_F(TelegramBridgeTest, ASaveKilledPartWayNeverGivesTheNewBotTheOldOffset) {
  const std::string other_bot = "987654321:ZZyyXXwwVVuuTTssRRqqPPooNNmm";
  for (const std::string_view point : {"sync:telegram.json", "sync:telegram-state.json",
                                       "sync:vela_telegram-bot-token.key"}) {
    SCOPED_TRACE(std::string(point));
    enable_bridge(500000);
    ASSERT_TRUE(tolva::testing::stopped_at(point, [&] {
      TelegramSaveReq request{false, {100}, {7}, bot_.url()};
      (void)save_telegram_settings(seeded_.persona(), request, other_bot, false, *state_.telegram_wake);
    })) << "the save stopped there";
    const int64_t offset = telegram::load_state(seeded_.persona()).last_update_id;
    const std::optional<std::string> token = telegram::read_bot_token(seeded_.root(), "vela");
    ASSERT_TRUE(token);
    if (*token == other_bot) EXPECT_EQ(offset, 0);
    else EXPECT_TRUE(*token == kBotToken && (offset == 500000 || offset == 0)) << offset;
  }
}

// Two saves at once (a second press of the page's button while the first is on its way): the
// settings and the token that stay are one save's, never one save's chats and base with the
// other's token, which would then be sent to a base its owner never gave it.
TEST_F(TelegramBridgeTest, TwoSavesAtOnceLeaveOneSavesSettingsWithItsOwnToken) {
  struct Save {
    TelegramSaveReq request;
    std::string token;
  };
  const Save first{{false, {111}, {}, "http://127.0.0.1:9/first"}, "111111111:AAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
  const Save second{{false, {222}, {}, "http://127.0.0.1:9/second"}, "222222222:BBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};
  auto save = [&](const Save& s) {
    auto saved = save_telegram_settings(seeded_.persona(), s.request, s.token, false, *state_.telegram_wake);
    EXPECT_TRUE(saved) << saved.error();
  };
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::thread other([&] { save(first); });
    save(second);
    other.join();
    const telegram::TelegramConfig config = telegram::load_config(seeded_.persona());
    const std::optional<std::string> token = telegram::read_bot_token(seeded_.root(), "vela");
    const bool first_stays = config.allowed_chat_ids == first.request.allowed_chat_ids && token == first.token;
    const bool second_stays = config.allowed_chat_ids == second.request.allowed_chat_ids && token == second.token;
    ASSERT_TRUE(first_stays || second_stays) << "chats " << json(config.allowed_chat_ids).dump() << " at "
                                             << config.api_base << " with the token of bot "
                                             << token.value_or("(none)").substr(0, 9);
  }
}

TEST_F(TelegramBridgeTest, PollsAfterTheLastHandledUpdate) {
  enable_bridge(41);
  EXPECT_EQ(first_two_offsets(update(42, "/status")), (std::vector<int64_t>{42, 43}));
  ASSERT_EQ(events_.of("telegram_status").size(), 1u);
  EXPECT_EQ(events_.of("telegram_status")[0]["status"]["processedCount"], 1);
}

// A state that cannot be saved (a full disk) does not make the loop serve the same messages on
// every pass: it polls past what it handled, and Telegram then lets them go.
TEST_F(TelegramBridgeTest, AStateThatCannotBeSavedDoesNotServeTheSameMessagesAgain) {
  enable_bridge(41);
  std::vector<int64_t> seen;
  {
    const tolva::testing::FileSizeLimit full_disk(64);
    seen = first_two_offsets(update(42, "/status"));
  }
  EXPECT_EQ(telegram::load_state(seeded_.persona()).last_update_id, 41) << "the batch's save failed";
  EXPECT_EQ(seen, (std::vector<int64_t>{42, 43}));
  EXPECT_EQ(bot_.texts().size(), 1u);
}

TEST_F(TelegramBridgeTest, AStoredOffsetAtTheLargestNumberIsPolledWithoutOverflow) {
  enable_bridge(std::numeric_limits<int64_t>::max());
  auto bridge = start_loop();
  ASSERT_TRUE(bot_.wait_for("/getUpdates", 1, 5s));
  bridge.reset();
  EXPECT_EQ(offsets().front(), std::numeric_limits<int64_t>::max());
}

TEST_F(TelegramBridgeTest, AnUpdateWithoutAMessageIsPassedNotPolledAgain) {
  enable_bridge();
  // An edited message queued before the poll's `allowed_updates` took effect.
  const json edited{{"update_id", 42}, {"edited_message", {{"chat", {{"id", 100}}}, {"text", "x"}}}};
  // Telegram answers at once while updates are queued; only an empty poll waits out the floor.
  BridgeLoopSettings settings;
  settings.empty_poll_floor = 60s;
  EXPECT_EQ(first_two_offsets(edited, std::move(settings)), (std::vector<int64_t>{0, 43}));
  EXPECT_EQ(telegram::load_state(seeded_.persona()).last_update_id, 42);
  EXPECT_TRUE(events_.of("telegram_status").empty()) << "no batch was served";
}

TEST_F(TelegramBridgeTest, ABotApiThatAnswersAtOnceWithNothingIsNotPolledInATightLoop) {
  enable_bridge();
  bot_.server().reply("POST", kBotPath + "/getUpdates", tolva::testing::Reply::json(200, R"({"ok":true,"result":[]})"));
  auto bridge = start_loop();  // the default floor of 1 s
  ASSERT_TRUE(bot_.wait_for("/getUpdates", 1, 5s));
  std::this_thread::sleep_for(2500ms);
  const auto stopping = std::chrono::steady_clock::now();
  bridge.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s) << "stopping cuts the wait short";
  EXPECT_LE(bot_.requests("/getUpdates").size(), 5u);
}

TEST_F(TelegramBridgeTest, AFailedPollIsRecordedAndRetriedAfterTheBackOff) {
  enable_bridge();
  bot_.queue_reply(tolva::testing::Reply::json(502, "<html>bad gateway</html>"));
  auto bridge = start_loop();  // the default back-off of 6 s
  ASSERT_TRUE(bot_.wait_for("/getUpdates", 1, 5s));
  const auto failed = std::chrono::steady_clock::now();
  ASSERT_TRUE(bot_.wait_for("/getUpdates", 2, 10s));
  const auto gap = std::chrono::steady_clock::now() - failed;
  EXPECT_GE(gap, 5800ms);
  EXPECT_LT(gap, 8s);
  // The next empty poll cleared the error and noted the poll.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (telegram::load_state(seeded_.persona()).last_error && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  bridge.reset();
  const auto state = telegram::load_state(seeded_.persona());
  EXPECT_EQ(state.last_error, std::nullopt);
  EXPECT_TRUE(state.last_poll_at.has_value());
}

TEST_F(TelegramBridgeTest, TheErrorIsStoredWithoutTheToken) {
  enable_bridge();
  bot_.queue_reply(tolva::testing::Reply::json(401, R"({"ok":false,"description":"Unauthorized )" + kBotToken + R"("})"));
  BridgeLoopSettings settings;
  settings.error_backoff = 10s;
  auto bridge = start_loop(settings);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!telegram::load_state(seeded_.persona()).last_error && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto stopping = std::chrono::steady_clock::now();
  bridge.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s) << "stopping cuts the back-off short";
  EXPECT_EQ(telegram::load_state(seeded_.persona()).last_error, "Telegram API HTTP 401: Unauthorized [REDACTED_TG_TOKEN]");
}

TEST_F(TelegramBridgeTest, StoppingEndsAWaitingPoll) {
  auto gate = std::make_shared<tolva::testing::Gate>();
  auto bridge = start_with_poll_held(gate);
  const auto stopping = std::chrono::steady_clock::now();
  bridge.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2500ms);
  gate->open();
}

// The program quits while a message's turn waits on a model that keeps its stream alive: the quit
// ends the turn, and the message stays as a stopped program leaves it, unanswered and unseen, so
// Telegram hands it back after the restart. No error reply goes to the chat.
TEST_F(TelegramBridgeTest, TheQuitDuringATurnLeavesItsMessageForTheNextStart) {
  enable_bridge(41);
  tolva::testing::Reply alive = tolva::testing::Reply::sse({delta("нача")});
  for (int i = 0; i < 300; ++i) alive.then(": ping\n\n", 100ms);
  model_.reply("POST", kCompletions, alive);
  bot_.queue({update(42, "сделай отчёт")});
  auto bridge = start_loop();
  ASSERT_TRUE(model_.wait_for_requests(1, 10s));
  state_.provider_pool->shutdown_all();
  // The turn ends on the quit alone; the loop is joined only later at exit.
  ASSERT_TRUE(testing::wait_for_turn_end(*state_.turn_in_flight, 3s));
  bridge.reset();
  EXPECT_TRUE(bot_.requests("/sendMessage").empty());
  const telegram::TelegramRuntimeState stored = telegram::load_state(seeded_.persona());
  EXPECT_EQ(stored.last_update_id, 41);
  EXPECT_EQ(stored.processed_count, 0u);
  EXPECT_EQ(stored.last_error, std::nullopt);
  EXPECT_TRUE(events_.of("telegram_turn").empty());
}

}  // namespace
}  // namespace tolva::shell
