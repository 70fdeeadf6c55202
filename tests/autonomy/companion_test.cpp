// Delegation to a companion over a real data root, with the companion's model served by a
// loopback OpenAI fake: the built-in companion summoned once, the task and report envelopes in
// the two boxes, the run in the ledger, the journal and the quota, the model the companion uses,
// a failed turn, and every refusal with nothing written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "agent_link/mailbox.h"
#include "autonomy/companion.h"
#include "autonomy/run_reports.h"
#include "autonomy/status.h"
#include "autonomy_fixture.h"
#include "keystore/keystore.h"
#include "quota/quota.h"
#include "session/engine_env.h"
#include "session/summon.h"
#include "support/fake_http_server.h"
#include "support/held_summoning.h"

namespace tolva::autonomy::test {
namespace {

using nlohmann::json;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;
using tolva::testing::ScopedEnv;
using tolva::testing::sse_event;

constexpr const char* kCompletions = "/v1/chat/completions";
constexpr const char* kCovenant = "covenant:\n  - служить честно\n";

class Companion : public SchedulerTest {
 protected:
  Companion() {
    session::apply_engine_env_defaults();
    ws_.write("supply/covenant.yaml", kCovenant);
    fs::create_directories(dir());
    answer("Итоги сходятся.");
  }
  void answer(const std::string& text) {
    model_.reply("POST", kCompletions,
                 Reply::sse({sse_event(json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()), "data: [DONE]\n\n"}));
  }
  Result<CompanionRunEntry> delegate(const std::string& companion, const std::string& task, bool nested = false) {
    return delegate_to_companion(root(), dir(), "ava", {companion, task, nested, false}, clock_);
  }
  fs::path folder(const std::string& id) const { return root() / "personas" / id; }
  std::vector<agent_link::A2aEnvelope> inbox(const fs::path& persona) const {
    auto read = agent_link::A2aBox::read_jsonl(persona / "a2a" / "inbox.jsonl");
    EXPECT_TRUE(read) << read.error();
    return read.value_or(std::vector<agent_link::A2aEnvelope>{});
  }
  std::vector<json> model_requests() const {
    std::vector<json> out;
    for (const auto& r : model_.requests()) out.push_back(json::parse(r.body));
    return out;
  }

  FakeHttpServer model_;
  ScopedEnv key_{"OPENAI_API_KEY", "sk-test-companion"};
  std::string base_ = model_.url();
  ScopedEnv base_env_{"TOLVA_OPENAI_BASE_URL", base_.c_str()};
};

TEST_F(Companion, SummonsABuiltInCompanionOnceRunsTheTaskAndRecordsIt) {
  auto run = delegate("secretary", "  проверь почту \n");
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->id.starts_with("cmp-") && run->id.size() == 12u) << run->id;
  EXPECT_EQ(run->from_persona, "ava");
  EXPECT_EQ(run->companion_id, "secretary");
  EXPECT_EQ(run->task_text, "проверь почту");
  EXPECT_EQ(run->report_text, "Итоги сходятся.");
  EXPECT_EQ(run->status, "ok");
  const std::string prompt =
      "[Поручение от ava · режим компаньона (вложенный вызов других компаньонов запрещён)]\nпроверь почту";
  EXPECT_EQ(run->tokens_used, quota::estimate_tokens(prompt) + quota::estimate_tokens("Итоги сходятся."));
  EXPECT_EQ(run->created_at, "2026-03-07T10:00:00+00:00");
  EXPECT_EQ(run->finished_at, "2026-03-07T10:00:00+00:00");

  const std::string identity = ws_.read("personas/secretary/identity.yaml");
  EXPECT_NE(identity.find("orb_color: \"#f3b4c9\""), std::string::npos) << identity;
  ASSERT_FALSE(model_requests().empty());
  const std::string sent = model_requests().back().dump();
  const std::string escaped = json(prompt).dump();
  EXPECT_NE(sent.find(escaped.substr(1, escaped.size() - 2)), std::string::npos)
      << "the companion's turn carries the prompt: " << sent;

