// The nine autonomy and quota commands through tolva-command-driver, the model served by a
// loopback OpenAI fake: the two statuses in their declared key order, the schedule edits with
// their one notification (none on a refusal), the keep-alive switch and the policy, run-now with
// its reply and its events in order before it, and a companion delegation (silent towards the
// window once it has switched to another persona).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_driver/seed_root.h"
#include "quota/quota.h"
#include "shell_fixture.h"
#include "fake_openai.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::DriverProcess;
using testing::FakeOpenAi;
using testing::NoProviderKeys;
using testing::SeededRoot;

// A successful answer gives "<ok>", so a test that expects a refusal fails with a readable
// mismatch instead of an exception about the missing key.
std::string error_of(const json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : "<ok>"; }

// Takes ordered_json because plain json keeps its keys sorted, which would hide the order in which
// the driver wrote them.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// An empty id makes the upsert assign one; a given id such as "job-1" is kept, so a test can name
// the job in later calls without reading the answer.
json daily_job(const std::string& id, bool enabled) {
  return {{"id", id},
          {"title", "Утро"},
          {"enabled", enabled},
          {"trigger", {{"type", "daily_at"}, {"hour", 23}, {"minute", 59}}},
          {"kind", {{"type", "prompt"}, {"prompt", "Что нового?"}}}};
}

class AutonomyCommands : public ::testing::Test {
 protected:
  // The payloads of the events read so far, in order, and forgets them.
  std::vector<json> events() {
    // Waits for nothing: it walks only the lines already read. Clearing `seen` means each call
    // covers the stretch since the previous one, so tests also call it bare to drop the events of
    // their setup. `raw` is left alone, which is why raw_event() still works afterwards.
    std::vector<json> out;
    for (const json& line : driver_.seen) {
      if (line.contains("event")) out.push_back(line["payload"]);
    }
    driver_.seen.clear();
    return out;
  }
  static std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const json& e : events) out.push_back(e["t"]);
    return out;
  }
  // The raw line of the last event of this kind, with its keys in the order they were written.
  ordered_json raw_event(const std::string& kind) const {
    // Searches from the newest line backwards, because `raw` keeps the whole session and earlier
    // events of the same kind are still in it.
    for (auto it = driver_.raw.rbegin(); it != driver_.raw.rend(); ++it) {
      ordered_json line = ordered_json::parse(*it);
      if (line.contains("event") && line["payload"]["t"] == kind) return line["payload"];
    }
    // A null value iterates as empty, so keys_of() gives an empty list and the key comparison
    // fails instead of throwing.
    return nullptr;
  }
  // Gives null both when no line has this id and when the answer was a refusal, since a missing
  // "ok" reads as null here.
  ordered_json raw_answer(int id) const {
    for (auto it = driver_.raw.rbegin(); it != driver_.raw.rend(); ++it) {
      ordered_json line = ordered_json::parse(*it);
      if (line.contains("id") && line["id"] == id) return line["ok"];
    }
    return nullptr;
  }

  // Declaration order matters: the driver is built last, from the root that seeded_ provides, and
  // destroyed first, while the model and the root still exist.
  NoProviderKeys no_keys_;
  FakeOpenAi model_{"Всё спокойно."};
  SeededRoot seeded_;
  DriverProcess driver_{seeded_.root()};
};

TEST_F(AutonomyCommands, StatusesAnswerTheirRecordsInDeclaredOrder) {
  json status = driver_.call("tolva_autonomy_status", json::object(), 1);
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  // The order is checked on the raw line because `status` has already been sorted by parsing. The
  // declared order is not alphabetical: keepAliveOnClose precedes activeCount.
  EXPECT_EQ(keys_of(raw_answer(1)),
            (std::vector<std::string>{"keepAliveOnClose", "activeCount", "schedules", "recentRuns", "companionRuns"}));
  EXPECT_EQ(status["ok"]["keepAliveOnClose"], true);
  json quota = driver_.call("tolva_quota_status", json::object(), 2);
  ASSERT_TRUE(quota.contains("ok")) << quota.dump();
  EXPECT_EQ(keys_of(raw_answer(2)).front(), "dayKey");
  EXPECT_EQ(quota["ok"]["isEstimated"], true);
  // Reading either status changes nothing, so it must not notify.
  EXPECT_TRUE(events().empty());
}

