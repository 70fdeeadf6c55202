// The store file and its locked cycle, the record's JSON form, creation and listing. Ids are
// counted under the lock, so two programs creating actions at once never take the same one.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "common/files.h"
#include "common/json_reader.h"
#include "common/json_record.h"
#include "common/json_write.h"
#include "common/set_aside.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "office/folder_organize.h"
#include "office/office_pending.h"
#include "office/safe_path.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

// Both directions of the mapping read this table, and its texts are what lies in stored files.
// Changing a text makes older records unreadable, and one such record fails the whole list in
// parse_store. The size is part of the type: a size larger than the rows would leave a row with an
// empty text, which kind_from_text would then accept.
constexpr std::array<std::pair<OfficePendingKind, std::string_view>, 5> kKinds = {{
    {OfficePendingKind::organize_folder, "organize_folder"},
    {OfficePendingKind::write_docx, "write_docx"},
    {OfficePendingKind::write_xlsx, "write_xlsx"},
    {OfficePendingKind::patch_docx, "patch_docx"},
    {OfficePendingKind::patch_xlsx, "patch_xlsx"},
}};

constexpr std::array<std::pair<OfficePendingStatus, std::string_view>, 4> kStatuses = {{
    {OfficePendingStatus::pending_approval, "pending_approval"},
    {OfficePendingStatus::executing, "executing"},
    {OfficePendingStatus::executed, "executed"},
    {OfficePendingStatus::rejected, "rejected"},
}};

// The record as it is stored, before its kind and status texts are checked.
struct StoredAction {
  std::string id;
  std::string kind;
  std::string status;
  std::string target_path;
  std::string summary;
  bool overwrites_existing = false;
  std::string created_at;
  std::optional<std::string> decided_at;
  std::optional<std::string> result_summary;
  nlohmann::ordered_json payload;
  std::optional<std::string> started_from;
};

const jsonio::Record<StoredAction>& stored_action_record() {
  // Built on the first call and shared by reading and writing, so both go by one description of
  // the keys.
  static const auto record = jsonio::Record<StoredAction>("OfficePendingAction")
                                 .required("id", &StoredAction::id)
                                 .required("kind", &StoredAction::kind)
                                 .required("status", &StoredAction::status)
                                 .required("target_path", &StoredAction::target_path)
                                 .required("summary", &StoredAction::summary)
                                 .required("overwrites_existing", &StoredAction::overwrites_existing)
                                 .required("created_at", &StoredAction::created_at)
                                 .defaulted("decided_at", &StoredAction::decided_at)
                                 .defaulted("result_summary", &StoredAction::result_summary)
                                 .required("payload", &StoredAction::payload)
                                 .defaulted("started_from", &StoredAction::started_from);
  return record;
}

// All or nothing: one item that does not fit the record, or has an unknown kind or status, fails
// the whole list. Callers answer differently: load_office_pending_all then shows nothing, while
// read_for_change moves the file aside.
Result<std::vector<OfficePendingAction>> parse_store(std::string_view text) {
  TOLVA_TRY_ASSIGN(const jsonio::Node tree, jsonio::parse(text));
  if (tree.kind != jsonio::Kind::array) return fail("не массив");
  std::vector<OfficePendingAction> actions;
  for (const jsonio::Node& item : tree.items) {
    TOLVA_TRY_ASSIGN(StoredAction stored, stored_action_record().read_node(item));
    // The record takes kind and status as plain strings, so their values are checked here. This
    // comes before the fields are moved out of `stored`.
    auto kind = kind_from_text(stored.kind);
    auto status = status_from_text(stored.status);
    if (!kind || !status) return fail("неизвестный вид или статус");
    actions.push_back(OfficePendingAction{std::move(stored.id), *kind, *status, std::move(stored.target_path),
                                          std::move(stored.summary), stored.overwrites_existing,
                                          std::move(stored.created_at), std::move(stored.decided_at),
                                          std::move(stored.result_summary), std::move(stored.payload),
                                          std::move(stored.started_from)});
  }
  return actions;
}

// The action as stored: its ten keys, then "started_from" while a patch of it is under way.
nlohmann::ordered_json stored_json(const OfficePendingAction& action) {
  // Filled by position, so the order must follow the fields of StoredAction. Most neighbours are
  // strings, and two of them swapped would still compile.
  const StoredAction stored{action.id,       std::string(kind_text(action.kind)), std::string(status_text(action.status)),
                            action.target_path, action.summary, action.overwrites_existing, action.created_at,
                            action.decided_at, action.result_summary, action.payload, action.started_from};
  nlohmann::ordered_json out = stored_action_record().write(stored);
  if (!action.started_from) out.erase("started_from");
  return out;
}

std::string store_text(const std::vector<OfficePendingAction>& actions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const OfficePendingAction& action : actions) list.push_back(stored_json(action));
  return jsonio::write_pretty(list);
}