  const auto task_box = inbox(folder("secretary"));
  ASSERT_EQ(task_box.size(), 1u);
  EXPECT_EQ(task_box[0].id, run->a2a_task_id);
  EXPECT_EQ(task_box[0].kind, "task");
  EXPECT_EQ(task_box[0].from, "ava");
  EXPECT_EQ(task_box[0].body, (json{{"task", "проверь почту"}, {"depth", 1}}));
  auto acked = agent_link::A2aBox::read_acked(folder("secretary") / "a2a");
  ASSERT_TRUE(acked);
  EXPECT_TRUE(acked->contains(run->a2a_task_id));
  const auto reports = inbox(dir());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, run->a2a_report_id);
  EXPECT_EQ(reports[0].kind, "report");
  EXPECT_EQ(reports[0].summary, "Итоги сходятся.");
  EXPECT_EQ(reports[0].body, (json{{"task_id", run->a2a_task_id}, {"report", "Итоги сходятся."}}));

  auto status = status_info(dir());
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->companion_runs.size(), 1u);
  EXPECT_EQ(companion_entry_json(status->companion_runs[0]), companion_entry_json(*run));
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0][3], "autonomy.companion_delegate");
  EXPECT_EQ(entries[0][5], "secretary");
  EXPECT_EQ(entries[0][6], "ok");
  auto snapshot = quota::current_snapshot(dir(), clock_);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->background_day_tokens, run->tokens_used);

  // The second delegation finds the companion hired and summons nothing.
  answer("Второй отчёт.");
  auto second = delegate("secretary", "ещё раз");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->report_text, "Второй отчёт.");
  EXPECT_NE(second->id, run->id);
  EXPECT_EQ(ws_.read("personas/secretary/identity.yaml"), identity);
}

// Eight hex digits repeat now and then; a run drawn onto an earlier run's id must get a row of its
// own and leave the earlier run's record as it was.
TEST_F(Companion, ARunNeverTakesTheIdOfAnEarlierRun) {
  std::vector<std::string> draws = {std::string(32, 'a'), std::string(32, 'a'), std::string(32, 'b')};
  size_t drawn = 0;
  const RandomHexSource random = [&]() -> Result<std::string> { return draws.at(drawn++); };
  auto first = delegate_to_companion(root(), dir(), "ava", {"analyst", "первая задача"}, clock_, random);
  ASSERT_TRUE(first) << first.error();
  answer("Второй отчёт.");
  auto second = delegate_to_companion(root(), dir(), "ava", {"analyst", "вторая задача"}, clock_, random);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->id, "cmp-aaaaaaaa");
  EXPECT_EQ(second->id, "cmp-bbbbbbbb");

  auto status = status_info(dir());
  ASSERT_TRUE(status) << status.error();
  std::vector<std::string> rows;
  for (const CompanionRunEntry& run : status->companion_runs) rows.push_back(companion_entry_json(run).dump());
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> want = {companion_entry_json(*first).dump(), companion_entry_json(*second).dump()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rows, want);
}

// Two first delegations to a built-in companion at once: one summons it, the other waits for that
// and finds it hired, so both runs go through.
TEST_F(Companion, TwoFirstDelegationsAtOnceSummonTheCompanionOnceAndBothRun) {
  Result<CompanionRunEntry> runs[2] = {fail("not run"), fail("not run")};
  {
    std::jthread first([&] { runs[0] = delegate("backoffice", "опиши папку"); });
    std::jthread second([&] { runs[1] = delegate("backoffice", "опиши почту"); });
  }
  for (const auto& run : runs) {
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, "ok");
  }
  EXPECT_EQ(inbox(folder("backoffice")).size(), 2u);
  EXPECT_EQ(inbox(dir()).size(), 2u);
  auto status = status_info(dir());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->companion_runs.size(), 2u);
}

