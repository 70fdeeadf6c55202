// The Telegram bridge in the command driver, as in the program: the loop polls the fake Bot API,
// serves allowed chats on the window's session with the model served by a loopback fake,
// refuses strangers, answers its commands, offers files and drafts and carries them out after a
// confirmation from the chat or from the window; and the three Telegram commands.
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_devin.h"
#include "keystore/keystore.h"
#include "mail/drafts.h"
#include "support/fake_smtp.h"
#include "telegram/runtime_state.h"
#include "telegram_support.h"
#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;
using namespace telegram_test;

class TelegramDriverTest : public WindowTurnTest {
 protected:
  void start_bridge(json users = json::array({7})) {
    start();
    const json saved = driver_->call("tolva_telegram_save_config",
                                     {{"cfg", {{"enabled", true}, {"allowedChatIds", {100}}, {"allowedUserIds", users},
                                               {"apiBase", bot_.url()}}},
                                      {"botToken", kBotToken}},
                                     "save");
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(saved["ok"]["botUsername"], "vela_bot");
  }
  void model_says(const std::string& answer) {
    model_.reply("POST", kCompletions, Reply::sse({delta(answer), sse_event("[DONE]")}));
  }
  json status() { return driver_->call("tolva_telegram_status", json::object(), "status")["ok"]; }
  telegram::TelegramRuntimeState stored() const { return telegram::load_state(seeded_.persona()); }
  // The code an offer line asks to confirm.
  // Waits for the status event that ends a batch, after its save.
  void batch_done() { ASSERT_TRUE(driver_->event("telegram_status").is_object()); }
  static std::string code_in(const std::string& reply) {
    const size_t at = reply.find("«да ");
    return at == std::string::npos ? "<no code>" : reply.substr(at + std::string("«да ").size(), 7);
  }

  // The bridge started and the code of its offer of a small file "a.pdf" in the root, once the
  // batch that made the offer is done; empty when no offer came.
  std::string offered_file_code() {
    const fs::path file = seeded_.root() / "a.pdf";
    std::ofstream(file) << "x";
    model_says("Вот. {\"do\":\"tg_send_file\",\"path\":\"" + file.string() + "\"}");
    start_bridge();
    bot_.queue({update(1, "пришли")});
    const auto offered = bot_.wait_for_texts(1);
    if (offered.size() != 1) return "";
    batch_done();
    return code_in(offered[0]);
  }

  PollingBotApi bot_;
};

TEST_F(TelegramDriverTest, ServesAllowedChatsOnTheWindowsSessionAndRefusesStrangers) {
  model_says("Привет из модели.");
  start_bridge();
  bot_.queue({update(1, "/status"), update(2, "посторонний-7311", 555, 9), update(3, "Привет"), update(4, "/topics"),
              update(5, "да расскажи подробнее")});
  const auto texts = bot_.wait_for_texts(4);
  ASSERT_EQ(texts.size(), 4u) << json(texts).dump();
  EXPECT_EQ(texts[0], "На связи (персона: vela, тема #1, ожидает подтверждения: 0). Напишите поручение — выполню на Вашем компьютере.");
  EXPECT_EQ(texts[1], "Привет из модели.");
  EXPECT_EQ(texts[2], "● #1 — Основная");
  EXPECT_EQ(texts[3], "Привет из модели.");
  // Only the two turns reached the model; the stranger's text never did.
  const auto asked = model_.requests();
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& request : asked) EXPECT_EQ(request.body.find("посторонний-7311"), std::string::npos);
  EXPECT_NE(asked[1].body.find("да расскажи подробнее"), std::string::npos);
  for (const auto& sent : bot_.requests("/sendMessage")) EXPECT_EQ(json::parse(sent.body)["chat_id"], 100);

  json turn = driver_->event("telegram_turn");
  ASSERT_TRUE(turn.is_object());
  EXPECT_EQ(turn["payload"], (json{{"t", "telegram_turn"}, {"chatId", 100}, {"user", "Привет"}, {"answer", "Привет из модели."}}));
  json shown = driver_->event("telegram_status");
  ASSERT_TRUE(shown.is_object());
  const json now = status();
  EXPECT_EQ(now["processedCount"], 4);
  EXPECT_EQ(now["rejectedCount"], 1);
  EXPECT_EQ(now["lastSeenUnauthorizedChatId"], 555);
  EXPECT_TRUE(now["lastError"].is_null());
  EXPECT_TRUE(now["lastPollAt"].is_string());
  EXPECT_EQ(stored().last_update_id, 5);
  // The turns went into the window's conversation.
  const json history = driver_->call("tolva_history", {{"limit", 10}}, "history");
  EXPECT_NE(history.dump().find("Привет из модели."), std::string::npos) << history.dump();
}