TEST_F(AutonomyCommands, ScheduleEditsAnswerTheStatusAndNotifyOnce) {
  json added = driver_.call("tolva_schedule_upsert", {{"job", daily_job("", true)}}, 1);
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  ASSERT_EQ(added["ok"]["schedules"].size(), 1u);
  const std::string id = added["ok"]["schedules"][0]["id"];
  // The assigned id is "job-" and six more characters, 4 + 6 = 10.
  EXPECT_TRUE(id.starts_with("job-") && id.size() == 10u) << id;
  EXPECT_EQ(added["ok"]["activeCount"], 1);
  std::vector<json> sent = events();
  ASSERT_EQ(kinds(sent), (std::vector<std::string>{"autonomy"}));
  // This equality ignores key order; the next check covers it. The event carries its keys
  // alphabetically, unlike the answer to tolva_autonomy_status.
  EXPECT_EQ(sent[0]["status"], added["ok"]);
  EXPECT_EQ(keys_of(raw_event("autonomy")["status"]),
            (std::vector<std::string>{"activeCount", "companionRuns", "keepAliveOnClose", "recentRuns", "schedules"}));

  EXPECT_EQ(error_of(driver_.call("tolva_schedule_toggle", {{"jobId", "job-zzz"}, {"enabled", true}}, 2)),
            "расписание «job-zzz» не найдено");
  json untitled = daily_job("", true);
  // A title of spaces alone counts as missing.
  untitled["title"] = "   ";
  EXPECT_EQ(error_of(driver_.call("tolva_schedule_upsert", {{"job", untitled}}, 3)),
            "укажите название задачи по расписанию");
  json bad = daily_job("", true);
  // An unknown trigger type is refused as a bad argument, so the error names the command and the
  // argument, and the test looks for just those two names.
  bad["trigger"]["type"] = "weekly";
  const std::string refused = error_of(driver_.call("tolva_schedule_upsert", {{"job", bad}}, 4));
  EXPECT_NE(refused.find("`tolva_schedule_upsert`"), std::string::npos) << refused;
  EXPECT_NE(refused.find("`job`"), std::string::npos) << refused;
  EXPECT_TRUE(events().empty()) << "a refused edit sends nothing";

  json off = driver_.call("tolva_schedule_toggle", {{"jobId", id}, {"enabled", false}}, 5);
  ASSERT_TRUE(off.contains("ok")) << off.dump();
  EXPECT_EQ(off["ok"]["activeCount"], 0);
  json gone = driver_.call("tolva_schedule_delete", {{"jobId", id}}, 6);
  ASSERT_TRUE(gone.contains("ok")) << gone.dump();
  EXPECT_TRUE(gone["ok"]["schedules"].empty());
  // One event for the toggle and one for the delete.
  EXPECT_EQ(kinds(events()), (std::vector<std::string>{"autonomy", "autonomy"}));
}

