// The quota route before a window turn: with the day's usage past the cooldown threshold the turn
// switches to the economy model, at the hard stop it answers from memory only; either way the
// route's notice reaches the page before the first piece of the answer. A ledger that cannot be
// read keeps the persona's model, says so, and is left as it is.
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "quota/policy.h"
#include "quota/quota.h"
#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

TEST(WindowTurnRoute, TheQuotaRouteIsAnnouncedBeforeTheAnswerAndChoosesTheModel) {
  ScopedEnv key("OPENAI_API_KEY", "sk-test-window-turn");
  struct Case {
    const char* title;
    uint64_t used_today;
    std::string notice;
    std::optional<std::string> model_asked;  // none: the cloud model is not asked at all
    bool broken_ledger = false;              // the usage ledger's first bytes overwritten
  };
  const std::vector<Case> cases = {
      {"cooldown", 8500, "охлаждение квоты (85% ≥ 80%): переключилась на экономную модель openai:gpt-4o-mini",
       "gpt-4o-mini"},
      {"hard stop", 10000, "достигнуто 100% лимита (100%): включён бесплатный режим «Только память»", std::nullopt},
      {"unreadable ledger", 10000,
       "не удалось проверить квоту: схема quota.sqlite: file is not a database — ответ идёт без учёта лимита",
       "gpt-4o", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SeededRoot seeded;
    quota::QuotaPolicy policy;
    policy.daily_token_limit = 10000;
    ASSERT_TRUE(quota::save_policy(seeded.persona(), policy));
    ASSERT_TRUE(quota::record_token_event(seeded.persona(), "interactive", "openai:gpt-4o", c.used_today, 0, false));
    const fs::path ledger = seeded.persona() / "quota.sqlite";
    std::optional<std::string> broken;
    if (c.broken_ledger) {
      auto bytes = read_file(ledger);
      ASSERT_TRUE(bytes);
      broken = "not a ledger, not at all" + bytes->substr(24);
      ASSERT_TRUE(write_file_atomic(ledger, *broken));
    }
    FakeHttpServer model;
    model.reply("POST", kCompletions, Reply::sse({delta("Экономно."), sse_event("[DONE]")}));
    const std::string url = model.url();
    ScopedEnv base("TOLVA_OPENAI_BASE_URL", url.c_str());
    DriverProcess driver(seeded.root());
    ASSERT_TRUE(driver.call("tolva_init", json::object(), "init").contains("ok"));

    EXPECT_TRUE(started(driver.call("tolva_say", {{"text", "Сколько у меня задач?"}}, 1)));
    std::vector<json> events = events_until(driver, "done");
    long notice_at = -1;
    long delta_at = -1;
    for (size_t i = 0; i < events.size(); ++i) {
      if (notice_at < 0 && events[i]["t"] == "notice" && events[i]["text"] == c.notice) notice_at = long(i);
      if (delta_at < 0 && events[i]["t"] == "delta") delta_at = long(i);
    }
    ASSERT_GE(notice_at, 0) << json(events).dump();
    ASSERT_GE(delta_at, 0) << json(events).dump();
    EXPECT_LT(notice_at, delta_at);
    EXPECT_EQ(events[notice_at].size(), 2u) << "a route notice is no technical notice";

    if (c.model_asked) {
      EXPECT_EQ(answer_text(events), "Экономно.");
      ASSERT_EQ(model.request_count(), 1u);
      EXPECT_EQ(json::parse(model.requests()[0].body)["model"], *c.model_asked);
    } else {
      EXPECT_EQ(model.request_count(), 0u);
    }
    if (broken) {
      EXPECT_EQ(read_file(ledger).value_or(""), *broken) << "the ledger is the user's to mend";
    }
  }
}

}  // namespace
}  // namespace tolva::shell
