// Carrying out and cancelling pending actions against the fake Bot API and a scripted SMTP
// server: the texts, the statuses stored, the journal, retries after a failure, two approvals of
// one action at the same moment, and a run cut short by the program's end.
#include "telegram/resolve_action.h"

#include <thread>

#include "common/unicode.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "support/error_of.h"
#include "support/fake_mail_server.h"
#include "support/fake_smtp.h"
#include "telegram/pending_actions.h"
#include "telegram/runtime_state.h"
#include "telegram_fixture.h"

namespace tolva::telegram {
namespace {

using tolva::testing::error_of;
using tolva::testing::Reply;
using namespace testing;

class Resolve : public BridgeTest {
 protected:
  // A pending file offer in chat 100 for a file of the workspace; its code.
  std::string offer(const std::string& name = "a.pdf") {
    const fs::path file = ws_.write("docs/" + name, "PDF");
    std::string code;
    auto saved = update_state(persona_.folder, [&](TelegramRuntimeState& state) -> Result<Save> {
      offer_file(state, 100, FileRequest{file.string(), "подпись"}, clock_);
      code = state.pending_actions.back().id;
      return Save::yes;
    });
    EXPECT_TRUE(saved) << error_of(saved);
    return code;
  }
  Result<ResolvedAction> resolve(const std::string& code, bool approve) {
    return resolve_pending_action(persona_, config(), kBotToken, ActionCode{code}, approve, services_);
  }
  // sendDocument answers once the test opens the gate: a send held on its way.
  std::shared_ptr<tolva::testing::Gate> hold_documents() {
    auto gate = std::make_shared<tolva::testing::Gate>();
    tg_.handle("POST", kBotPath + "/sendDocument", [gate](const tolva::testing::RecordedRequest&) {
      gate->wait(5000ms);
      return Reply::json(200, R"({"ok":true,"result":{}})");
    });
    return gate;
  }
  PendingActionStatus stored_status(const std::string& code) const {
    for (const auto& action : load_state(persona_.folder).pending_actions) {
      if (action.id == code) return action.status;
    }
    ADD_FAILURE() << code << " not stored";
    return PendingActionStatus::pending;
  }
};

TEST_F(Resolve, ApprovingSendsTheFileOnceToTheOffersChat) {
  const std::string code = offer();
  auto done = resolve("  " + uni::ascii_lower(code) + " ", true);
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_EQ(done->message, "Файл «a.pdf» отправлен (" + code + ").");
  EXPECT_EQ(done->status, PendingActionStatus::executed);
  EXPECT_EQ(stored_status(code), PendingActionStatus::executed);
  ASSERT_EQ(requests_to("/sendDocument"), 1u);
  const std::string body = tg_.requests().back().body;
  EXPECT_NE(body.find("name=\"chat_id\"\r\n\r\n100\r\n"), std::string::npos);
  EXPECT_NE(body.find("подпись"), std::string::npos);

  EXPECT_EQ(error_of(resolve(code, true)), "ожидающее действие «" + code + "» не найдено");
  EXPECT_EQ(requests_to("/sendDocument"), 1u);

  const auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command_id, "telegram.send_document");
  EXPECT_EQ(rows[0].dialog_id, "telegram");
  EXPECT_EQ(rows[0].executor, "telegram");
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[0].outcome, "файл отправлен");
  EXPECT_TRUE(rows[0].event_id.starts_with("tg-") && rows[0].event_id.size() == 15) << rows[0].event_id;
  EXPECT_TRUE(rows[0].request_id.starts_with("tg-req-") && rows[0].request_id.size() == 15) << rows[0].request_id;
}

TEST_F(Resolve, AFailedSendLeavesTheActionPendingForAnotherTry) {
  const std::string code = offer();
  tg_.replies("POST", kBotPath + "/sendDocument",
              {Reply::json(400, R"({"ok":false,"description":"Bad Request: chat not found"})"),
               Reply::json(200, R"({"ok":true,"result":{}})")});
  EXPECT_EQ(error_of(resolve(code, true)), "Telegram API HTTP 400: Bad Request: chat not found");
  EXPECT_EQ(stored_status(code), PendingActionStatus::pending);
  ASSERT_TRUE(resolve(code, true));
  EXPECT_EQ(stored_status(code), PendingActionStatus::executed);
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(rows[0].outcome, "Telegram API HTTP 400: Bad Request: chat not found");
  EXPECT_NE(rows[0].safe_params.find(code), std::string::npos) << "a failure names the code";
  EXPECT_NE(rows[1].safe_params.find("a.pdf"), std::string::npos) << "a success names the file";
  EXPECT_NE(rows[0].event_id, rows[1].event_id);
}