TEST_F(AutonomyCommands, KeepAliveSwitchAndPolicySaveNotify) {
  ASSERT_TRUE(driver_.call("tolva_schedule_upsert", {{"job", daily_job("job-1", true)}}, 1).contains("ok"));
  // Drops the upsert's own event, so the check after the save counts the save alone.
  events();
  json saved = driver_.call("tolva_autonomy_save_config", {{"keepAliveOnClose", false}}, 2);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"]["keepAliveOnClose"], false);
  EXPECT_EQ(saved["ok"]["schedules"][0]["id"], "job-1") << "the jobs are kept";
  EXPECT_EQ(kinds(events()), (std::vector<std::string>{"autonomy"}));

  // The keys mix snake_case and camelCase, and both spellings are accepted. Out-of-range numbers
  // are clamped rather than refused: a daily limit of 1 becomes 5000 and a threshold of 100
  // becomes 99. The model name loses its surrounding spaces.
  json policy = {{"weekly_token_limit", 20000}, {"dailyTokenLimit", 1}, {"cooldown_threshold_pct", 100},
                 {"economy_model_spec", "  openai:gpt-4o-mini "}};
  json snapshot = driver_.call("tolva_quota_save_policy", {{"policy", policy}}, 3);
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  EXPECT_EQ(snapshot["ok"]["policy"]["daily_token_limit"], 5000);
  EXPECT_EQ(snapshot["ok"]["policy"]["cooldown_threshold_pct"], 99);
  EXPECT_EQ(snapshot["ok"]["policy"]["economy_model_spec"], "openai:gpt-4o-mini");
  std::vector<json> sent = events();
  ASSERT_EQ(kinds(sent), (std::vector<std::string>{"quota"}));
  EXPECT_EQ(sent[0]["status"], snapshot["ok"]);
  // Both spellings of one field in the same policy are refused, as neither value could be
  // preferred.
  const std::string twice = error_of(
      driver_.call("tolva_quota_save_policy", {{"policy", json::parse(R"({"dailyTokenLimit":1,"daily_token_limit":2})")}}, 4));
  EXPECT_NE(twice.find("`policy`"), std::string::npos) << twice;
}

TEST_F(AutonomyCommands, RunNowRunsASwitchedOffJobAndReportsItBeforeTheAnswer) {
  ASSERT_TRUE(driver_.call("tolva_schedule_upsert", {{"job", daily_job("job-1", false)}}, 1).contains("ok"));
  events();
  json ran = driver_.call("tolva_schedule_run_now", {{"jobId", "job-1"}}, 2);
  ASSERT_TRUE(ran.contains("ok")) << ran.dump();
  EXPECT_EQ(keys_of(raw_answer(2)), (std::vector<std::string>{"executed", "status", "quota"}));
  EXPECT_EQ(ran["ok"]["executed"], 1);
  EXPECT_EQ(ran["ok"]["status"]["recentRuns"][0]["status"], "ok");
  // A forced run is recorded under a slot key that starts with "manual:" and the job id.
  EXPECT_TRUE(ran["ok"]["status"]["recentRuns"][0]["slotKey"].get<std::string>().starts_with("manual:job-1:"));
  EXPECT_EQ(ran["ok"]["status"]["schedules"][0]["last_status"], "ok");
  EXPECT_GT(ran["ok"]["quota"]["backgroundDayTokens"].get<uint64_t>(), 0u);

  // As events() does not wait, all three must have been read by the time call() returned.
  std::vector<json> sent = events();
  ASSERT_EQ(kinds(sent), (std::vector<std::string>{"autonomy", "quota", "autonomy_run"}));
  // The event and the answer hold the same status, taken after the run, so it already includes
  // last_status and the new entry in recentRuns.
  EXPECT_EQ(sent[0]["status"], ran["ok"]["status"]);
  EXPECT_EQ(sent[1]["status"], ran["ok"]["quota"]);
  EXPECT_EQ(sent[2], (json{{"t", "autonomy_run"}, {"title", "Утро"}, {"status", "ok"}, {"summary", "Всё спокойно."},
                           {"deliveredTg", false}}));
  EXPECT_EQ(keys_of(raw_event("autonomy_run")),
            (std::vector<std::string>{"deliveredTg", "status", "summary", "t", "title"}));

  // A job id that names no job runs nothing by force.
  json none = driver_.call("tolva_schedule_run_now", {{"jobId", "job-zzz"}}, 3);
  ASSERT_TRUE(none.contains("ok")) << none.dump();
  // An unknown id is not an error here, unlike in the toggle: the answer is ok with nothing
  // executed, and both statuses are still sent, without an autonomy_run.
  EXPECT_EQ(none["ok"]["executed"], 0);
  EXPECT_EQ(kinds(events()), (std::vector<std::string>{"autonomy", "quota"}));

  // The background budget spent: the forced job is reported as skipped.
  ASSERT_TRUE(quota::record_token_event(seeded_.persona(), "schedule", "openai:gpt-4o", 100000, 0, false));
  // The 100000 tokens were recorded from the test's own process, and the running driver takes them
  // into account on this call. A skipped job still counts as executed, so only the status in the
  // third event tells the two apart.
  json skipped = driver_.call("tolva_schedule_run_now", {{"jobId", "job-1"}}, 4);
  ASSERT_TRUE(skipped.contains("ok")) << skipped.dump();
  EXPECT_EQ(skipped["ok"]["executed"], 1);
  sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["status"], "skipped_quota");
}

