// Every record the program writes, byte for byte: the written forms of the quota policy and
// snapshot, a mail draft, the autonomy configuration and status, the topic tabs, the persona list,
// a document read, the agent link's envelope and sync report and the mail account file, for
// records that fill every field and records that leave the optional ones out. The texts were
// taken from the hand-written writers that the record descriptions replaced.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent_link/bridge_sync.h"
#include "agent_link/envelope.h"
#include "app/persona_list.h"
#include "autonomy/config_store.h"
#include "autonomy/schedule_json.h"
#include "autonomy/status.h"
#include "common/json_write.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "office/document_reader.h"
#include "quota/policy.h"
#include "quota/quota.h"
#include "topics/topics.h"

namespace tolva {
namespace {

// The texts the hand-written writers gave for the records below.
constexpr std::string_view kPolicyText = R"GOLD({
  "weekly_token_limit": 1500000,
  "daily_token_limit": 350000,
  "background_daily_token_limit": 100000,
  "cooldown_threshold_pct": 85,
  "hard_stop_at_100": true,
  "economy_model_spec": "openai:gpt-4o-mini"
})GOLD";
// One line, as dump() without an indent gives it. The keys stand in field order, not alphabetical,
// so snapshot_json must return a JSON type that keeps insertion order; a plain nlohmann::json
// would sort them and fail here. The outer keys are camelCase, while the nested policy keeps the
// snake_case keys of its own file.
constexpr std::string_view kSnapshotJson = R"GOLD({"dayKey":"2026-03-07","weekKey":"2026-W10","dayTokens":12,"weekTokens":345,"backgroundDayTokens":6,"dayPct":1,"weekPct":2,"backgroundDayPct":3,"maxPct":4,"weekCostUsd":0.25,"dayCostUsd":1.5,"cooldownActive":true,"hardStopped":false,"isEstimated":true,"policy":{"weekly_token_limit":1500000,"daily_token_limit":350000,"background_daily_token_limit":100000,"cooldown_threshold_pct":85,"hard_stop_at_100":true,"economy_model_spec":"openai:gpt-4o-mini"}})GOLD";
constexpr std::string_view kFullDraftText = R"GOLD({
  "id": "d-1",
  "to": "a@example.org",
  "cc": "b@example.org",
  "bcc": "",
  "subject": "Тема",
  "body": "Текст\nвторая строка",
  "attachments": [
    "/tmp/a.pdf",
    "/tmp/б.docx"
  ],
  "in_reply_to": "<m1@example.org>",
  "status": "sent",
  "created_at": "2026-03-07T08:00:00+00:00",
  "sent_at": "2026-03-07T09:00:00+00:00"
})GOLD";
// An absent in_reply_to or sent_at is written as null, so the key stays in the record; an unset
// string is written as "", and an empty list stays on one line as [].
constexpr std::string_view kBareDraftText = R"GOLD({
  "id": "d-2",
  "to": "",
  "cc": "",
  "bcc": "",
  "subject": "",
  "body": "",
  "attachments": [],
  "in_reply_to": null,
  "status": "pending_approval",
  "created_at": "2026-03-07T08:00:00+00:00",
  "sent_at": null
})GOLD";
// The order of the four schedules is that of config(). In trigger and kind the "type" key comes
// first and names the alternative held, and the keys after it belong to that alternative alone.
constexpr std::string_view kConfigText = R"GOLD({
  "keep_alive_on_close": false,
  "schedules": [
    {
      "id": "job-a1b2c3",
      "title": "Утро",
      "enabled": true,
      "trigger": {
        "type": "daily_at",
        "hour": 7,
        "minute": 30
      },
      "kind": {
        "type": "morning_digest",
        "folder_path": "/tmp/папка",
        "include_mail": false
      },
      "deliver_telegram": true,
      "max_runs_per_day": 3,
      "consecutive_failures": 2,
      "paused_reason": "пауза",
      "last_run_at": "2026-03-07T08:00:00+00:00",
      "last_status": "ok"
    },
    {
      "id": "job-a1b2c3",
      "title": "Утро",
      "enabled": false,
      "trigger": {
        "type": "interval_minutes",
        "minutes": 45,
        "min_bucket": null
      },
      "kind": {
        "type": "prompt",
        "prompt": "сводка"
      },
      "deliver_telegram": false,
      "max_runs_per_day": 3,
      "consecutive_failures": 0,
      "paused_reason": null,
      "last_run_at": null,
      "last_status": null
    },
    {
      "id": "job-a1b2c3",
      "title": "Утро",
      "enabled": false,
      "trigger": {
        "type": "interval_minutes",
        "minutes": 15,
        "min_bucket": -2
      },
      "kind": {
        "type": "morning_digest",
        "folder_path": null,
        "include_mail": true
      },
      "deliver_telegram": false,
      "max_runs_per_day": 3,
      "consecutive_failures": 0,
      "paused_reason": null,
      "last_run_at": null,
      "last_status": null
    },
    {
      "id": "job-a1b2c3",
      "title": "Утро",
      "enabled": true,
      "trigger": {
        "type": "once_at",
        "run_at_utc": "2026-03-08T10:00:00Z"
      },
      "kind": {
        "type": "companion_task",
        "companion_id": "mira",
        "prompt": "отчёт"
      },
      "deliver_telegram": true,
      "max_runs_per_day": 3,
      "consecutive_failures": 2,
      "paused_reason": "пауза",
      "last_run_at": "2026-03-07T08:00:00+00:00",
      "last_status": "ok"
    }
  ]
})GOLD";
// The schedules hold the same objects with the same snake_case keys as kConfigText, only without
// whitespace; the status's own keys and those of both run lists are camelCase. A run's id is a
// number in recentRuns and a string in companionRuns.
constexpr std::string_view kStatusJson = R"GOLD({"keepAliveOnClose":true,"activeCount":2,"schedules":[{"id":"job-a1b2c3","title":"Утро","enabled":true,"trigger":{"type":"daily_at","hour":7,"minute":30},"kind":{"type":"morning_digest","folder_path":"/tmp/папка","include_mail":false},"deliver_telegram":true,"max_runs_per_day":3,"consecutive_failures":2,"paused_reason":"пауза","last_run_at":"2026-03-07T08:00:00+00:00","last_status":"ok"},{"id":"job-a1b2c3","title":"Утро","enabled":false,"trigger":{"type":"interval_minutes","minutes":45,"min_bucket":null},"kind":{"type":"prompt","prompt":"сводка"},"deliver_telegram":false,"max_runs_per_day":3,"consecutive_failures":0,"paused_reason":null,"last_run_at":null,"last_status":null},{"id":"job-a1b2c3","title":"Утро","enabled":false,"trigger":{"type":"interval_minutes","minutes":15,"min_bucket":-2},"kind":{"type":"morning_digest","folder_path":null,"include_mail":true},"deliver_telegram":false,"max_runs_per_day":3,"consecutive_failures":0,"paused_reason":null,"last_run_at":null,"last_status":null},{"id":"job-a1b2c3","title":"Утро","enabled":true,"trigger":{"type":"once_at","run_at_utc":"2026-03-08T10:00:00Z"},"kind":{"type":"companion_task","companion_id":"mira","prompt":"отчёт"},"deliver_telegram":true,"max_runs_per_day":3,"consecutive_failures":2,"paused_reason":"пауза","last_run_at":"2026-03-07T08:00:00+00:00","last_status":"ok"}],"recentRuns":[{"id":7,"jobId":"job-a1b2c3","slotKey":"2026-03-07T07:30","startedAt":"2026-03-07T07:30:00+00:00","finishedAt":"2026-03-07T07:31:00+00:00","status":"ok","summary":"готово","deliveredTg":true},{"id":8,"jobId":"job-a1b2c3","slotKey":"slot","startedAt":"2026-03-07T07:30:00+00:00","finishedAt":null,"status":"running","summary":"","deliveredTg":false}],"companionRuns":[{"id":"c-1","fromPersona":"vela","companionId":"mira","a2aTaskId":"t-1","a2aReportId":"r-1","taskText":"задача","reportText":"отчёт","status":"done","tokensUsed":123,"createdAt":"2026-03-07T07:30:00+00:00","finishedAt":"2026-03-07T07:40:00+00:00"},{"id":"c-2","fromPersona":"vela","companionId":"mira","a2aTaskId":"t-2","a2aReportId":null,"taskText":"задача","reportText":"","status":"running","tokensUsed":0,"createdAt":"2026-03-07T07:30:00+00:00","finishedAt":null}]})GOLD";
constexpr std::string_view kTabsJson = R"GOLD([{"session_ref":"main","topic_no":0,"gkey":"main#0","title":"Главная","turn_count":4,"updated_at":"2026-03-07T08:00:00+00:00","active":true},{"session_ref":"main","topic_no":-3,"gkey":"main#-3","title":"","turn_count":0,"updated_at":"","active":false}])GOLD";
constexpr std::string_view kPersonasJson = R"GOLD([{"id":"vela","name":"Вела","orbColor":"#ff8800","role":"помощница","shell":"Claude","model":"claude-sonnet-5-5","subscription":"pro","portrait":"vela.png","settingsDir":"/p/vela","active":true},{"id":"mira","name":"","orbColor":"","role":"","shell":"","model":"","subscription":"","portrait":"","settingsDir":"","active":false}])GOLD";
constexpr std::string_view kDocumentJson = R"GOLD({"path":"/tmp/отчёт.docx","format":"docx","chars_total":5,"truncated":true,"content":"Текст"})GOLD";
// The envelope's own keys keep field order, but the body's are sorted at each level: alpha before
// zeta, a before b. The line break in the summary is escaped, so the whole envelope stays on one
// line.
constexpr std::string_view kEnvelopeLine =
    R"GOLD({"v":1,"id":"1741334400000-42","from":"Вела","to":"mira \"b\"","kind":"task","summary":"Сверь\nотчёт","body":{"alpha":[1,2.5,null,"é"],"zeta":{"a":false,"b":-3}},"created_at":"2026-03-07T08:00:00+00:00"})GOLD";