TEST_F(TelegramDriverTest, AFileOfferIsConfirmedAndSentAndALongAnswerGoesInPieces) {
  const fs::path file = seeded_.root() / "docs" / "отчёт.pdf";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "%PDF-1.4";
  model_.replies("POST", kCompletions,
                 {Reply::sse({delta("Готово. {\"do\":\"tg_send_file\",\"path\":\"" + file.string() + "\",\"caption\":\"отчёт\"}"),
                              sse_event("[DONE]")}),
                  Reply::sse({delta(std::string(3900, 'a') + std::string(3900, 'b')), sse_event("[DONE]")})});
  start_bridge();
  bot_.queue({update(1, "пришли отчёт")});
  auto texts = bot_.wait_for_texts(1);
  ASSERT_EQ(texts.size(), 1u);
  const std::string code = code_in(texts[0]);
  const std::string real = fs::canonical(file).string();
  EXPECT_EQ(texts[0], "Готово.\n\nГотова отправить файл «отчёт.pdf» (8 байт) из " + real + ". Ответьте «да " + code +
                          "» для отправки или «отмена " + code + "».");
  batch_done();
  EXPECT_EQ(status()["pendingActions"].size(), 1u);

  bot_.queue({update(2, "да " + code)});
  texts = bot_.wait_for_texts(2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Файл «отчёт.pdf» отправлен (" + code + ").");
  ASSERT_EQ(bot_.requests("/sendDocument").size(), 1u);
  EXPECT_NE(bot_.requests("/sendDocument")[0].body.find("%PDF-1.4"), std::string::npos);
  batch_done();
  EXPECT_EQ(status()["pendingActions"].size(), 0u);

  bot_.queue({update(3, "длинно")});
  texts = bot_.wait_for_texts(4);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], std::string(3900, 'a'));
  EXPECT_EQ(texts[3], std::string(3900, 'b'));
}

TEST_F(TelegramDriverTest, AMailOfferIsAnnouncedAndCanBeCancelled) {
  model_says(R"(Подготовила. {"do":"mail_draft","to":"a@x.ru","subject":"Счёт","body":"Текст"})");
  start_bridge();
  bot_.queue({update(1, "напиши письмо")});
  auto texts = bot_.wait_for_texts(1);
  ASSERT_EQ(texts.size(), 1u);
  const std::string code = code_in(texts[0]);
  EXPECT_EQ(texts[0], "Подготовила.\n\nЧерновик письма для a@x.ru («Счёт») ждёт подтверждения. Ответьте «да " + code +
                          "» или «отмена " + code + "».");
  batch_done();
  json draft = driver_->event("mail_draft");
  ASSERT_TRUE(draft.is_object());
  EXPECT_EQ(draft["payload"]["draft"]["to"], "a@x.ru");

  bot_.queue({update(2, "отмена " + code)});
  texts = bot_.wait_for_texts(2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Отменено действие " + code + " (Письмо для a@x.ru («Счёт»)).");
}

// When the model fails, the answer is read out of local memory and quotes the earlier answer: its
// tag offers no second letter.
TEST_F(TelegramDriverTest, AnAnswerFromLocalMemoryOffersNoLetterItQuotes) {
  std::atomic<int> calls{0};
  model_.handle("POST", kCompletions, [&calls](const tolva::testing::RecordedRequest&) {
    if (calls++ == 0) {
      return Reply::sse(
          {delta(R"(Пишу про счёт. {"do":"mail_draft","to":"a@x.ru","subject":"Счёт","body":"Текст"})"),
           sse_event("[DONE]")});
    }
    return Reply::json(500, R"({"error":{"message":"overloaded"}})");
  });
  start_bridge();
  bot_.queue({update(1, "напиши письмо про счёт")});
  ASSERT_EQ(bot_.wait_for_texts(1).size(), 1u);
  batch_done();
  bot_.queue({update(2, "напиши письмо про счёт")});
  auto texts = bot_.wait_for_texts(2);
  ASSERT_EQ(texts.size(), 2u);
  batch_done();

  // The chat sees the quote without its tag, which the bridge strips.
  ASSERT_NE(texts[1].find("Пишу про счёт."), std::string::npos) << texts[1];
  EXPECT_EQ(texts[1].find("ждёт подтверждения"), std::string::npos) << texts[1];
  auto pending = mail::list_drafts(seeded_.persona(), mail::DraftStatus::PendingApproval);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->size(), 1u);
}