// The store's bytes; none when there is no file. Anything but a regular file is refused without
// being opened, so a pipe put in its place cannot make a reader wait.
Result<std::optional<std::string>> read_store_bytes(const fs::path& store) {
  // Built ahead of the stat call, so that no other work comes between its failure and the reading
  // of errno.
  const std::string shown = "чтение " + path_text(store) + ": ";
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0) {
    // Only a missing file counts as an empty store. Another failure, such as a folder without
    // access, is an error, since taking it for empty would let the next change write a new list
    // over existing actions.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(shown + errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(shown + "не обычный файл");
  // No size limit: actions are never removed, so the store grows with every proposal for good.
  auto bytes = read_file(store);
  if (!bytes) return fail(shown + bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

// The list under the lock: empty for a missing file; a malformed one is kept aside first, and an
// unreadable one fails the change, so it is never overwritten.
Result<std::vector<OfficePendingAction>> read_for_change(const fs::path& store, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const std::optional<std::string> bytes, read_store_bytes(store));
  if (!bytes) return std::vector<OfficePendingAction>{};
  if (auto actions = parse_store(*bytes)) return actions;
  // When the move fails, the change fails too and the malformed file stays where it is, rather
  // than being replaced by a fresh list.
  TOLVA_TRY(move_aside(store, clock.now()));
  return std::vector<OfficePendingAction>{};
}

// Called under the store's lock, which every writer holds: a temporary of the store found now
// was left by a writer killed part-way. Each is a whole copy of the store, so they are removed
// before they pile up.
Status write_store(const fs::path& store, const std::vector<OfficePendingAction>& actions) {
  for (const fs::path& leftover : atomic_write_leftovers(store)) {
    // The result is ignored on purpose: a leftover that cannot be removed costs space but must not
    // block the save.
    std::error_code ec;
    fs::remove(leftover, ec);
  }
  // load_office_pending_all reads without the lock, so the store is replaced as a whole and not
  // rewritten in place. Mode 0600 leaves it to its owner alone.
  if (auto written = write_file_atomic(store, store_text(actions), 0600); !written) {
    return fail("сохранение " + path_text(store) + ": " + written.error());
  }
  return ok();
}

// Joins the time in milliseconds with a number that starts one past the list's size: with 3
// actions at 1700000000000 ms the first try is off-1700000000000-4, and if that is taken, -5. The
// list is finite, so the loop ends. The answer holds only while the store's lock is held, because
// another program could otherwise add the same id.
std::string next_id(const std::vector<OfficePendingAction>& actions, TimePoint now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::string stem = "off-" + std::to_string(millis) + "-";
  auto taken = [&](const std::string& id) {
    return std::any_of(actions.begin(), actions.end(), [&](const OfficePendingAction& a) { return a.id == id; });
  };
  for (size_t n = actions.size() + 1;; ++n) {
    std::string id = stem + std::to_string(n);
    if (!taken(id)) return id;
  }
}

// Kept apart from the store's own lock, so that whoever holds it through a long decision can still
// go through change_office_pending, which locks the store for each change.
fs::path decisions_lock_target(const fs::path& persona_dir) { return persona_dir / "office-pending.decisions"; }

// A lock on `target` in the persona folder, which is made first when it is missing.
Result<PathLock> lock_in(const fs::path& persona_dir, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(persona_dir, ec);
  if (ec) return fail("создание каталога " + path_text(persona_dir) + ": " + ec.message());
  auto lock = PathLock::acquire(target);
  if (!lock) return fail("блокировка " + path_text(target) + ": " + lock.error());
  return std::move(*lock);
}

}  // namespace

// A kind without a row in kKinds gives an empty text. Stored that way, it would make the list
// unreadable for parse_store, so a new kind needs its row first.
std::string_view kind_text(OfficePendingKind kind) {
  for (const auto& [value, text] : kKinds) {
    if (value == kind) return text;
  }
  return "";
}

std::string_view status_text(OfficePendingStatus status) {
  for (const auto& [value, text] : kStatuses) {
    if (value == status) return text;
  }
  return "";
}

// The match is exact, letter case included. No match gives nullopt, which parse_store turns into a
// failure.
std::optional<OfficePendingKind> kind_from_text(std::string_view text) {
  for (const auto& [value, name] : kKinds) {
    if (name == text) return value;
  }
  return std::nullopt;
}