// A default envelope still carries version 1, and its body is null, the value of a
// default-constructed nlohmann::json, not an empty object.
constexpr std::string_view kBareEnvelopeLine =
    R"GOLD({"v":1,"id":"","from":"","to":"","kind":"","summary":"","body":null,"created_at":""})GOLD";
// The cursor is 2^64 - 1, the largest unsigned 64-bit value. Written through a signed type it
// would come out as -1, and through a double it would lose its last digits.
constexpr std::string_view kSyncReportJson =
    R"GOLD({"received":3,"sent":1,"ingested":4,"cursor":18446744073709551615,"session_tag":"vela-tolva-a2a"})GOLD";
constexpr std::string_view kEmptySyncReportJson =
    R"GOLD({"received":0,"sent":0,"ingested":0,"cursor":0,"session_tag":""})GOLD";
constexpr std::string_view kAccountText = R"GOLD({
  "email": "ava@example.org",
  "display_name": "Ава \"Почта\"",
  "imap_host": "localhost",
  "imap_port": 65535,
  "smtp_host": "127.0.0.1",
  "smtp_port": 1025,
  "tls": false
})GOLD";
// The one default here that is neither empty nor zero is tls, which is true; kAccountText
// therefore uses false, to differ from it.
constexpr std::string_view kBareAccountText = R"GOLD({
  "email": "",
  "display_name": "",
  "imap_host": "",
  "imap_port": 0,
  "smtp_host": "",
  "smtp_port": 0,
  "tls": true
})GOLD";