// The owner took the offer's chat off the list (a group left, a chat handed on): approving the
// old offer, from the window or another chat, no longer sends the file there. It stays pending,
// and goes once the chat is listed again.
TEST_F(Resolve, AFileIsNotSentToAChatTakenOffTheList) {
  const std::string code = offer();
  auto refused = resolve_pending_action(persona_, config({200}), kBotToken, ActionCode{code}, true, services_);
  EXPECT_EQ(error_of(refused), "чат 100 больше не в списке разрешённых — файл не отправлен");
  EXPECT_EQ(requests_to("/sendDocument"), 0u);
  EXPECT_EQ(stored_status(code), PendingActionStatus::pending);
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].status, "error");
  auto listed_again = resolve_pending_action(persona_, config({100, 200}), kBotToken, ActionCode{code}, true,
                                                    services_);
  ASSERT_TRUE(listed_again) << error_of(listed_again);
  EXPECT_EQ(requests_to("/sendDocument"), 1u);
}

TEST_F(Resolve, CancellingIsRecordedAndFinal) {
  const std::string code = offer();
  auto cancelled = resolve(code, false);
  ASSERT_TRUE(cancelled) << error_of(cancelled);
  const std::string real = fs::canonical(ws_.path("docs/a.pdf")).string();
  EXPECT_EQ(cancelled->message, "Отменено действие " + code + " (Файл " + real + " (3 байт)).");
  EXPECT_EQ(stored_status(code), PendingActionStatus::cancelled);
  EXPECT_EQ(requests_to("/sendDocument"), 0u);
  EXPECT_EQ(error_of(resolve(code, true)), "ожидающее действие «" + code + "» не найдено");
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].command_id, "telegram.action_cancel");
  EXPECT_EQ(journal()[0].outcome, "отменено владельцем");
  EXPECT_EQ(error_of(resolve(" tg-zzzz ", false)), "ожидающее действие «tg-zzzz» не найдено");
}

TEST_F(Resolve, TwoApprovalsAtOnceSendOnce) {
  const std::string code = offer();
  auto gate = hold_documents();
  Result<ResolvedAction> first;
  std::jthread chat([&] { first = resolve(code, true); });
  ASSERT_TRUE(tg_.wait_for_requests(1, 5000ms));
  // The window approves while the chat's send is on its way.
  EXPECT_EQ(error_of(resolve(code, true)), "ожидающее действие «" + code + "» не найдено");
  EXPECT_EQ(error_of(resolve(code, false)), "ожидающее действие «" + code + "» не найдено");
  gate->open();
  chat.join();
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(requests_to("/sendDocument"), 1u);
  EXPECT_EQ(stored_status(code), PendingActionStatus::executed);
}

// The program ends (killed, the machine off) while the document is on its way: the file may be in
// the chat already. After the restart, a "да" must not send it a second time; the owner learns
// why and can close the action.
TEST_F(Resolve, ARunCutByTheProgramsEndIsNotRepeatedAfterARestart) {
  const std::string code = offer();
  auto gate = hold_documents();
  Result<ResolvedAction> first;
  std::jthread chat([&] { first = resolve(code, true); });
  ASSERT_TRUE(tg_.wait_for_requests(1, 5000ms));
  const auto stored = load_state(persona_.folder).pending_actions;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, PendingActionStatus::pending);
  EXPECT_EQ(stored[0].started_at, "2026-03-09T07:00:00+00:00") << "the disk shows the run began";

  BridgeServices restarted = services_;
  restarted.claims = std::make_shared<PendingClaims>();
  auto again = resolve_pending_action(persona_, config(), kBotToken, ActionCode{code}, true, restarted);
  EXPECT_EQ(error_of(again), "действие " + code +
                                 " уже начинало выполняться, но его итог неизвестен: файл мог уже "
                                 "прийти в чат, поэтому повторно не отправляю. Проверьте чат; «отмена " +
                                 code + "» закроет действие");
  EXPECT_EQ(requests_to("/sendDocument"), 1u);

  auto closed = resolve_pending_action(persona_, config(), kBotToken, ActionCode{code}, false, restarted);
  ASSERT_TRUE(closed) << error_of(closed);
  EXPECT_TRUE(closed->message.ends_with(". Его выполнение начиналось раньше и могло завершиться.")) << closed->message;
  EXPECT_EQ(stored_status(code), PendingActionStatus::cancelled);
  EXPECT_EQ(load_state(persona_.folder).pending_actions[0].started_at, std::nullopt);
  gate->open();
  chat.join();
  EXPECT_EQ(requests_to("/sendDocument"), 1u);
  EXPECT_EQ(stored_status(code), PendingActionStatus::cancelled);
}