std::optional<OfficePendingStatus> status_from_text(std::string_view text) {
  for (const auto& [value, name] : kStatuses) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// The form without "started_from", which is kept for the store itself. Erasing the key does
// nothing when stored_json has already left it out.
nlohmann::ordered_json to_json(const OfficePendingAction& action) {
  nlohmann::ordered_json out = stored_json(action);
  out.erase("started_from");
  return out;
}

fs::path office_pending_path(const fs::path& persona_dir) { return persona_dir / kOfficePendingFile; }

// Keep the returned lock for as long as an action is executing: list_office_pending takes a free
// lock as the sign that an executing action was interrupted.
Result<PathLock> lock_office_decisions(const fs::path& persona_dir) {
  return lock_in(persona_dir, decisions_lock_target(persona_dir));
}

// Call it only while holding the decisions lock, otherwise an action that is really running would
// look open for approval. It changes the list in memory alone and leaves started_from as it was.
void wait_again_if_interrupted(std::vector<OfficePendingAction>& actions) {
  for (OfficePendingAction& action : actions) {
    if (action.status == OfficePendingStatus::executing) action.status = OfficePendingStatus::pending_approval;
  }
}

// For display: a missing, unreadable or malformed store gives an empty list, with no error and no
// file moved. Such a list must not be written back; changes go through change_office_pending,
// which tells these cases apart.
std::vector<OfficePendingAction> load_office_pending_all(const fs::path& persona_dir) {
  auto bytes = read_store_bytes(office_pending_path(persona_dir));
  // The outer check is for a failed read, the inner one for a missing file.
  if (!bytes || !*bytes) return {};
  auto actions = parse_store(**bytes);
  if (!actions) return {};
  return std::move(*actions);
}

// One lock covers reading, changing and writing, so two programs cannot both start from the same
// list and lose one's change. When `change` fails, its partial edits go with the list and nothing
// is written, though a malformed store may already have been moved aside.
Status change_office_pending(const fs::path& persona_dir,
                             const std::function<Status(std::vector<OfficePendingAction>&)>& change,
                             const Clock& clock) {
  const fs::path store = office_pending_path(persona_dir);
  TOLVA_TRY_ASSIGN(const PathLock lock, lock_in(persona_dir, store));
  TOLVA_TRY_ASSIGN(std::vector<OfficePendingAction> actions, read_for_change(store, clock));
  TOLVA_TRY(change(actions));
  return write_store(store, actions);
}

// Links are followed, so a link to a regular file counts. A folder, a missing path and a failed
// stat all give false.
bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Joins device, inode, size and modification time, so a file put in place of another or edited
// usually gets a different mark. Compare marks for equality only: the nanoseconds are not padded,
// so 5 ns after second 100 ends in "100.5", which is no decimal fraction. Nothing is returned when
// the path cannot be examined.
std::optional<std::string> file_state_mark(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

Result<OfficePendingAction> create_office_pending(const fs::path& persona_dir, OfficePendingKind kind,
                                                  std::string_view target_path, std::string summary,
                                                  nlohmann::ordered_json payload, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const fs::path accepted, resolve_safe_office_path(target_path));
  // Stored absolute: the program that approves may work in another folder than the one that asked.
  std::error_code ec;
  const fs::path target = fs::absolute(accepted, ec);
  if (ec) return fail("путь " + path_text(accepted) + ": " + ec.message());
  // Checked on the absolute path and before the store is touched, so a refused proposal leaves no
  // record.
  TOLVA_TRY(refuse_persona_file(kind, target));
  OfficePendingAction action;
  action.kind = kind;
  action.target_path = path_text(target);
  action.summary = std::move(summary);
  action.overwrites_existing = regular_file_at(target);
  action.payload = std::move(payload);
  TOLVA_TRY(change_office_pending(
      persona_dir,
      [&](std::vector<OfficePendingAction>& actions) {
        // Read once the lock is held, so waiting for it does not age the action, and the id and
        // created_at name the same moment.
        const TimePoint now = clock.now();
        action.id = next_id(actions, now);
        action.created_at = rfc3339_utc_exact(now);
        // A copy goes into the list, because `action`, now with its id and time, is returned after
        // the save succeeds.
        actions.push_back(action);
        return ok();
      },
      clock));
  return action;
}

std::vector<OfficePendingAction> list_office_pending(const fs::path& persona_dir,
                                                     std::optional<OfficePendingStatus> status) {
  std::vector<OfficePendingAction> all = load_office_pending_all(persona_dir);
  // Looked at first, so that a list with nothing executing never touches the decisions lock.
  const bool any_executing = std::any_of(all.begin(), all.end(), [](const OfficePendingAction& a) {
    return a.status == OfficePendingStatus::executing;
  });
  if (any_executing) {
    // Tries without waiting, as a listing should not hang on a running decision. If the lock is
    // busy or the attempt fails, executing actions are shown as read. The correction stays in this
    // list and is not saved.
    auto decisions = PathLock::try_acquire(decisions_lock_target(persona_dir));
    if (decisions && *decisions) wait_again_if_interrupted(all);
  }
  std::vector<OfficePendingAction> listed;
  for (OfficePendingAction& action : all) {
    // Filtering follows the correction above, so asking for pending_approval also finds
    // interrupted actions, and asking for executing does not.
    if (status && action.status != *status) continue;
    // The stored value dates from creation, and the target may have appeared or vanished since.
    action.overwrites_existing = regular_file_at(action.target_path);
    listed.push_back(std::move(action));
  }
  return listed;
}

}  // namespace tolva::office