// Serves as the input of the writing test and as the expected value of the reading test, so a
// change here must be matched in kEnvelopeLine.
agent_link::A2aEnvelope full_envelope() {
  // The body is parsed with zeta before alpha and b before a, the reverse of the expected text, so
  // the writer's output shows that the keys are sorted and not copied in input order.
  return {1,      "1741334400000-42", "Вела", "mira \"b\"", "task", "Сверь\nотчёт",
          nlohmann::json::parse(R"({"zeta":{"b":-3,"a":false},"alpha":[1,2.5,null,"é"]})"),
          "2026-03-07T08:00:00+00:00"};
}

// The values are positional: address, display name, IMAP host and port, SMTP host and port, tls.
// 65535 is the highest port number, so a port kept in a signed 16-bit field would not survive.
mail::MailAccountConfig full_account() {
  return {"ava@example.org", "Ава \"Почта\"", "localhost", 65535, "127.0.0.1", 1025, false};
}

// Builds one schedule around the given trigger and kind. With full false the three optional fields
// stay unset, which the texts show as null, and the flags and the failure count take their low
// values. The id is the same for every job, so the reading test also needs a reader that keeps
// several schedules with one id.
autonomy::ScheduleJob job(autonomy::ScheduleTrigger trigger, autonomy::ScheduleJobKind kind, bool full) {
  autonomy::ScheduleJob j;
  j.id = "job-a1b2c3";
  j.title = "Утро";
  j.enabled = full;
  j.trigger = std::move(trigger);
  j.kind = std::move(kind);
  j.deliver_telegram = full;
  j.max_runs_per_day = 3;
  j.consecutive_failures = full ? 2 : 0;
  // A full job is enabled and has a paused reason at once. The writer is expected to put down both
  // as they are, without deriving one from the other.
  if (full) {
    j.paused_reason = "пауза";
    j.last_run_at = "2026-03-07T08:00:00+00:00";
    j.last_status = "ok";
  }
  return j;
}

