// Triggers, kinds and jobs: the tagged readers and writers, the clamps, and the slot keys. The
// tag of a trigger or kind is looked for in the whole object before the variant's own fields are
// read, so "type" may come anywhere; keys that belong to no field of the chosen variant are
// ignored, whatever their value.
#include "autonomy/schedule.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "common/crypto.h"
#include "common/json_record.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace tolva::autonomy {

namespace {

using jsonio::Kind;
using jsonio::Node;
using jsonio::Positions;

// Past this many minutes a bucket length in seconds would not fit in a signed 64-bit integer.
constexpr uint64_t kMaxIntervalMinutes = 153722867280912930ULL;

Positions positions_of(const Node& node) { return node.begin.known() ? Positions::include : Positions::omit; }

std::string located(std::string message, const Node& node, jsonio::Pos pos) {
  if (positions_of(node) == Positions::include) return jsonio::with_position(std::move(message), pos);
  return message;
}

// The one member under `key` (none when absent), or the duplicate error.
Result<const Node*> single_member(const Node& object, std::string_view key) {
  const Node* found = nullptr;
  for (size_t i = 0; i < object.items.size(); ++i) {
    if (object.keys[i].text != key) continue;
    if (found) return fail(located("duplicate field `" + std::string(key) + "`", object, object.keys[i].end));
    found = &object.items[i];
  }
  return found;
}

// The variant's tag, checked against the known ones.
Result<size_t> read_tag(const Node& node, const std::vector<std::string>& tags, std::string_view type_name) {
  if (node.kind != Kind::object) {
    return fail(located("invalid type: " + jsonio::describe(node) + ", expected internally tagged enum " +
                            std::string(type_name),
                        node, node.begin));
  }
  auto tag = single_member(node, "type");
  if (!tag) return fail(tag.error());
  if (!*tag) return fail(located("missing field `type`", node, node.end));
  const Node& value = **tag;
  if (value.kind != Kind::string) {
    return fail(located("invalid type: " + jsonio::describe(value) + ", expected a string", node, value.end));
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == value.text) return i;
  }
  std::string expected;
  for (size_t i = 0; i < tags.size(); ++i) expected += (i ? ", `" : "`") + tags[i] + "`";
  return fail(located("unknown variant `" + value.text + "`, expected one of " + expected, node, value.end));
}

const jsonio::Record<DailyAt>& daily_reader() {
  static const auto r = jsonio::Record<DailyAt>("DailyAt").required("hour", &DailyAt::hour).required("minute", &DailyAt::minute);
  return r;
}
const jsonio::Record<IntervalMinutes>& interval_reader() {
  static const auto r = jsonio::Record<IntervalMinutes>("IntervalMinutes")
                            .required("minutes", &IntervalMinutes::minutes)
                            .defaulted({"min_bucket", "minBucket"}, &IntervalMinutes::min_bucket);
  return r;
}
const jsonio::Record<OnceAt>& once_reader() {
  static const auto r = jsonio::Record<OnceAt>("OnceAt").required({"run_at_utc", "runAtUtc"}, &OnceAt::run_at_utc);
  return r;
}
const jsonio::Record<MorningDigest>& digest_reader() {
  static const auto r = jsonio::Record<MorningDigest>("MorningDigest")
                            .defaulted({"folder_path", "folderPath"}, &MorningDigest::folder_path)
                            .defaulted({"include_mail", "includeMail"}, &MorningDigest::include_mail);
  return r;
}
const jsonio::Record<PromptJob>& prompt_reader() {
  static const auto r = jsonio::Record<PromptJob>("Prompt").required("prompt", &PromptJob::prompt);
  return r;
}
const jsonio::Record<CompanionTask>& companion_reader() {
  static const auto r = jsonio::Record<CompanionTask>("CompanionTask")
                            .required({"companion_id", "companionId"}, &CompanionTask::companion_id)
                            .required("prompt", &CompanionTask::prompt);
  return r;
}

// The plain fields of a job; "trigger" and "kind" are read apart, as tagged values.
const jsonio::Record<ScheduleJob>& job_reader() {
  static const auto r = jsonio::Record<ScheduleJob>("ScheduleJob")
                            .required("id", &ScheduleJob::id)
                            .required("title", &ScheduleJob::title)
                            .required("enabled", &ScheduleJob::enabled)
                            .defaulted({"deliver_telegram", "deliverTelegram"}, &ScheduleJob::deliver_telegram)
                            .defaulted({"max_runs_per_day", "maxRunsPerDay"}, &ScheduleJob::max_runs_per_day)
                            .defaulted({"consecutive_failures", "consecutiveFailures"}, &ScheduleJob::consecutive_failures)
                            .defaulted({"paused_reason", "pausedReason"}, &ScheduleJob::paused_reason)
                            .defaulted({"last_run_at", "lastRunAt"}, &ScheduleJob::last_run_at)
                            .defaulted({"last_status", "lastStatus"}, &ScheduleJob::last_status);
  return r;
}