TEST_F(AutonomyCommands, CompanionDelegationAnswersTheRunAfterItsThreeEvents) {
  json run = driver_.call("tolva_companion_delegate", {{"companionId", "analyst"}, {"task", "сверь итоги"}}, 1);
  ASSERT_TRUE(run.contains("ok")) << run.dump();
  EXPECT_EQ(run["ok"]["companionId"], "analyst");
  EXPECT_EQ(run["ok"]["fromPersona"], "vela");
  EXPECT_EQ(run["ok"]["reportText"], "Всё спокойно.");
  EXPECT_EQ(keys_of(raw_answer(1)).front(), "id");
  std::vector<json> sent = events();
  // The run comes first here, whereas run-now sends its autonomy_run last.
  ASSERT_EQ(kinds(sent), (std::vector<std::string>{"companion_run", "autonomy", "quota"}));
  EXPECT_EQ(sent[0]["run"], run["ok"]);
  EXPECT_EQ(sent[1]["status"]["companionRuns"][0]["id"], run["ok"]["id"]);

  EXPECT_EQ(error_of(driver_.call("tolva_companion_delegate", {{"companionId", "analyst"}, {"task", "  "}}, 2)),
            "текст задачи компаньону пуст");
  // A string is not taken for a boolean; the refusal names the argument.
  EXPECT_EQ(error_of(driver_.call("tolva_companion_delegate",
                                  {{"companionId", "analyst"}, {"task", "x"}, {"deliverTg", "yes"}}, 3))
                .find("`deliverTg`") != std::string::npos,
            true);
  EXPECT_TRUE(events().empty());
}

// A companion's run leaves the main dialogue free, so the window may switch persona meanwhile.
// The run is still vela's; its events would fill the settings now shown for nova.
TEST_F(AutonomyCommands, ADelegationEndingAfterAPersonaSwitchTellsTheWindowNothing) {
  // The second persona must exist before the switch below can succeed.
  ASSERT_TRUE(tolva::testing::seed_standalone_root(seeded_.root(), "nova"));
  auto report = std::make_shared<tolva::testing::Gate>();
  // The model's reply is held until the gate opens, which keeps the delegation unfinished during
  // the switch.
  model_.answer_after(report, "Сверено.");
  // Sent without waiting for the answer, since that cannot come before the gate opens.
  driver_.send({{"id", 1}, {"cmd", "tolva_companion_delegate"}, {"args", {{"companionId", "analyst"}, {"task", "сверь"}}}});
  // Waits up to 3000 × 10 ms = 30 s for the model to be asked. This proves that the delegation
  // began under vela; without it the switch might be handled first.
  for (int i = 0; i < 3000 && model_.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(model_.requests().size(), 1u);
  ASSERT_TRUE(driver_.call("tolva_switch_persona", {{"id", "nova"}}, 2).contains("ok"));
  // Must come before the gate opens: it discards what the switch itself sent, and nothing from the
  // delegation's end can be lost with it.
  events();
  report->open();

  json run = driver_.answer(1);
  ASSERT_TRUE(run.contains("ok")) << run.dump();
  EXPECT_EQ(run["ok"]["fromPersona"], "vela");
  EXPECT_EQ(run["ok"]["reportText"], "Сверено.");
  // A further round trip reads the driver's output past the answer to call 1, so an event written
  // just after that answer would be caught too.
  ASSERT_TRUE(driver_.call("tolva_autonomy_status", json::object(), 3).contains("ok"));
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tolva::shell
