// Mail drafts after a window turn: a mail_draft tag in the answer becomes one pending draft and
// one "mail_draft" event before "done"; a repeat in the same answer, or a draft the model's tools
// made during the turn to the same recipient in other letter case, is not made twice; a draft
// that waited before the turn is no reason to skip the tag, and is not announced again. A
// subject is compared as the draft stores it, so a line break in a repeated tag makes no second draft.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "mail/drafts.h"
#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

std::string tag(const std::string& to, const std::string& subject) {
  return json{{"do", "mail_draft"}, {"to", to}, {"subject", subject}, {"body", "Добрый день."}}.dump();
}

mail::DraftInput input(const std::string& to, const std::string& subject) {
  mail::DraftInput draft;
  draft.to = to;
  draft.subject = subject;
  draft.body = "Черновик.";
  return draft;
}

TEST(WindowTurnDrafts, MailDraftTagsInTheAnswerBecomeDraftsOnceEach) {
  ScopedEnv key("OPENAI_API_KEY", "sk-test-window-turn");
  struct Case {
    const char* title;
    std::optional<mail::DraftInput> waiting;    // pending before the turn
    std::optional<mail::DraftInput> tool_made;  // made while the model answers
    std::string answer;
    std::vector<std::string> announced;  // "to|subject" of each "mail_draft" event, in order
    size_t pending_after;
  };
  const std::string repeat = tag("anna@example.com", "Отчёт");
  const std::vector<Case> cases = {
      {"one tag written twice", std::nullopt, std::nullopt,
       "Готовлю письмо. " + repeat + " И ещё раз: " + repeat, {"anna@example.com|Отчёт"}, 1},
      {"refused and blank tags are dropped", std::nullopt, std::nullopt,
       tag("не адрес", "Отчёт") + tag("anna@example.com", "  ") + repeat, {"anna@example.com|Отчёт"}, 1},
      {"made by a tool in other letter case", std::nullopt, input("Anna@Example.COM", "Отчёт"), repeat,
       {"Anna@Example.COM|Отчёт"}, 1},
      {"a tool draft with another subject", std::nullopt, input("anna@example.com", "отчёт"), repeat,
       {"anna@example.com|Отчёт", "anna@example.com|отчёт"}, 2},
      {"waiting before the turn", input("anna@example.com", "Отчёт"), std::nullopt, repeat,
       {"anna@example.com|Отчёт"}, 2},
      // The stored subject has its line break turned into a space; the repeat still matches it.
      {"a subject with a line break written twice", std::nullopt, std::nullopt,
       tag("anna@example.com", "Отчёт\nза март") + " " + tag("anna@example.com", "Отчёт\nза март"),
       {"anna@example.com|Отчёт за март"}, 1},
      {"made by a tool, repeated with a line break", std::nullopt, input("anna@example.com", "Отчёт за март"),
       tag("anna@example.com", "Отчёт\nза март"), {"anna@example.com|Отчёт за март"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SeededRoot seeded;
    const fs::path persona = seeded.persona();
    if (c.waiting) {
      ASSERT_TRUE(mail::create_draft(persona, *c.waiting));
    }
    FakeHttpServer model;
    const std::string answer = c.answer;
    const std::optional<mail::DraftInput> tool_made = c.tool_made;
    model.handle("POST", kCompletions, [persona, answer, tool_made](const tolva::testing::RecordedRequest&) {
      if (tool_made) {
        EXPECT_TRUE(mail::create_draft(persona, *tool_made));
      }
      return Reply::sse({delta(answer), sse_event("[DONE]")});
    });
    const std::string url = model.url();
    ScopedEnv base("TOLVA_OPENAI_BASE_URL", url.c_str());
    DriverProcess driver(seeded.root());
    ASSERT_TRUE(driver.call("tolva_init", json::object(), "init").contains("ok"));

    EXPECT_TRUE(started(driver.call("tolva_say", {{"text", "Напиши Анне про отчёт"}}, 1)));
    std::vector<json> events = events_until(driver, "done");
    std::vector<std::string> announced;
    for (const json& e : events) {
      if (e["t"] != "mail_draft") continue;
      const json& draft = e["draft"];
      EXPECT_EQ(draft["status"], "pending_approval");
      announced.push_back(draft["to"].get<std::string>() + "|" + draft["subject"].get<std::string>());
    }
    // The tool's draft is listed newest first, ahead of the drafts made from tags.
    std::sort(announced.begin(), announced.end());
    std::vector<std::string> expected = c.announced;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(announced, expected);
    auto pending = mail::list_drafts(persona, mail::DraftStatus::PendingApproval);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(pending->size(), c.pending_after);
  }
}

// When the model fails and the answer comes from local memory, it quotes earlier answers: a tag in
// them is a letter drafted then, not one asked for now.
TEST(WindowTurnDrafts, AnAnswerFromLocalMemoryDraftsNoLetterItQuotes) {
  ScopedEnv key("OPENAI_API_KEY", "sk-test-window-turn");
  SeededRoot seeded;
  const fs::path persona = seeded.persona();
  FakeHttpServer model;
  std::atomic<int> calls{0};
  const std::string written = "Пишу Анне про отчёт: " + tag("anna@example.com", "Отчёт");
  model.handle("POST", kCompletions, [&calls, written](const tolva::testing::RecordedRequest&) {
    if (calls++ == 0) return Reply::sse({delta(written), sse_event("[DONE]")});
    return Reply::json(500, R"({"error":{"message":"overloaded"}})");
  });
  const std::string url = model.url();
  ScopedEnv base("TOLVA_OPENAI_BASE_URL", url.c_str());
  DriverProcess driver(seeded.root());
  ASSERT_TRUE(driver.call("tolva_init", json::object(), "init").contains("ok"));

  EXPECT_TRUE(started(driver.call("tolva_say", {{"text", "Напиши Анне про отчёт"}}, 1)));
  (void)events_until(driver, "topics");
  EXPECT_TRUE(started(say_when_admitted(driver, {{"text", "Напиши Анне про отчёт"}}, 2)));
  std::vector<json> events = events_until(driver, "topics");

  ASSERT_NE(answer_text(events).find("mail_draft"), std::string::npos) << "the memory answer quotes the tag";
  EXPECT_EQ(first_at(kinds(events), "mail_draft"), long(events.size()));
  auto pending = mail::list_drafts(persona, mail::DraftStatus::PendingApproval);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->size(), 1u);
}

}  // namespace
}  // namespace tolva::shell