const jsonio::Record<AutonomyConfig>& config_reader() {
  static const auto r = jsonio::Record<AutonomyConfig>("AutonomyConfig")
                            .defaulted({"keep_alive_on_close", "keepAliveOnClose"}, &AutonomyConfig::keep_alive_on_close);
  return r;
}

template <class V, class R>
Result<V> decode_variant(const R& reader, const Node& node) {
  auto value = reader.read_node(node, positions_of(node));
  if (!value) return fail(value.error());
  return V(std::move(*value));
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t unix_seconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch())
      .count();
}

int64_t bucket_seconds(uint64_t minutes) {
  return static_cast<int64_t>(std::clamp<uint64_t>(minutes, 5, kMaxIntervalMinutes)) * 60;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string padded(int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < static_cast<size_t>(width)) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return (value < 0 ? "-" : "") + digits;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

LocalNow local_now(TimePoint instant) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return LocalNow{instant, static_cast<int64_t>(tm.tm_gmtoff)};
}

int64_t next_interval_bucket(uint64_t minutes, TimePoint utc) {
  return floor_div(unix_seconds(utc), bucket_seconds(minutes)) + 1;
}

std::optional<std::string> compute_due_slot(const ScheduleJob& job, const LocalNow& local, TimePoint utc) {
  if (!job.enabled) return std::nullopt;
  if (const auto* daily = std::get_if<DailyAt>(&job.trigger)) {
    const int64_t hour = std::min<int64_t>(daily->hour, 23);
    const int64_t minute = std::min<int64_t>(daily->minute, 59);
    const int64_t wall = unix_seconds(local.instant) + local.utc_offset_seconds;
    const int64_t days = floor_div(wall, 86400);
    const int64_t of_day = wall - days * 86400;
    const int64_t local_hour = of_day / 3600;
    const int64_t local_minute = (of_day % 3600) / 60;
    if (local_hour < hour || (local_hour == hour && local_minute < minute)) return std::nullopt;
    const CivilDate date = civil_from_days(days);
    return "daily:" + job.id + ":" + padded(date.year, 4) + "-" + padded(date.month, 2) + "-" + padded(date.day, 2);
  }
  if (const auto* interval = std::get_if<IntervalMinutes>(&job.trigger)) {
    const int64_t bucket = floor_div(unix_seconds(utc), bucket_seconds(interval->minutes));
    if (interval->min_bucket && bucket < *interval->min_bucket) return std::nullopt;
    return "int:" + job.id + ":" + std::to_string(bucket);
  }
  const auto& once = std::get<OnceAt>(job.trigger);
  auto at = parse_rfc3339(once.run_at_utc);
  if (!at || utc < *at) return std::nullopt;
  return "once:" + job.id;
}

void normalize_job(ScheduleJob& job) {
  job.id = std::string(uni::trim(job.id));
  job.title = std::string(uni::trim(job.title));
  if (job.max_runs_per_day == 0) job.max_runs_per_day = 6;
  job.max_runs_per_day = std::min<uint32_t>(job.max_runs_per_day, 48);
  if (auto* daily = std::get_if<DailyAt>(&job.trigger)) {
    daily->hour = std::min<uint8_t>(daily->hour, 23);
    daily->minute = std::min<uint8_t>(daily->minute, 59);
  } else if (auto* interval = std::get_if<IntervalMinutes>(&job.trigger)) {
    interval->minutes = std::max<uint64_t>(interval->minutes, 5);
  }
}

std::string new_job_id() {
  auto hex = random_hex_128();
  if (!hex) return "job-0001";
  return "job-" + hex->substr(0, 6);
}

Result<ScheduleTrigger> read_trigger(const Node& node) {
  static const std::vector<std::string> tags = {"daily_at", "interval_minutes", "once_at"};
  auto tag = read_tag(node, tags, "ScheduleTrigger");
  if (!tag) return fail(tag.error());
  switch (*tag) {
    case 0: return decode_variant<ScheduleTrigger>(daily_reader(), node);
    case 1: return decode_variant<ScheduleTrigger>(interval_reader(), node);
    default: return decode_variant<ScheduleTrigger>(once_reader(), node);
  }
}

