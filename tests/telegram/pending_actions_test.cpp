// Creating and finding pending actions: unique codes (also without randomness), the offers of a
// file and of a mail draft, the confirmation grammar and the single-action lookup.
#include "telegram/pending_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/unicode.h"
#include "support/error_of.h"
#include "support/temp_workspace.h"

namespace tolva::telegram {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::TempWorkspace;

const ManualClock kClock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} + std::chrono::hours{7});

TelegramPendingAction action(std::string id, int64_t chat, PendingActionStatus status = PendingActionStatus::pending) {
  return TelegramPendingAction{std::move(id), chat, "t", SendFile{"/f", "", 1}, status, "Файл " + std::to_string(chat)};
}

// A random source that gives the digits in turn, then fails.
RandomHexSource digits(std::vector<std::string> values) {
  auto queue = std::make_shared<std::vector<std::string>>(std::move(values));
  return [queue]() -> Result<std::string> {
    if (queue->empty()) return fail("системный CSPRNG недоступен: test");
    std::string next = queue->front();
    queue->erase(queue->begin());
    return next;
  };
}

TEST(ActionCodes, AreUniqueAmongTheKeptRecords) {
  TelegramRuntimeState state;
  state.pending_actions = {action("TG-3F9A", 1, PendingActionStatus::executed), action("tg-beef", 1)};
  EXPECT_EQ(next_action_id(state, digits({"3f9a0000", "BEEF1111", "c0de2222"})), "TG-C0DE");

  const std::string random = next_action_id(TelegramRuntimeState{});
  ASSERT_EQ(random.size(), 7u);
  EXPECT_TRUE(random.starts_with("TG-"));
  EXPECT_EQ(random, uni::ascii_upper(random));

  // Without randomness the count goes on from the records' number until a code is free.
  TelegramRuntimeState counted;
  counted.pending_actions = {action("TG-0003", 1), action("TG-0004", 1)};
  EXPECT_EQ(next_action_id(counted, digits({})), "TG-0005");
  EXPECT_EQ(next_action_id(TelegramRuntimeState{}, digits({})), "TG-0001");
}