// The whole file went out but no answer came back in time: Telegram may have it, so a second "да"
// does not send a second copy; the owner is told to look in the chat and can close the action.
// A send that never reached the server (nothing listening) stays open for another try.
TEST_F(Resolve, AFileThatWentOutUnansweredIsNotSentAgain) {
  const std::string code = offer();
  TelegramConfig unreachable = config();
  unreachable.api_base = "http://127.0.0.1:1";
  EXPECT_TRUE(error_of(resolve_pending_action(persona_, unreachable, kBotToken, ActionCode{code}, true, services_))
                  .starts_with("сеть Telegram sendDocument: "));
  EXPECT_EQ(load_state(persona_.folder).pending_actions[0].started_at, std::nullopt) << "nothing went: free to retry";

  auto gate = hold_documents();
  services_.limits = BotApiLimits{500ms, 1000ms};
  const std::string failed = error_of(resolve(code, true));
  EXPECT_TRUE(failed.starts_with("сеть Telegram sendDocument: ")) << failed;
  EXPECT_TRUE(failed.ends_with(". Итог неизвестен: файл мог уже прийти в чат, поэтому повторно не отправляю. Проверьте "
                               "чат; «отмена " + code + "» закроет действие")) << failed;
  gate->open();
  EXPECT_EQ(stored_status(code), PendingActionStatus::pending);
  EXPECT_EQ(error_of(resolve(code, true)),
            "действие " + code + " уже начинало выполняться, но его итог неизвестен: файл мог уже прийти в чат, поэтому "
                                 "повторно не отправляю. Проверьте чат; «отмена " + code + "» закроет действие");
  EXPECT_EQ(requests_to("/sendDocument"), 1u);
  auto closed = resolve(code, false);
  ASSERT_TRUE(closed) << error_of(closed);
  EXPECT_EQ(stored_status(code), PendingActionStatus::cancelled);
}

TEST_F(Resolve, ApprovingAMailDraftSendsIt) {
  tolva::testing::FakeMailServer smtp(tolva::testing::smtp_dialogue(tolva::testing::SmtpScript{}));
  const std::string code = offered_mail_draft(smtp.port());
  services_.mail.transport.connect_timeout = 3000ms;
  auto sent = resolve(code, true);
  ASSERT_TRUE(sent) << error_of(sent);
  EXPECT_EQ(sent->message, "Письмо для a@x.ru («Счёт») отправлено (" + code + ").");
  EXPECT_EQ(stored_status(code), PendingActionStatus::executed);
  EXPECT_EQ(smtp.connections(), 1u);
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command_id, "telegram.send_mail_draft");
  EXPECT_EQ(rows[0].outcome, "a@x.ru");
}

// The owner sent or discarded the draft in the window before answering in the chat: the offer is
// closed with what became of the draft, and nothing is sent.
TEST_F(Resolve, AnOfferOfADraftSentOrDiscardedInTheWindowClosesWithoutASend) {
  struct Case {
    bool sent;
    std::string message;  // after the code's place
    PendingActionStatus status;
  };
  const Case cases[] = {
      {true, "Письмо для a@x.ru («Счёт») уже отправлено ранее — повторно не отправляю (", PendingActionStatus::executed},
      {false, "Черновик письма для a@x.ru («Счёт») уже отклонён — письмо не отправлено (", PendingActionStatus::cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent ? "sent" : "discarded");
    tolva::testing::FakeMailServer smtp(tolva::testing::smtp_dialogue(tolva::testing::SmtpScript{}));
    const std::string code = offered_mail_draft(smtp.port());
    const std::string draft_id = std::get<SendMailDraft>(load_state(persona_.folder).pending_actions.back().kind).draft_id;
    auto settled = c.sent ? mail::update_draft(persona_.folder, draft_id,
                                               [](mail::MailDraft& draft) -> Status {
                                                 draft.status = mail::DraftStatus::Sent;
                                                 draft.sent_at = "2026-03-09T07:00:00+00:00";
                                                 return {};
                                               })
                          : mail::discard_draft(persona_.folder, draft_id);
    ASSERT_TRUE(settled) << error_of(settled);
    auto answered = resolve(code, true);
    ASSERT_TRUE(answered) << error_of(answered);
    EXPECT_EQ(answered->message, c.message + code + ").");
    EXPECT_EQ(answered->status, c.status);
    EXPECT_EQ(stored_status(code), c.status);
    EXPECT_EQ(smtp.connections(), 0u);
  }
  EXPECT_TRUE(journal().empty()) << "the bridge carried nothing out";
}

TEST_F(Resolve, AMailDraftThatCannotGoStaysPending) {
  mail::MailDraft draft;
  draft.id = "draft-missing";
  draft.to = "a@x.ru";
  draft.subject = "S";
  std::string code;
  ASSERT_TRUE(update_state(persona_.folder, [&](TelegramRuntimeState& state) -> Result<Save> {
    offer_mail_draft(state, 100, draft, clock_);
    code = state.pending_actions.back().id;
    return Save::yes;
  }));
  const std::string error = error_of(resolve(code, true));
  EXPECT_NE(error, "<no error>");
  EXPECT_EQ(stored_status(code), PendingActionStatus::pending);
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].status, "error");
  EXPECT_EQ(journal()[0].outcome, error);
}

}  // namespace
}  // namespace tolva::telegram