Result<ScheduleJobKind> read_kind(const Node& node) {
  static const std::vector<std::string> tags = {"morning_digest", "prompt", "companion_task"};
  auto tag = read_tag(node, tags, "ScheduleJobKind");
  if (!tag) return fail(tag.error());
  switch (*tag) {
    case 0: return decode_variant<ScheduleJobKind>(digest_reader(), node);
    case 1: return decode_variant<ScheduleJobKind>(prompt_reader(), node);
    default: return decode_variant<ScheduleJobKind>(companion_reader(), node);
  }
}

Result<ScheduleJob> read_job(const Node& node) {
  auto job = job_reader().read_node(node, positions_of(node));
  if (!job) return job;
  auto trigger_node = single_member(node, "trigger");
  if (!trigger_node) return fail(trigger_node.error());
  auto kind_node = single_member(node, "kind");
  if (!kind_node) return fail(kind_node.error());
  if (!*trigger_node) return fail(located("missing field `trigger`", node, node.end));
  if (!*kind_node) return fail(located("missing field `kind`", node, node.end));
  auto trigger = read_trigger(**trigger_node);
  if (!trigger) return fail(trigger.error());
  auto kind = read_kind(**kind_node);
  if (!kind) return fail(kind.error());
  job->trigger = std::move(*trigger);
  job->kind = std::move(*kind);
  return job;
}

Result<AutonomyConfig> read_config_text(std::string_view text) {
  auto tree = jsonio::parse(text);
  if (!tree) return fail(tree.error());
  auto config = config_reader().read_node(*tree, Positions::include);
  if (!config) return config;
  auto list = single_member(*tree, "schedules");
  if (!list) return fail(list.error());
  if (!*list) return config;
  const Node& items = **list;
  if (items.kind != Kind::array) {
    return fail(located("invalid type: " + jsonio::describe(items) + ", expected a sequence", *tree, items.end));
  }
  for (const Node& item : items.items) {
    auto job = read_job(item);
    if (!job) return fail(job.error());
    config->schedules.push_back(std::move(*job));
  }
  return config;
}

nlohmann::ordered_json trigger_json(const ScheduleTrigger& trigger) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (const auto* daily = std::get_if<DailyAt>(&trigger)) {
    out["type"] = "daily_at";
    out["hour"] = daily->hour;
    out["minute"] = daily->minute;
  } else if (const auto* interval = std::get_if<IntervalMinutes>(&trigger)) {
    out["type"] = "interval_minutes";
    out["minutes"] = interval->minutes;
    out["min_bucket"] = interval->min_bucket ? nlohmann::ordered_json(*interval->min_bucket) : nullptr;
  } else {
    out["type"] = "once_at";
    out["run_at_utc"] = std::get<OnceAt>(trigger).run_at_utc;
  }
  return out;
}

nlohmann::ordered_json kind_json(const ScheduleJobKind& kind) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (const auto* digest = std::get_if<MorningDigest>(&kind)) {
    out["type"] = "morning_digest";
    out["folder_path"] = optional_text(digest->folder_path);
    out["include_mail"] = digest->include_mail;
  } else if (const auto* prompt = std::get_if<PromptJob>(&kind)) {
    out["type"] = "prompt";
    out["prompt"] = prompt->prompt;
  } else {
    const auto& task = std::get<CompanionTask>(kind);
    out["type"] = "companion_task";
    out["companion_id"] = task.companion_id;
    out["prompt"] = task.prompt;
  }
  return out;
}

nlohmann::ordered_json job_json(const ScheduleJob& job) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = job.id;
  out["title"] = job.title;
  out["enabled"] = job.enabled;
  out["trigger"] = trigger_json(job.trigger);
  out["kind"] = kind_json(job.kind);
  out["deliver_telegram"] = job.deliver_telegram;
  out["max_runs_per_day"] = job.max_runs_per_day;
  out["consecutive_failures"] = job.consecutive_failures;
  out["paused_reason"] = optional_text(job.paused_reason);
  out["last_run_at"] = optional_text(job.last_run_at);
  out["last_status"] = optional_text(job.last_status);
  return out;
}

nlohmann::ordered_json config_json(const AutonomyConfig& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["keep_alive_on_close"] = config.keep_alive_on_close;
  out["schedules"] = nlohmann::ordered_json::array();
  for (const ScheduleJob& job : config.schedules) out["schedules"].push_back(job_json(job));
  return out;
}

}  // namespace tolva::autonomy