// Covers each trigger and kind named in the texts, and sets the optional parts inside them both
// ways: min_bucket absent and -2, folder_path given and absent. The order of the calls must match
// kConfigText and kStatusJson, which both hold these four jobs.
autonomy::AutonomyConfig config() {
  autonomy::AutonomyConfig c;
  c.keep_alive_on_close = false;
  c.schedules.push_back(job(autonomy::DailyAt{7, 30}, autonomy::MorningDigest{"/tmp/папка", false}, true));
  c.schedules.push_back(job(autonomy::IntervalMinutes{45, std::nullopt}, autonomy::PromptJob{"сводка"}, false));
  // A negative min_bucket checks that the number is written with its sign and is not taken for an
  // absent one.
  c.schedules.push_back(job(autonomy::IntervalMinutes{15, -2}, autonomy::MorningDigest{std::nullopt, true}, false));
  // The time ends in Z while the other timestamps use +00:00; the text expects it unchanged, so
  // the writer must not normalise it.
  c.schedules.push_back(job(autonomy::OnceAt{"2026-03-08T10:00:00Z"}, autonomy::CompanionTask{"mira", "отчёт"}, true));
  return c;
}

// Functions ending in _text are compared as indented text, the JSON builders through dump(). The
// checks are EXPECT, so one differing record does not hide the others.
TEST(RecordWriters, WriteEveryRecordExactlyAsBefore) {
  // Only two fields are set. The limits 1500000, 350000 and 100000 and the hard stop come from the
  // defaults of QuotaPolicy, so changing a default there breaks kPolicyText and kSnapshotJson.
  quota::QuotaPolicy policy;
  policy.economy_model_spec = "openai:gpt-4o-mini";
  policy.cooldown_threshold_pct = 85;
  EXPECT_EQ(quota::policy_text(policy), kPolicyText);

  // The numbers are distinct so that two swapped fields show up, and they do not follow from each
  // other: max_pct is 4 although the largest of the other three is 3. The snapshot is written as
  // stored, with nothing computed. The hardStopped and isEstimated values in the text come from
  // the defaults.
  quota::QuotaSnapshot snapshot;
  snapshot.day_key = "2026-03-07";
  snapshot.week_key = "2026-W10";
  snapshot.day_tokens = 12;
  snapshot.week_tokens = 345;
  snapshot.background_day_tokens = 6;
  snapshot.day_pct = 1;
  snapshot.week_pct = 2;
  snapshot.background_day_pct = 3;
  snapshot.max_pct = 4;
  // 0.25 and 1.5 have exact binary forms, so their printed text does not depend on rounding.
  snapshot.week_cost_usd = 0.25;
  snapshot.day_cost_usd = 1.5;
  snapshot.cooldown_active = true;
  snapshot.policy = policy;
  EXPECT_EQ(quota::snapshot_json(snapshot).dump(), kSnapshotJson);

  // bcc is left unset on purpose of the text, which shows it as an empty string even in the filled
  // draft.
  mail::MailDraft draft;
  draft.id = "d-1";
  draft.to = "a@example.org";
  draft.cc = "b@example.org";
  draft.subject = "Тема";
  draft.body = "Текст\nвторая строка";
  draft.attachments = {"/tmp/a.pdf", "/tmp/б.docx"};
  draft.in_reply_to = "<m1@example.org>";
  draft.status = mail::DraftStatus::Sent;
  draft.created_at = "2026-03-07T08:00:00+00:00";
  draft.sent_at = "2026-03-07T09:00:00+00:00";
  EXPECT_EQ(mail::draft_text(draft), kFullDraftText);
  // The status is not set either; pending_approval in the text is the default of a new draft.
  mail::MailDraft bare;
  bare.id = "d-2";
  bare.created_at = "2026-03-07T08:00:00+00:00";
  EXPECT_EQ(mail::draft_text(bare), kBareDraftText);

  EXPECT_EQ(autonomy::config_text(config()), kConfigText);

  autonomy::AutonomyStatus status;
  status.keep_alive_on_close = true;
  status.active_count = 2;
  // The same jobs as in the configuration, so a schedule must come out alike in the file and in
  // the status. Two of the four are enabled, in line with the active_count set by hand above.
  status.schedules = config().schedules;
  status.recent_runs.push_back({7, "job-a1b2c3", "2026-03-07T07:30", "2026-03-07T07:30:00+00:00",
                                "2026-03-07T07:31:00+00:00", "ok", "готово", true});
  // A run still going has no finish time, which is written as a null finishedAt.
  status.recent_runs.push_back({8, "job-a1b2c3", "slot", "2026-03-07T07:30:00+00:00", std::nullopt, "running", "", false});
  status.companion_runs.push_back({"c-1", "vela", "mira", "t-1", "r-1", "задача", "отчёт", "done", 123,
                                   "2026-03-07T07:30:00+00:00", "2026-03-07T07:40:00+00:00"});
  status.companion_runs.push_back({"c-2", "vela", "mira", "t-2", std::nullopt, "задача", "", "running", 0,
                                   "2026-03-07T07:30:00+00:00", std::nullopt});
  EXPECT_EQ(autonomy::status_json(status).dump(), kStatusJson);

  // The gkey is a stored field given here by hand, and a negative topic number keeps its sign both
  // in it and in topic_no.
  std::vector<topics::TopicTab> tabs = {{"main", 0, "main#0", "Главная", 4, "2026-03-07T08:00:00+00:00", true},
                                        {"main", -3, "main#-3", "", 0, "", false}};
  EXPECT_EQ(topics::to_json(tabs).dump(), kTabsJson);

  std::vector<shell::PersonaEntry> personas = {
      {"vela", "Вела", "#ff8800", "помощница", "Claude", "claude-sonnet-5-5", "pro", "vela.png", "/p/vela", true},
      {"mira", "", "", "", "", "", "", "", "", false}};
  EXPECT_EQ(shell::to_json(personas).dump(), kPersonasJson);

  // The struct holds the content before the count and the truncated flag, but the JSON puts it
  // last, so the written order is not that of the members. The count is 5 for a word of five
  // letters that takes ten bytes in UTF-8.
  office::DocumentReadResult read{"/tmp/отчёт.docx", "docx", "Текст", 5, true};
  EXPECT_EQ(office::to_json(read).dump(), kDocumentJson);

  EXPECT_EQ(agent_link::write_envelope(full_envelope()), kEnvelopeLine) << "the body's keys in byte order";
  EXPECT_EQ(agent_link::write_envelope(agent_link::A2aEnvelope{}), kBareEnvelopeLine);
  // The JSON value and the direct writer must give the same bytes, so either may be used for an
  // envelope.
  EXPECT_EQ(agent_link::envelope_json(full_envelope()).dump(), kEnvelopeLine);

  const agent_link::A2aSyncReport report{3, 1, 4, UINT64_MAX, "vela-tolva-a2a"};
  EXPECT_EQ(agent_link::sync_report_json(report).dump(), kSyncReportJson);
  EXPECT_EQ(agent_link::sync_report_json(agent_link::A2aSyncReport{}).dump(), kEmptySyncReportJson);

  EXPECT_EQ(jsonio::write_pretty(mail::account_json(full_account())), kAccountText);
  EXPECT_EQ(jsonio::write_pretty(mail::account_json(mail::MailAccountConfig{})), kBareAccountText);
}

