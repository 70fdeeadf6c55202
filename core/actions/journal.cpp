// The shell action journal over SQLite. Rows reach SQL only through bound parameters.
//
// Delivery keeps one invariant beyond the two declared tables: before a memory record is handed to
// the engine, the record and the event ids it covers are written to delivery_batches, and they are
// removed in the same transaction that marks those rows delivered. So when the engine stored a
// record but marking its rows failed, the next delivery sends exactly that record again (same
// source_ref, same text), which the engine's duplicate test drops, instead of folding the rows into
// a new record that memory would store a second time.
#include "actions/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/json_write.h"
#include "common/sqlite_store.h"
#include "common/time_format.h"
#include "harness/redaction.h"
#include "vemora/engine.h"

namespace tolva::actions {

namespace {

// Runs on every open, so each table is created only if it is absent. The primary key on event_id
// makes a second intent with the same id fail. An action gets its delivery_queue row only when its
// outcome is recorded, and delivered is kept in both tables, which mark_delivered sets together.
constexpr std::string_view kSchema = R"(PRAGMA journal_mode=WAL;
PRAGMA busy_timeout=5000;
CREATE TABLE IF NOT EXISTS shell_actions (
  event_id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL,
  dialog_id TEXT NOT NULL,
  dialog_seq INTEGER NOT NULL,
  command_id TEXT NOT NULL,
  command_version TEXT NOT NULL,
  executor TEXT NOT NULL,
  safe_params TEXT NOT NULL,
  status TEXT NOT NULL,
  outcome TEXT NOT NULL DEFAULT '',
  delivered INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS delivery_queue (
  event_id TEXT PRIMARY KEY,
  queued_at TEXT NOT NULL,
  delivered INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS delivery_batches (
  source_ref TEXT PRIMARY KEY,
  event_ids TEXT NOT NULL,
  record TEXT NOT NULL,
  created_at TEXT NOT NULL
);)";

// The order here is the contract with read_record, which reads by position: a column added or
// moved here must be changed there too. The prefix requires the query to name shell_actions as a.
constexpr std::string_view kRecordColumns =
    "a.event_id, a.request_id, a.dialog_id, a.dialog_seq, a.command_id, a.command_version, a.executor, "
    "a.safe_params, a.status, a.outcome, a.delivered, a.created_at, a.updated_at";

ShellActionRecord read_record(const sql::Statement& st) {
  ShellActionRecord r;
  r.event_id = st.text(0);
  r.request_id = st.text(1);
  r.dialog_id = st.text(2);
  r.dialog_seq = st.int64(3);
  r.command_id = st.text(4);
  r.command_version = st.text(5);
  r.executor = st.text(6);
  r.safe_params = st.text(7);
  r.status = st.text(8);
  r.outcome = st.text(9);
  r.delivered = st.int64(10) != 0;
  r.created_at = st.text(11);
  r.updated_at = st.text(12);
  return r;
}

// Reads until the statement has no more rows. A failing step returns its error and gives up the
// rows already read, so a caller does not take a partial list for a whole one.
Result<std::vector<ShellActionRecord>> read_records(sql::Statement& st) {
  std::vector<ShellActionRecord> out;
  while (true) {
    TOLVA_TRY_ASSIGN(auto row, st.step());
    if (!row) return out;
    out.push_back(read_record(st));
  }
}

// Creates the missing folders of `dir`, each 0700; existing folders are left as they are.
Status create_missing_folders(const fs::path& dir) {
  // Walks the path from its root and grows it by one part at a time: "/a/b" is tried as "/", "/a"
  // and "/a/b". Each parent therefore exists before its child is made.
  fs::path so_far;
  for (const fs::path& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) == 0) {
      // The umask can clear bits of the mode given to mkdir, so the mode is set again on a folder
      // just created here.
      if (::chmod(so_far.c_str(), 0700) != 0) return fail(errno_text(errno));
      continue;
    }
    int err = errno;
    if (err != EEXIST) return fail(errno_text(err));
    // EEXIST is also the answer when a plain file has that name. stat follows links, so a link to
    // a folder is accepted and anything else ends as ENOTDIR.
    struct stat info {};
    if (::stat(so_far.c_str(), &info) != 0) return fail(errno_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(errno_text(ENOTDIR));
  }
  return ok();
}

// The result is dropped on purpose: callers are already returning the error that made them roll
// back, and that one should reach the user.
void rollback(sql::Db& db) { (void)db.exec("ROLLBACK"); }

// A missing key, a null and a value of another type all read as nullopt, which is how the nulls
// written by record_to_json come back as absent fields.
std::optional<std::string> optional_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Stores the complete record, so that a later delivery can send it again without rebuilding it
// from rows that may have changed since. A field added to the record must be added here and in
// record_from_json, or a resent record would lose it.
std::string record_to_json(const vemora::RawTurn& t) {
  nlohmann::ordered_json j;
  j["source_ref"] = t.source_ref;
  j["channel"] = t.channel;
  j["kind"] = t.kind;
  j["text"] = t.text;
  j["author_role"] = jsonio::value_or_null(t.author_role);
  j["author_id"] = jsonio::value_or_null(t.author_id);
  j["peer"] = jsonio::value_or_null(t.peer);
  j["session_ref"] = jsonio::value_or_null(t.session_ref);
  j["parent_ref"] = jsonio::value_or_null(t.parent_ref);
  j["at"] = jsonio::value_or_null(t.at);
  return jsonio::write_compact(j);
}

std::optional<vemora::RawTurn> record_from_json(const std::string& text) {
  // With exceptions turned off, bad JSON parses to a discarded value, which is not an object, so
  // damaged text takes the same exit as JSON of the wrong shape.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  vemora::RawTurn t;
  auto source_ref = optional_field(j, "source_ref");
  auto channel = optional_field(j, "channel");
  auto kind = optional_field(j, "kind");
  auto body = optional_field(j, "text");
  // These four fields are required. The others may be absent without making the record unreadable.
  if (!source_ref || !channel || !kind || !body) return std::nullopt;
  t.source_ref = *source_ref;
  t.channel = *channel;
  t.kind = *kind;
  t.text = *body;
  t.author_role = optional_field(j, "author_role");
  t.author_id = optional_field(j, "author_id");
  t.peer = optional_field(j, "peer");
  t.session_ref = optional_field(j, "session_ref");
  t.parent_ref = optional_field(j, "parent_ref");
  t.at = optional_field(j, "at");
  return t;
}

// One entry that is not a string rejects the whole list, since a partial list would leave some
// rows of the batch unmarked. An empty array is returned as an empty list, and outstanding_batches
// then treats it as damaged.
std::optional<std::vector<std::string>> ids_from_json(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& id : j) {
    if (!id.is_string()) return std::nullopt;
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace

std::string journal_time(TimePoint t) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970, so the remainder is never negative and the
  // padding below gets digits only.
  auto whole = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - whole).count();
  std::string out = format_utc(whole, "%Y-%m-%dT%H:%M:%S");
  if (nanos != 0) {
    std::string digits = std::to_string(nanos);
    // Padding to nine digits keeps the leading zeros of the fraction, which is then cut to 3, 6 or
    // 9 digits. 5,000,000 ns becomes "005000000" and then ".005"; 12,000 ns becomes ".000012"; a
    // whole second gets no fraction.
    digits.insert(0, 9 - digits.size(), '0');
    if (nanos % 1'000'000 == 0) {
      digits.resize(3);
    } else if (nanos % 1'000 == 0) {
      digits.resize(6);
    }
    out += "." + digits;
  }
  return out + "+00:00";
}

// Folds rows into one record. Events e1 and e2 give the source_ref "shell_action:e1+e2", so the
// reference depends on the ids and their order alone. The dialog and the author are taken from the
// first row, so the caller must pass rows of a single dialog. An empty list yields a record with
// no events and no author.
vemora::RawTurn delivery_record(const std::vector<ShellActionRecord>& rows, std::string_view at) {
  vemora::RawTurn t;
  std::string dialog = rows.empty() ? std::string() : rows.front().dialog_id;
  t.source_ref = "shell_action:";
  t.text = "[цепочка " + dialog + "] ";
  for (size_t i = 0; i < rows.size(); ++i) {
    const ShellActionRecord& r = rows[i];
    if (i > 0) {
      t.source_ref += "+";
      t.text += " ; ";
    }
    t.source_ref += r.event_id;
    t.text += "[" + r.executor + " #" + std::to_string(r.dialog_seq) + "] " + r.command_id + "(" + r.safe_params +
              ") -> " + r.status + ": " + r.outcome;
  }
  t.channel = "tolva-app";
  t.kind = "shell.action";
  t.author_role = "assistant";
  if (!rows.empty()) t.author_id = rows.front().executor;
  t.session_ref = dialog;
  t.at = std::string(at);
  return t;
}

Result<ShellActionJournal> ShellActionJournal::open(const fs::path& path, const Clock& clock) {
  if (path.has_parent_path()) {
    TOLVA_TRY(create_missing_folders(path.parent_path()));
  }
  // An older file's companions are brought to 0600 before SQLite opens them; the store itself is
  // made private and set up under its lock, since several openers may meet on a new journal.
  vemora::ensure_sqlite_wal_0600(path);
  auto db = sql::open_private_store(path, kSchema);
  if (!db) {
    // The failure stage decides the message, so a schema that could not be set up is told apart
    // from a file that could not be opened.
    if (db.error().stage == sql::StoreOpenFailure::Stage::schema) {
      return fail("инициализация схемы журнала: " + db.error().text);
    }
    return fail("открытие журнала: " + db.error().text);
  }
  // Repeated because opening in WAL mode can create companion files that did not exist at the
  // first call.
  vemora::ensure_sqlite_wal_0600(path);
  return ShellActionJournal(std::move(*db), clock);
}

// Writes the row before the outcome is known, with status 'intent' and an empty outcome. The
// parameters are redacted before they are bound, so the raw text is not what the row stores.
// Nothing is queued for delivery yet; record_outcome does that.
Status ShellActionJournal::record_intent(std::string_view event_id, std::string_view request_id,
                                         std::string_view dialog_id, int64_t dialog_seq, std::string_view command_id,
                                         std::string_view command_version, std::string_view executor,
                                         std::string_view params) {
  const std::string at = now();
  const std::string safe = harness::redact_sensitive(params);
  auto st = db_.prepare(
      "INSERT INTO shell_actions (event_id, request_id, dialog_id, dialog_seq, command_id, command_version, "
      "executor, safe_params, status, outcome, delivered, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'intent', '', 0, ?9, ?10)");
  if (!st) return fail("record_intent: " + st.error());
  st->bind_all(event_id, request_id, dialog_id, dialog_seq, command_id, command_version, executor, safe, at, at);
  if (auto done = st->run(); !done) return fail("record_intent: " + done.error());
  return ok();
}

// Sets the result and queues the row for delivery in one transaction, so a finished action cannot
// be left outside the queue. Each failure after BEGIN rolls back, which also frees the connection
// for the next transaction.
Status ShellActionJournal::record_outcome(std::string_view event_id, bool ok_flag, std::string_view outcome) {
  const std::string at = now();
  const std::string status = ok_flag ? "ok" : "error";
  const std::string safe = harness::redact_sensitive(outcome);
  if (auto begun = db_.exec("BEGIN DEFERRED"); !begun) return fail("tx start: " + begun.error());

  auto update = db_.prepare("UPDATE shell_actions SET status = ?1, outcome = ?2, updated_at = ?3 WHERE event_id = ?4");
  if (!update) {
    rollback(db_);
    return fail("update outcome: " + update.error());
  }
  update->bind_all(status, safe, at, event_id);
  if (auto done = update->run(); !done) {
    rollback(db_);
    return fail("update outcome: " + done.error());
  }
  // An UPDATE that matches no row still succeeds in SQL, so the change count is what reveals an
  // unknown event id. Without this test the id would be queued with no action behind it.
  if (db_.changes() == 0) {
    rollback(db_);
    return fail("не найдено намерение для event_id=" + std::string(event_id));
  }

  // If the event is already queued, its row stays as it is, with its delivered flag. Recording an
  // outcome again for a delivered action updates the action but does not send it a second time.
  auto enqueue = db_.prepare("INSERT OR IGNORE INTO delivery_queue (event_id, queued_at, delivered) VALUES (?1, ?2, 0)");
  if (!enqueue) {
    rollback(db_);
    return fail("enqueue delivery: " + enqueue.error());
  }
  enqueue->bind_all(event_id, at);
  if (auto done = enqueue->run(); !done) {
    rollback(db_);
    return fail("enqueue delivery: " + done.error());
  }
  // A COMMIT that fails can leave the transaction open, and a later BEGIN on this connection would
  // then be refused, hence the rollback.
  if (auto committed = db_.exec("COMMIT"); !committed) {
    rollback(db_);
    return fail("tx commit: " + committed.error());
  }
  return ok();
}

// Returns queued rows that neither table marks as delivered, lowest dialog_seq first across all
// dialogs. The limit also counts rows that belong to a remembered batch; deliver_to_vemo filters
// those out afterwards.
Result<std::vector<ShellActionRecord>> ShellActionJournal::pending_deliveries() {
  auto st = db_.prepare("SELECT " + std::string(kRecordColumns) +
                        " FROM shell_actions a JOIN delivery_queue q ON q.event_id = a.event_id"
                        " WHERE q.delivered = 0 AND a.delivered = 0 ORDER BY a.dialog_seq ASC LIMIT ?1");
  if (!st) return fail(st.error());
  st->bind(1, static_cast<int64_t>(kDeliveryBatchLimit));
  return read_records(*st);
}

Result<std::vector<ShellActionRecord>> ShellActionJournal::all_records() {
  TOLVA_TRY_ASSIGN(auto st,
                   db_.prepare("SELECT " + std::string(kRecordColumns) + " FROM shell_actions a ORDER BY a.rowid"));
  return read_records(st);
}

// Turns every row still at 'intent' into 'needs_check' and returns how many there were. It cannot
// tell an interrupted action from one still running, so it belongs at a point where none is
// running. The rows are not queued here; a later record_outcome can still complete and queue them.
Result<int64_t> ShellActionJournal::recover_pending_intents() {
  auto st = db_.prepare("UPDATE shell_actions SET status = 'needs_check', outcome = ?1, updated_at = ?2 "
                        "WHERE status = 'intent'");
  if (!st) return fail("recover_pending_intents: " + st.error());
  st->bind_all(kRecoveryNote, now());
  if (auto done = st->run(); !done) return fail("recover_pending_intents: " + done.error());
  return static_cast<int64_t>(db_.changes());
}

Result<std::vector<ShellActionJournal::Batch>> ShellActionJournal::outstanding_batches() {
  TOLVA_TRY_ASSIGN(auto st, db_.prepare("SELECT source_ref, event_ids, record FROM delivery_batches ORDER BY rowid"));
  std::vector<Batch> batches;
  // Damaged entries are only noted during the read and deleted after it, so the table does not
  // change under the running SELECT.
  std::vector<std::string> unreadable;
  while (true) {
    TOLVA_TRY_ASSIGN(auto row, st.step());
    if (!row) break;
    auto ids = ids_from_json(st.text(1));
    auto record = record_from_json(st.text(2));
    if (!ids || !record || ids->empty()) {
      // A damaged entry is dropped; its rows are still queued and go into a new record.
      unreadable.push_back(st.text(0));
      continue;
    }
    batches.push_back(Batch{std::move(*ids), std::move(*record)});
  }
  for (const std::string& ref : unreadable) {
    TOLVA_TRY_ASSIGN(auto drop, db_.prepare("DELETE FROM delivery_batches WHERE source_ref = ?1"));
    drop.bind(1, ref);
    TOLVA_TRY(drop.run());
  }
  return batches;
}

// All batches are written in one transaction, so after a failure none of them is remembered and
// the caller can stop before anything is sent.
Status ShellActionJournal::remember_batches(const std::vector<Batch>& batches) {
  if (batches.empty()) return ok();
  TOLVA_TRY(db_.exec("BEGIN DEFERRED"));
  const std::string at = now();
  for (const Batch& batch : batches) {
    auto st = db_.prepare(
        "INSERT OR REPLACE INTO delivery_batches (source_ref, event_ids, record, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!st) {
      rollback(db_);
      return fail(st.error());
    }
    st->bind_all(batch.record.source_ref, jsonio::write_compact(nlohmann::json(batch.event_ids)),
                 record_to_json(batch.record), at);
    if (auto done = st->run(); !done) {
      rollback(db_);
      return fail(done.error());
    }
  }
  if (auto committed = db_.exec("COMMIT"); !committed) {
    rollback(db_);
    return fail(committed.error());
  }
  return ok();
}

// Closes one batch whose record the engine has accepted. Two event ids mean four updates and one
// delete, all committed together; if one fails, the batch stays remembered and its rows stay
// pending.
Status ShellActionJournal::mark_delivered(const Batch& batch) {
  TOLVA_TRY(db_.exec("BEGIN DEFERRED"));
  auto run_one = [&](std::string_view sql, std::string_view value) -> Status {
    TOLVA_TRY_ASSIGN(auto st, db_.prepare(sql));
    st.bind(1, value);
    return st.run();
  };
  for (const std::string& id : batch.event_ids) {
    for (std::string_view sql : {"UPDATE shell_actions SET delivered = 1 WHERE event_id = ?1",
                                 "UPDATE delivery_queue SET delivered = 1 WHERE event_id = ?1"}) {
      if (auto done = run_one(sql, id); !done) {
        rollback(db_);
        return done;
      }
    }
  }
  if (auto done = run_one("DELETE FROM delivery_batches WHERE source_ref = ?1", batch.record.source_ref); !done) {
    rollback(db_);
    return done;
  }
  if (auto committed = db_.exec("COMMIT"); !committed) {
    rollback(db_);
    return fail(committed.error());
  }
  return ok();
}

// Sends remembered batches and then new ones, and returns the sum of the engine's counts. The
// dialog id is not used: pending rows of every dialog are considered.
Result<size_t> ShellActionJournal::deliver_to_vemo(MemoryIngest& memory, std::string_view /*dialog_id*/,
                                                   const RetryPacing& pacing) {
  TOLVA_TRY_ASSIGN(auto outstanding, outstanding_batches());
  std::set<std::string, std::less<>> in_flight;
  for (const Batch& batch : outstanding) in_flight.insert(batch.event_ids.begin(), batch.event_ids.end());

  auto pending = pending_deliveries();
  if (!pending) return fail(pending.error());

  // One new record per dialog, dialogs in the order of their first pending row.
  std::vector<std::string> dialog_order;
  std::map<std::string, std::vector<ShellActionRecord>, std::less<>> by_dialog;
  for (ShellActionRecord& row : *pending) {
    // A row already in a remembered batch must not enter a new record too. With e1 and e2
    // remembered and e1, e2 and e3 pending, the new record holds e3 alone.
    if (in_flight.contains(row.event_id)) continue;
    auto [it, added] = by_dialog.try_emplace(row.dialog_id);
    // The map sorts by dialog id, so the order of first appearance is kept separately: rows of d2,
    // d1, d2 give d2 and then d1.
    if (added) dialog_order.push_back(row.dialog_id);
    it->second.push_back(std::move(row));
  }
  std::vector<Batch> fresh;
  const std::string at = now();
  for (const std::string& dialog : dialog_order) {
    const std::vector<ShellActionRecord>& rows = by_dialog[dialog];
    Batch batch;
    for (const ShellActionRecord& r : rows) batch.event_ids.push_back(r.event_id);
    batch.record = delivery_record(rows, at);
    fresh.push_back(std::move(batch));
  }
  // Must come before the first ingest below. If it fails, the call ends with nothing sent.
  TOLVA_TRY(remember_batches(fresh));

  // Older batches go first, so what an earlier call left unfinished is settled before new records.
  std::vector<Batch> batches = std::move(outstanding);
  for (Batch& batch : fresh) batches.push_back(std::move(batch));
  size_t stored = 0;
  for (const Batch& batch : batches) {
    // The first failure ends the call. Batches already marked stay delivered, while this one and
    // those after it remain in delivery_batches for the next call. The caller then gets the error
    // and not the count stored so far.
    TOLVA_TRY_ASSIGN(auto count, ingest_with_busy_retry(memory, batch.record, pacing));
    TOLVA_TRY(mark_delivered(batch));
    stored += count;
  }
  return stored;
}

// Wraps the engine for the duration of this call and uses the default pacing, so a busy database
// blocks the calling thread with real sleeps.
Result<size_t> ShellActionJournal::deliver_to_vemo(vemora::Engine& engine, std::string_view dialog_id) {
  EngineIngest memory(engine);
  return deliver_to_vemo(memory, dialog_id);
}

// Journals one finished action as an intent followed at once by its outcome. It returns nothing: a
// journal that cannot be opened or written leaves the caller's own work unaffected. The source
// serves as both dialog id and executor, and the target is stored as the parameters, so it is
// redacted like them.
void record_own_entry(const std::filesystem::path& dir, std::string_view source, std::string_view prefix,
                      std::string_view action, std::string_view target, bool ok, std::string_view summary,
                      const Clock& clock, const RandomHexSource& random) {
  auto journal = ShellActionJournal::open(dir / kShellJournalFile, clock);
  if (!journal) return;
  const std::string hex = unique_event_hex(clock, random);
  // Both ids are cut from the same hex text, which lets them be matched by eye: prefix "p" and hex
  // "0123456789abcdef" give "p-0123456789ab" and "p-req-01234567".
  const std::string event_id = std::string(prefix) + "-" + hex.substr(0, 12);
  const std::string request_id = std::string(prefix) + "-req-" + hex.substr(0, 8);
  // Without the intent row the outcome would have nothing to update, so a failed insert ends here.
  if (!journal->record_intent(event_id, request_id, source, 0, action, "1", source, target)) return;
  (void)journal->record_outcome(event_id, ok, summary);
}

}  // namespace tolva::actions
