// Triggers, kinds, jobs and the configuration in JSON. The tag of a trigger or kind is looked for
// in the whole object before the variant's own fields are read, so "type" may come anywhere; keys
// that belong to no field of the chosen variant are ignored, whatever their value. A member given
// twice, under its name or an alias, fails the read.
#include "autonomy/schedule_json.h"

#include <string>
#include <vector>

#include "common/json_record.h"

namespace tolva::autonomy {

namespace {

using jsonio::Kind;
using jsonio::Node;
using jsonio::Positions;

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

// The fields of a job; "trigger" and "kind" are read apart, as tagged values.
const jsonio::Record<ScheduleJob>& job_reader() {
  static const auto r = jsonio::Record<ScheduleJob>("ScheduleJob")
                            .required("id", &ScheduleJob::id)
                            .required("title", &ScheduleJob::title)
                            .required("enabled", &ScheduleJob::enabled)
                            .written("trigger", [](const ScheduleJob& job) { return trigger_json(job.trigger); })
                            .written("kind", [](const ScheduleJob& job) { return kind_json(job.kind); })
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
                            .defaulted({"keep_alive_on_close", "keepAliveOnClose"}, &AutonomyConfig::keep_alive_on_close)
                            .written("schedules", [](const AutonomyConfig& config) {
                              return job_reader().write_list(config.schedules);
                            });
  return r;
}

template <class V, class R>
Result<V> decode_variant(const R& reader, const Node& node) {
  TOLVA_TRY_ASSIGN(auto value, reader.read_node(node, positions_of(node)));
  return V(std::move(value));
}

}  // namespace

Result<ScheduleTrigger> read_trigger(const Node& node) {
  static const std::vector<std::string> tags = {"daily_at", "interval_minutes", "once_at"};
  TOLVA_TRY_ASSIGN(auto tag, read_tag(node, tags, "ScheduleTrigger"));
  switch (tag) {
    case 0: return decode_variant<ScheduleTrigger>(daily_reader(), node);
    case 1: return decode_variant<ScheduleTrigger>(interval_reader(), node);
    default: return decode_variant<ScheduleTrigger>(once_reader(), node);
  }
}

Result<ScheduleJobKind> read_kind(const Node& node) {
  static const std::vector<std::string> tags = {"morning_digest", "prompt", "companion_task"};
  TOLVA_TRY_ASSIGN(auto tag, read_tag(node, tags, "ScheduleJobKind"));
  switch (tag) {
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
  TOLVA_TRY_ASSIGN(auto trigger, read_trigger(**trigger_node));
  TOLVA_TRY_ASSIGN(auto kind, read_kind(**kind_node));
  job->trigger = std::move(trigger);
  job->kind = std::move(kind);
  return job;
}

Result<AutonomyConfig> read_config_text(std::string_view text) {
  TOLVA_TRY_ASSIGN(auto tree, jsonio::parse(text));
  auto config = config_reader().read_node(tree, Positions::include);
  if (!config) return config;
  auto list = single_member(tree, "schedules");
  if (!list) return fail(list.error());
  if (!*list) return config;
  const Node& items = **list;
  if (items.kind != Kind::array) {
    return fail(located("invalid type: " + jsonio::describe(items) + ", expected a sequence", tree, items.end));
  }
  for (const Node& item : items.items) {
    TOLVA_TRY_ASSIGN(auto job, read_job(item));
    config->schedules.push_back(std::move(job));
  }
  return config;
}

namespace {

// A variant's record after its tag.
template <class V>
nlohmann::ordered_json tagged(std::string_view tag, const jsonio::Record<V>& record, const V& value) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = tag;
  out.update(record.write(value));
  return out;
}

}  // namespace

nlohmann::ordered_json trigger_json(const ScheduleTrigger& trigger) {
  if (const auto* daily = std::get_if<DailyAt>(&trigger)) return tagged("daily_at", daily_reader(), *daily);
  if (const auto* interval = std::get_if<IntervalMinutes>(&trigger)) {
    return tagged("interval_minutes", interval_reader(), *interval);
  }
  return tagged("once_at", once_reader(), std::get<OnceAt>(trigger));
}

nlohmann::ordered_json kind_json(const ScheduleJobKind& kind) {
  if (const auto* digest = std::get_if<MorningDigest>(&kind)) return tagged("morning_digest", digest_reader(), *digest);
  if (const auto* prompt = std::get_if<PromptJob>(&kind)) return tagged("prompt", prompt_reader(), *prompt);
  return tagged("companion_task", companion_reader(), std::get<CompanionTask>(kind));
}

nlohmann::ordered_json job_json(const ScheduleJob& job) { return job_reader().write(job); }

nlohmann::ordered_json config_json(const AutonomyConfig& config) { return config_reader().write(config); }

}  // namespace tolva::autonomy