// One description reads and writes a record, so what is written reads back as it was.
TEST(RecordWriters, ReadingWhatWasWrittenGivesItBack) {
  // Each read is asserted before its result is dereferenced, since a failed one holds an error and
  // no value. ASSERT_TRUE leaves the test at once, so the records after a failed read are not
  // checked.
  auto policy = quota::read_policy_text(kPolicyText);
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(quota::policy_text(*policy), kPolicyText);
  auto draft = mail::read_draft_text(kFullDraftText);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(mail::draft_text(*draft), kFullDraftText);
  // This text holds both nulls and filled values, so an optional read from null must stay absent
  // and be written as null again.
  auto read = autonomy::read_config_text(kConfigText);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(autonomy::config_text(*read), kConfigText);
  auto envelope = agent_link::read_envelope(kEnvelopeLine);
  ASSERT_TRUE(envelope) << envelope.error();
  // Comparing the value as well as the text catches two fields swapped alike in reading and
  // writing, which the text alone would not show. The body's key order does not matter here, as
  // nlohmann::json keeps its objects sorted.
  EXPECT_EQ(*envelope, full_envelope());
  EXPECT_EQ(agent_link::write_envelope(*envelope), kEnvelopeLine);
  auto account = mail::account_reader().read_text(kAccountText);
  ASSERT_TRUE(account) << account.error();
  // Because tls is true by default and false in the text, a reader that skipped the key would fail
  // here.
  EXPECT_EQ(*account, full_account());
  EXPECT_EQ(jsonio::write_pretty(mail::account_json(*account)), kAccountText);
}

}  // namespace
}  // namespace tolva