TEST(ConfirmationGrammar, AcceptsAWordAndAtMostACode) {
  struct Case {
    const char* text;
    std::optional<ConfirmCommand> expected;
  } cases[] = {
      {"да tg-3f9a", ConfirmCommand{true, "tg-3f9a"}},
      {"  OK TG-3F9A  ", ConfirmCommand{true, "TG-3F9A"}},
      {"YES", ConfirmCommand{true, std::nullopt}},
      {"/yes", ConfirmCommand{true, std::nullopt}},
      {"да", ConfirmCommand{true, std::nullopt}},
      {"подтверждаю TG-00AF", ConfirmCommand{true, "TG-00AF"}},
      {"отмена «TG-3F9A».", ConfirmCommand{false, "TG-3F9A"}},
      {"CANCEL tg-0001 и ещё слова", ConfirmCommand{false, "tg-0001"}},
      {"нет", ConfirmCommand{false, std::nullopt}},
      {"Да TG-3F9A", std::nullopt},
      {"yes, please", std::nullopt},
      {"no", std::nullopt},
      {"да расскажи подробнее", std::nullopt},
      {"да ,", std::nullopt},
      {"да TG-3F9", std::nullopt},
      {"да TG-3F9AB", std::nullopt},
      {"да XX-3F9A", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_confirm_command(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->approve, c.expected->approve) << c.text;
    EXPECT_EQ(parsed->code, c.expected->code) << c.text;
  }
}

TEST(SinglePendingAction, IsTheChatsOnlyOpenOne) {
  TelegramRuntimeState state;
  EXPECT_EQ(error_of(find_single_pending_id(state, 1)), "нет действий, ожидающих подтверждения");
  state.pending_actions = {action("TG-0001", 1), action("TG-0002", 2), action("TG-0003", 1, PendingActionStatus::cancelled)};
  EXPECT_EQ(find_single_pending_id(state, 1).value_or(""), "TG-0001");
  state.pending_actions.push_back(action("TG-0004", 1));
  EXPECT_EQ(error_of(find_single_pending_id(state, 1)), "несколько запросов, уточните код: TG-0001 (Файл 1), TG-0004 (Файл 1)");
}

class FileOffers : public ::testing::Test {
 protected:
  TempWorkspace ws_;
  TelegramRuntimeState state_;
};

TEST_F(FileOffers, AnAcceptedFileIsRecordedWithItsRealPath) {
  const fs::path file = ws_.write("docs/отчёт.pdf", "12345");
  fs::create_symlink(file, ws_.path("link.pdf"));
  const std::string real = fs::canonical(file).string();
  const std::string line = offer_file(state_, -100, FileRequest{ws_.path("link.pdf").string(), "квартал"}, kClock,
                                      digits({"ab120000"}));
  EXPECT_EQ(line, "Готова отправить файл «отчёт.pdf» (5 байт) из " + real +
                      ". Ответьте «да TG-AB12» для отправки или «отмена TG-AB12».");
  ASSERT_EQ(state_.pending_actions.size(), 1u);
  EXPECT_EQ(state_.pending_actions[0],
            (TelegramPendingAction{"TG-AB12", -100, "2026-03-09T07:00:00+00:00", SendFile{real, "квартал", 5},
                                   PendingActionStatus::pending, "Файл " + real + " (5 байт)"}));
}

TEST_F(FileOffers, RefusedFilesLeaveNoRecord) {
  ws_.write("folder/x", "x");
  const fs::path big = ws_.path("big.bin");
  const fs::path limit = ws_.path("limit.bin");
  std::ofstream(big).close();
  std::ofstream(limit).close();
  fs::resize_file(big, 26214401);
  fs::resize_file(limit, 26214400);
  struct Case {
    std::string path;
    std::string reason;  // empty: any refusal of the path gate
  } cases[] = {
      {ws_.path("folder").string(), "указанный путь не является файлом"},
      {big.string(), "файл больше 25 МиБ"},
      {ws_.path("missing.pdf").string(), "No such file or directory"},
      {"/etc/hostname", ""},
      {ws_.path("folder/../folder/x").string(), ""},
  };
  for (const Case& c : cases) {
    const std::string line = offer_file(state_, 1, FileRequest{c.path, ""}, kClock);
    ASSERT_TRUE(line.starts_with("Отправка файла отклонена безопасностью: ")) << line;
    if (!c.reason.empty()) {
      EXPECT_EQ(line, "Отправка файла отклонена безопасностью: " + c.reason) << c.path;
    }
  }
  EXPECT_TRUE(state_.pending_actions.empty());
  EXPECT_TRUE(offer_file(state_, 1, FileRequest{limit.string(), ""}, kClock).starts_with("Готова отправить файл «limit.bin» (26214400 байт)"));
}

TEST_F(FileOffers, ControlCharactersInPathsAreShownVisibly) {
  const fs::path file = ws_.write("a\u202Etxt.exe", "x");
  const std::string line = offer_file(state_, 1, FileRequest{file.string(), ""}, kClock, digits({"00010000"}));
  EXPECT_NE(line.find("«a[U+202E]txt.exe»"), std::string::npos) << line;
  EXPECT_EQ(line.find("\u202E"), std::string::npos);
  const auto& kind = std::get<SendFile>(state_.pending_actions.at(0).kind);
  EXPECT_EQ(kind.path, fs::canonical(file).string()) << "the stored path is the real one";
}

TEST(MailOffers, RecordTheDraftAndAnswerItsLine) {
  TelegramRuntimeState state;
  mail::MailDraft draft;
  draft.id = "draft-1";
  draft.to = "a@x.ru";
  draft.subject = "Счёт";
  EXPECT_EQ(offer_mail_draft(state, 7, draft, kClock, digits({"0a0b0000"})),
            "Черновик письма для a@x.ru («Счёт») ждёт подтверждения. Ответьте «да TG-0A0B» или «отмена TG-0A0B».");
  ASSERT_EQ(state.pending_actions.size(), 1u);
  EXPECT_EQ(state.pending_actions[0],
            (TelegramPendingAction{"TG-0A0B", 7, "2026-03-09T07:00:00+00:00", SendMailDraft{"draft-1", "a@x.ru", "Счёт"},
                                   PendingActionStatus::pending, "Письмо для a@x.ru («Счёт»)"}));
}

}  // namespace
}  // namespace tolva::telegram