TEST_F(TelegramDriverTest, AWindowApprovalDuringALongPollSendsOnce) {
  const std::string code = offered_file_code();
  ASSERT_FALSE(code.empty());

  // The next poll is held open while the window approves; then the chat says «да» as well.
  auto gate = std::make_shared<tolva::testing::Gate>();
  bot_.hold_polls(gate);
  const size_t polls = bot_.requests("/getUpdates").size();
  ASSERT_TRUE(bot_.wait_for("/getUpdates", polls + 1));
  const json resolved = driver_->call("tolva_telegram_resolve_pending", {{"actionId", code}, {"approve", true}}, "r");
  ASSERT_TRUE(resolved.contains("ok")) << resolved.dump();
  EXPECT_EQ(resolved["ok"]["message"], "Файл «a.pdf» отправлен (" + code + ").");
  EXPECT_EQ(resolved["ok"]["status"]["pendingActions"].size(), 0u);
  bot_.queue({update(2, "да")});
  gate->open();
  const auto texts = bot_.wait_for_texts(2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "нет действий, ожидающих подтверждения");
  EXPECT_EQ(bot_.requests("/sendDocument").size(), 1u);
  EXPECT_EQ(stored().pending_actions.at(0).status, telegram::PendingActionStatus::executed);

  const json again = driver_->call("tolva_telegram_resolve_pending", {{"actionId", " " + code + " "}, {"approve", true}}, "r2");
  EXPECT_EQ(again["err"], "ожидающее действие «" + code + "» не найдено");
}