// The user summons a companion from the team page while a first delegation is summoning it: the
// page's summoning waits for the delegation's, so the delegation runs and the page is told the
// name is taken (before: the page's folder landed first and the delegation failed with "taken").
TEST_F(Companion, ASummonFromThePageDuringAFirstDelegationLeavesTheDelegationRunning) {
  Result<CompanionRunEntry> run = fail("not run");
  std::optional<Result<session::SummonOutcome>> page;
  {
    tolva::testing::HeldFirstSummoning held;
    std::jthread delegation([&] { run = delegate("analyst", "сверь итоги"); });
    ASSERT_TRUE(held.wait_until_held()) << "the delegation never started its summoning";
    std::jthread page_summon([&] {
      session::SummonInput in;
      in.name = "analyst";
      in.role = "мой аналитик";
      in.whom_i_serve = "Владелец";
      in.provider = "deepseek";
      in.voice = "jane";
      in.users = {"Владелец"};
      in.essence_personal = "Служу дому.";
      in.essence_position = "Аналитик.";
      in.nature = "Спокойная и внимательная к цифрам, проверяет каждый итог дважды.";
      in.job_duties = "сверка";
      in.approved = true;
      page.emplace(session::summon(root(), in, clock_));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the page's summoning runs or queues
    held.release();
    delegation.join();
    page_summon.join();
  }
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "ok");
  ASSERT_TRUE(page.has_value());
  ASSERT_FALSE(*page);
  EXPECT_EQ(page->error(), "имя analyst уже занято в этом доме — двух ивр с одним именем не бывает");
  EXPECT_NE(ws_.read("personas/analyst/job.yaml").find("title: \"аналитик документов\""), std::string::npos)
      << "the delegation's summoning holds the name";
}

// The companion's folder lands but its summoning fails after that (its core does not load back):
// the delegation ends with the summoning's error and gives the broken companion no task.
void spoil_placed_essence(const fs::path& folder) { std::ofstream(folder / "essence.yaml", std::ios::app) << "# spoilt\n"; }

TEST_F(Companion, ASummoningThatFailsAfterItsFolderLandedFailsTheDelegation) {
  session::set_placed_hook(spoil_placed_essence);
  auto run = delegate("analyst", "сверь итоги");
  session::set_placed_hook(nullptr);
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find("essence"), std::string::npos) << run.error();
  EXPECT_FALSE(fs::exists(folder("analyst") / "a2a" / "inbox.jsonl"));
  EXPECT_TRUE(model_requests().empty());
}

// A companion whose stored model is the placeholder "echo" uses the delegating persona's model.
TEST_F(Companion, AStoredEchoModelFallsThroughToTheDelegatingPersonasModel) {
  ASSERT_TRUE(keystore::save(root(), "analyst/model-name", "  echo "));
  ASSERT_TRUE(keystore::save(root(), "ava/model-name", "openai:gpt-4o-mini"));
  ASSERT_TRUE(delegate("analyst", "сверь"));
  ASSERT_FALSE(model_requests().empty());
  EXPECT_EQ(model_requests().back()["model"], "gpt-4o-mini");
}

TEST_F(Companion, AFailedTurnIsRecordedAsAnErrorAndLeavesTheTaskUnacknowledged) {
  // The companion's turn cannot be journalled: a folder stands where its journal file goes.
  ASSERT_TRUE(delegate("analyst", "первое"));
  const fs::path journal_file = root() / "journal" / "analyst.journal.yaml";
  fs::remove(journal_file);
  fs::create_directories(journal_file);
  auto run = delegate("analyst", "второе");
  ASSERT_FALSE(run);
  auto status = status_info(dir());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->companion_runs.size(), 2u);
  const auto& failed = status->companion_runs[0].task_text == "второе" ? status->companion_runs[0]
                                                                        : status->companion_runs[1];
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.report_text, run.error());
  EXPECT_FALSE(failed.a2a_report_id.has_value());
  auto acked = agent_link::A2aBox::read_acked(folder("analyst") / "a2a");
  ASSERT_TRUE(acked);
  EXPECT_FALSE(acked->contains(failed.a2a_task_id));
  EXPECT_EQ(journal().back()[6], "error");
  EXPECT_EQ(inbox(dir()).size(), 1u) << "only the first run reported back";
}

