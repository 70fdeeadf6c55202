// Reading and writing `autonomy.json`. The writer is the shared atomic one (unique temporary
// name, sync, rename); this file only words its errors and keeps the lock and the corrupt-file
// rule.
#include "autonomy/config_store.h"

#include "autonomy/schedule_json.h"
#include "common/files.h"
#include "common/json_write.h"
#include "common/set_aside.h"
#include "common/unicode.h"

namespace tolva::autonomy {

namespace {

Result<AutonomyConfig> parse_stored(const std::string& bytes) {
  if (!utf8::is_valid(bytes)) return fail("not UTF-8");
  auto config = read_config_text(bytes);
  if (!config) return config;
  for (ScheduleJob& job : config->schedules) normalize_job(job);
  return config;
}

// Moves a present but unreadable or unparseable file aside so that its jobs survive the save at
// hand.
Status keep_unreadable_file(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(target, ec))) return ok();
  auto bytes = read_file(target);
  if (bytes && parse_stored(*bytes)) return ok();
  TOLVA_TRY(move_aside(target, system_clock().now()));
  return ok();
}

// The save itself; the caller holds the lock.
Result<AutonomyConfig> save_locked(const fs::path& dir, AutonomyConfig config) {
  for (ScheduleJob& job : config.schedules) {
    if (uni::trim(job.id).empty()) job.id = new_job_id(config.schedules);
    normalize_job(job);
  }
  const fs::path target = dir / kConfigFile;
  TOLVA_TRY(keep_unreadable_file(target));
  auto written = write_file_atomic_detailed(target, config_text(config), 0600);
  if (!written) {
    const WriteFailure& failure = written.error();
    if (failure.stage == WriteStage::create_temp) return fail("запись " + failure.path.string() + ": " + failure.system_text);
    return fail(failure.system_text);
  }
  return config;
}

Result<FileLock> lock_config(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  const fs::path target = dir / kConfigFile;
  auto lock = FileLock::acquire(target);
  // The lock file is the first file a save creates in the folder; word its failure as a write.
  if (!lock) return fail("запись " + target.string() + ".lock: " + lock.error());
  return lock;
}

}  // namespace

std::string config_text(const AutonomyConfig& config) { return jsonio::write_pretty(config_json(config)); }

AutonomyConfig load_config(const fs::path& dir) {
  auto bytes = read_file(dir / kConfigFile);
  if (!bytes) return AutonomyConfig{};
  auto config = parse_stored(*bytes);
  if (!config) return AutonomyConfig{};
  return std::move(*config);
}

Result<AutonomyConfig> save_config(const fs::path& dir, AutonomyConfig config) {
  auto lock = lock_config(dir);
  if (!lock) return fail(lock.error());
  return save_locked(dir, std::move(config));
}

Result<AutonomyConfig> update_config(const fs::path& dir, const std::function<Status(AutonomyConfig&)>& change) {
  auto lock = lock_config(dir);
  if (!lock) return fail(lock.error());
  AutonomyConfig config = load_config(dir);
  TOLVA_TRY(change(config));
  return save_locked(dir, std::move(config));
}

}  // namespace tolva::autonomy
