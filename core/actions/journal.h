// The shell action journal: a durable account, in an SQLite file the caller chooses, of every
// action carried out on the user's behalf. An intent row is written before the action runs and
// completed with its outcome; parameters and outcomes are stored masked (harness/redaction.h).
// Completed actions are queued and delivered to the memory engine, one memory record per dialog
// among the pending rows. A restart between intent and outcome leaves the row as needs_check.
//
// A journal owns one connection and is used by one thread at a time. Several journals, threads or
// processes may share a file: WAL and a 5000 ms busy timeout serialise their writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "actions/ingest_retry.h"
#include "common/clock.h"
#include "common/event_id.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "vemo_api/memory_engine.h"

namespace tolva::actions {

namespace fs = std::filesystem;

// One row of shell_actions, columns in table order.
struct ShellActionRecord {
  std::string event_id;
  std::string request_id;
  std::string dialog_id;
  int64_t dialog_seq = 0;
  std::string command_id;
  std::string command_version;
  std::string executor;
  std::string safe_params;
  std::string status;  // "intent", "ok", "error" or "needs_check"
  std::string outcome;
  bool delivered = false;
  std::string created_at;
  std::string updated_at;
};

inline constexpr size_t kDeliveryBatchLimit = 100;
inline constexpr std::string_view kRecoveryNote = "исход требует проверки (перезапуск между действием и результатом)";

// The journal's time text: RFC 3339 in UTC with "+00:00", the fraction of the second in 3, 6 or
// 9 digits (the fewest that show it), none when it is zero.
std::string journal_time(TimePoint t);

// The memory record of one delivery of `rows` (one dialog's pending rows, in delivery order).
vemora::RawTurn delivery_record(const std::vector<ShellActionRecord>& rows, std::string_view at);

class ShellActionJournal {
 public:
  // Opens (creating when missing) the journal file. Missing folders are created 0700; the file
  // and its -wal and -shm companions are kept 0600.
  static Result<ShellActionJournal> open(const fs::path& path, const Clock& clock = system_clock());

  Status record_intent(std::string_view event_id, std::string_view request_id, std::string_view dialog_id,
                       int64_t dialog_seq, std::string_view command_id, std::string_view command_version,
                       std::string_view executor, std::string_view params);
  Status record_outcome(std::string_view event_id, bool ok, std::string_view outcome);
  // Up to kDeliveryBatchLimit queued, undelivered rows of every dialog, by dialog_seq.
  Result<std::vector<ShellActionRecord>> pending_deliveries();
  // Turns every row still in intent into needs_check; the number of rows changed.
  Result<int64_t> recover_pending_intents();
  // Delivers the pending rows, one memory record per dialog (each under its own dialog id), and
  // returns the sum of the engine's counts (0 when nothing was pending). A record whose rows could
  // not be marked delivered is sent again, unchanged, by the next delivery before anything new.
  // `dialog_id` is the caller's conversation; the records name the dialogs of their rows.
  Result<size_t> deliver_to_vemo(MemoryIngest& memory, std::string_view dialog_id,
                                 const RetryPacing& pacing = default_retry_pacing());
  Result<size_t> deliver_to_vemo(vemora::Engine& engine, std::string_view dialog_id);

  // Every row, in insertion order; for inspection.
  Result<std::vector<ShellActionRecord>> all_records();

  ShellActionJournal(ShellActionJournal&&) noexcept = default;
  ShellActionJournal& operator=(ShellActionJournal&&) noexcept = default;

 private:
  struct Batch {
    std::vector<std::string> event_ids;
    vemora::RawTurn record;
  };
  ShellActionJournal(sql::Db db, const Clock& clock) : db_(std::move(db)), clock_(&clock) {}
  Result<std::vector<Batch>> outstanding_batches();
  Status remember_batches(const std::vector<Batch>& batches);
  Status mark_delivered(const Batch& batch);
  std::string now() const { return journal_time(clock_->now()); }

  sql::Db db_;
  const Clock* clock_;
};

// The journal's file in a persona folder.
inline constexpr std::string_view kShellJournalFile = "shell_actions.sqlite";

// One whole entry of a program part that acts on its own (the Telegram bridge, scheduled jobs):
// an intent in dialog `source` under the event id "{prefix}-{12 hex digits}" and the request id
// "{prefix}-req-{8 hex digits}", then its outcome, in dir/shell_actions.sqlite. Every failure of
// the journal is swallowed, so the action never depends on it.
void record_own_entry(const std::filesystem::path& dir, std::string_view source, std::string_view prefix,
                      std::string_view action, std::string_view target, bool ok, std::string_view summary,
                      const Clock& clock, const RandomHexSource& random);

}  // namespace tolva::actions