TEST_F(Companion, QuittingEndsACompanionWhoseAgentHangs) {
  // The companion's model is an agent that starts and never answers.
  tolva::testing::TempWorkspace agents;
  const fs::path pid_file = agents.root() / "devin.pid";
  const fs::path program = agents.root() / "devin";
  std::ofstream(program) << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 600\n";
  ::chmod(program.c_str(), 0755);
  const std::string path = agents.root().string() + ":/usr/bin:/bin";
  ScopedEnv on_path{"PATH", path.c_str()};
  ASSERT_TRUE(keystore::save(root(), "analyst/model-name", "devin"));

  std::stop_source quitting;
  Result<CompanionRunEntry> run = fail("not run");
  std::jthread delegation([&] {
    run = delegate_to_companion(root(), dir(), "ava", {"analyst", "сверь", false, false, quitting.get_token()}, clock_);
  });
  // The shell creates the file before it writes the pid into it; a pid of 0 read in between
  // would make the check below signal the test's own process group.
  auto agent_pid = [&] {
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    return pid;
  };
  pid_t agent = 0;
  for (int i = 0; i < 2000 && (agent = agent_pid()) <= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(agent, 0) << "the companion's agent never started";

  quitting.request_stop();
  delegation.join();  // before the fix: only after the agent's 10-minute idle limit
  EXPECT_NE(::kill(agent, 0), 0) << "the agent is gone";
  auto status = status_info(dir());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->companion_runs.size(), 1u);
  EXPECT_NE(status->companion_runs[0].status, "running") << "the run is recorded as ended";
}

TEST_F(Companion, RefusalsWriteNothing) {
  struct Case {
    std::string companion;
    std::string task;
    bool nested;
    std::string error;
  };
  const std::string long_name(65, 'a');
  const Case cases[] = {
      {"analyst", "задача", true, "вложенный запуск компаньона из компаньона запрещён (глубина <= 1)"},
      {" bad id", " \t ", false, "текст задачи компаньону пуст"},
      {" analyst", "задача", false, "некорректное имя компаньона:  analyst"},
      {long_name, "задача", false, "некорректное имя компаньона: " + long_name},
      {"Analyst", "задача", false, "помощник «Analyst» ещё не нанят (призовите его в Команде)"},
      {"ava", "задача", false, "нельзя поручить задачу самой себе"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.companion);
    auto run = delegate(c.companion, c.task, c.nested);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.error);
  }
  fs::remove(root() / "supply" / "covenant.yaml");
  auto no_covenant = delegate("backoffice", "разбери папку");
  ASSERT_FALSE(no_covenant);
  EXPECT_EQ(no_covenant.error(), "отсутствует supply/covenant.yaml для призыва компаньона");
  ws_.write("supply/covenant.yaml", kCovenant);

  // The background budget spent: refused before any envelope, row or session.
  ASSERT_TRUE(quota::record_token_event(dir(), "schedule", "openai:gpt-4o", 100000, 0, false, clock_));
  auto blocked = delegate("backoffice", "разбери папку");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "запуск компаньона отклонён лимитом квоты: фоновый дневной или общий лимит исчерпан (100000/100000 ток.)");
  EXPECT_FALSE(fs::exists(folder("backoffice") / "a2a" / "inbox.jsonl"));
  EXPECT_TRUE(model_requests().empty());
  auto status = status_info(dir());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->companion_runs.empty());
  EXPECT_TRUE(journal().empty());
}

TEST(CompanionRequests, FindsTheTasksAnAnswerNames) {
  using Pairs = std::vector<CompanionTaskRequest>;
  struct Case {
    const char* label;
    std::string text;
    Pairs expected;
  } cases[] = {
      {"one among others",
       R"(Sure. {"do": "companion_task", "to": " analyst ", "task": "check the totals"} and {"do":"other"})",
       {{"analyst", "check the totals"}}},
      {"blank to", R"({"do": "companion_task", "to": " ", "task": "b"})", {}},
      {"no task", R"({"do": "companion_task", "to": "a"})", {}},
      {"task not a text", R"({"do": "companion_task", "to": "a", "task": 5})", {}},
      {"another do naming the word", R"({"do": "say", "text": "\"companion_task\"", "to": "a", "task": "b"})", {}},
      {"unclosed", R"({"do": "companion_task", "to": "a", "task": "b")", {}},
      {"a stray brace hides nothing after it",
       R"(if (x) { y(); {"do": "companion_task", "to": "a", "task": "b"} end)", {{"a", "b"}}},
      {"brace in a string", R"({"do": "companion_task", "to": "a", "task": "use } here"})", {{"a", "use } here"}}},
      {"nested in another object", R"({"x": {"do": "companion_task", "to": "a", "task": "b"}})", {}},
      {"three in order",
       R"({"do":"companion_task","to":"a","task":"1"} {"do":"companion_task","to":"b","task":"2"} )"
       R"({"do":"companion_task","to":"c","task":"3"})",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_companion_requests(c.text), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace tolva::autonomy::test