// The quit ends the mail send of an approval made in the window, as it ends the window's own send:
// a mail server that drips its replies, each byte within the read limit, would otherwise hold the
// program's end for good. The draft and its action stay pending for the next start.
TEST_F(TelegramDriverTest, TheQuitEndsTheMailSendOfAWindowApproval) {
  std::atomic<bool> asked_to_send{false};
  tolva::testing::SmtpScript script;
  script.on_mail_from = [&] { asked_to_send = true; };
  script.drip_mail_from = true;
  tolva::testing::FakeMailServer smtp(tolva::testing::smtp_dialogue(std::move(script)));
  model_says(R"(Подготовила. {"do":"mail_draft","to":"a@x.ru","subject":"Счёт","body":"Текст"})");
  start_bridge();
  const json account = {{"email", "vela@example.org"}, {"imap_host", "127.0.0.1"}, {"imap_port", smtp.port()},
                        {"smtp_host", "127.0.0.1"}, {"smtp_port", smtp.port()}, {"tls", false}};
  ASSERT_TRUE(driver_->call("tolva_mail_save_account", {{"cfg", account}, {"password", "pw"}}, "mail").contains("ok"));
  bot_.queue({update(1, "напиши письмо")});
  const auto texts = bot_.wait_for_texts(1);
  ASSERT_EQ(texts.size(), 1u);
  const std::string code = code_in(texts[0]);
  batch_done();

  driver_->send({{"id", "r"}, {"cmd", "tolva_telegram_resolve_pending"}, {"args", {{"actionId", code}, {"approve", true}}}});
  for (int i = 0; i < 1000 && !asked_to_send; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(asked_to_send) << "the send never reached the server";
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(driver_->finish_with_code(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 15s) << "the send ended at the quit, not with the server";
  EXPECT_EQ(stored().pending_actions.at(0).status, telegram::PendingActionStatus::pending);
}

// The quit ends the window's calls to a Bot API gone silent, the file of an approval and the token
// test of a save, instead of waiting out each call's limit (40 s) before the program can end. The
// approval stays pending for the next start.
TEST_F(TelegramDriverTest, TheQuitEndsTheWindowsCallsToASilentBotApi) {
  const std::string code = offered_file_code();
  ASSERT_FALSE(code.empty());

  // Each answer would come within the call's limit, long after the quit.
  const std::string bot = R"({"ok":true,"result":{"username":"vela_bot"}})";
  bot_.server().reply("POST", kBotPath + "/sendDocument", Reply::json(200, "").then(bot, 30s));
  bot_.server().reply("GET", kBotPath + "/getMe", Reply::json(200, "").then(bot, 30s));
  const size_t token_tests = bot_.requests("/getMe").size();
  driver_->send({{"id", "r"}, {"cmd", "tolva_telegram_resolve_pending"}, {"args", {{"actionId", code}, {"approve", true}}}});
  driver_->send({{"id", "s"},
                 {"cmd", "tolva_telegram_save_config"},
                 {"args", {{"cfg", {{"enabled", true}, {"allowedChatIds", {100}}, {"apiBase", bot_.url()}}}}}});
  ASSERT_TRUE(bot_.wait_for("/sendDocument", 1));
  ASSERT_TRUE(bot_.wait_for("/getMe", token_tests + 1));
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(driver_->finish_with_code(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 15s) << "the calls ended at the quit, not with the Bot API";
  EXPECT_EQ(stored().pending_actions.at(0).status, telegram::PendingActionStatus::pending);
}

TEST_F(TelegramDriverTest, PermissionPromptsAreRefusedAtOnce) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  FakeDevin devin("swe-1.5", true, "");
  ASSERT_TRUE(keystore::save(seeded_.root(), "vela/model-name", "devin-acp"));
  ASSERT_TRUE(keystore::save(seeded_.root(), "vela/fallback-models", ""));
  start_bridge();
  bot_.queue({update(1, "Запиши заметку")});
  const auto texts = bot_.wait_for_texts(1, 30s);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "отказано");
  batch_done();
  for (const json& line : driver_->seen) {
    EXPECT_NE(line.value("payload", json::object()).value("t", ""), "permission_request") << line.dump();
  }
}

TEST_F(TelegramDriverTest, SavingTheSettings) {
  start();
  auto save = [&](const json& args) { return driver_->call("tolva_telegram_save_config", args, "save"); };
  // Off and not validated: stored without asking Telegram, even without a token.
  json off = save({{"cfg", {{"enabled", false}, {"allowed_chat_ids", {3, 1, 3}}, {"apiBase", " "}}}, {"validate", false}});
  ASSERT_TRUE(off.contains("ok")) << off.dump();
  EXPECT_EQ(off["ok"]["allowedChatIds"], json::array({1, 3}));
  EXPECT_EQ(off["ok"]["apiBase"], "https://api.telegram.org");
  EXPECT_EQ(off["ok"]["tokenConfigured"], false);
  EXPECT_EQ(bot_.server().request_count(), 0u);

  // On without a token: the settings stay saved, the test cannot run.
  EXPECT_EQ(save({{"cfg", {{"enabled", true}, {"apiBase", bot_.url() + "/"}}}, {"validate", false}})["err"],
            "укажите токен Telegram-бота (хранится только в keystore)");
  EXPECT_EQ(status()["apiBase"], bot_.url());
  EXPECT_EQ(status()["enabled"], true);

  EXPECT_EQ(save({{"cfg", {{"enabled", true}, {"apiBase", "http://tg.example.org"}}}})["err"],
            "Telegram API для внешнего адреса должен использовать https:// (получено: http://tg.example.org)");
  EXPECT_EQ(status()["apiBase"], bot_.url()) << "a refused base changes nothing";
  // A method address pasted whole as the base: refused without quoting the token, nor kept.
  const json pasted = save({{"cfg", {{"enabled", false}, {"apiBase", bot_.url() + "/bot" + kBotToken + "/getMe"}}},
                            {"validate", false}});
  ASSERT_TRUE(pasted.contains("err")) << "the token went into telegram.json";
  EXPECT_EQ(pasted["err"], "некорректный адрес Telegram API: " + bot_.url() + "/bot[REDACTED_TG_TOKEN]/getMe");
  EXPECT_EQ(status()["apiBase"], bot_.url());
  EXPECT_TRUE(save({{"cfg", {{"enabled", true}}}, {"botToken", "short:1"}})["err"].get<std::string>().starts_with(
      "токен Telegram-бота имеет неверный формат"));
  EXPECT_NE(save({{"cfg", {{"allowedChatIds", {1}}}}})["err"].get<std::string>().find("missing field `enabled`"),
            std::string::npos);

  // A refused token: Telegram's text without the token, the state untouched.
  bot_.server().reply("GET", kBotPath + "/getMe", Reply::json(401, R"({"ok":false,"description":"Unauthorized"})"));
  EXPECT_EQ(save({{"cfg", {{"enabled", true}, {"apiBase", bot_.url()}}}, {"botToken", kBotToken}})["err"],
            "Telegram API HTTP 401: Unauthorized");
  EXPECT_EQ(status()["tokenConfigured"], true) << "the token given is stored before the test";
  bot_.server().reply("GET", kBotPath + "/getMe", Reply::json(200, R"({"ok":true,"result":{"first_name":"Вела"}})"));
  json good = save({{"cfg", {{"enabled", false}, {"apiBase", bot_.url()}}}});
  ASSERT_TRUE(good.contains("ok")) << good.dump();
  EXPECT_EQ(good["ok"]["botUsername"], "Вела");
  EXPECT_TRUE(good["ok"]["lastError"].is_null());
  EXPECT_EQ(good.dump().find(kBotToken), std::string::npos);

  EXPECT_EQ(driver_->call("tolva_telegram_resolve_pending", {{"actionId", "TG-0001"}, {"approve", false}}, "r")["err"],
            "ожидающее действие «TG-0001» не найдено");
  ASSERT_TRUE(keystore::remove(seeded_.root(), "vela/telegram-bot-token"));
  EXPECT_EQ(driver_->call("tolva_telegram_resolve_pending", {{"actionId", "TG-0001"}, {"approve", true}}, "r")["err"],
            "токен Telegram-бота не задан в keystore");
}

}  // namespace
}  // namespace tolva::shell
