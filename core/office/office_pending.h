// Pending office actions: changes of the owner's files that an agent asked for and that wait for
// the owner's decision, kept in "office-pending.json" of the persona folder. The tool server
// creates them; the shell lists them and approves (which carries the change out with the
// writers, patchers and the folder organiser) or rejects them. Both programs change the store
// only under its lock (PathLock: a mutex per path in this process and flock between programs)
// across read, change and write, reading it again under the lock; it is written whole, 0600. A
// store that cannot be parsed is moved aside before a write; one that cannot be read is never
// overwritten. Blocking; safe from any thread and any number of processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/files.h"
#include "common/result.h"

namespace tolva::office {

inline constexpr std::string_view kOfficePendingFile = "office-pending.json";

enum class OfficePendingKind { organize_folder, write_docx, write_xlsx, patch_docx, patch_xlsx };

// "executing" marks an approved action while its change runs outside the store's lock: it is
// listed as neither waiting nor decided, and a second decision finds it taken.
enum class OfficePendingStatus { pending_approval, executing, executed, rejected };

std::string_view kind_text(OfficePendingKind kind);
std::string_view status_text(OfficePendingStatus status);
std::optional<OfficePendingKind> kind_from_text(std::string_view text);
std::optional<OfficePendingStatus> status_from_text(std::string_view text);

struct OfficePendingAction {
  std::string id;  // "off-{millis}-{n}"
  OfficePendingKind kind = OfficePendingKind::organize_folder;
  OfficePendingStatus status = OfficePendingStatus::pending_approval;
  std::string target_path;  // absolute, as the path gate accepted it
  std::string summary;
  bool overwrites_existing = false;  // a regular file (or a link to one) is at the target
  std::string created_at;            // RFC 3339 UTC, "+00:00"
  std::optional<std::string> decided_at;
  std::optional<std::string> result_summary;
  nlohmann::ordered_json payload;  // what approval reads, by kind
  // While a patch approval changes the document: the document as it stood before (its
  // file_state_mark). Stored only then, under "started_from", and never shown.
  std::optional<std::string> started_from;
};

// The ten keys in field order, the optional ones as null.
nlohmann::ordered_json to_json(const OfficePendingAction& action);

std::filesystem::path office_pending_path(const std::filesystem::path& persona_dir);

// The lock that decisions on one persona's actions are made under, one at a time; an approval
// holds it for the whole of its change. The kernel frees it when its program dies, so an action
// found "executing" while it is free was left by a program that stopped mid-change; that action
// is waiting again, as one whose outcome could not be stored.
Result<PathLock> lock_office_decisions(const std::filesystem::path& persona_dir);

// Sets every "executing" action waiting again: for a holder of the decisions lock, when no change
// can be under way.
void wait_again_if_interrupted(std::vector<OfficePendingAction>& actions);

// The stored list in creation order; empty when the file is missing, unreadable or malformed.
std::vector<OfficePendingAction> load_office_pending_all(const std::filesystem::path& persona_dir);

// One locked cycle: the list is read under the lock (a malformed store is moved aside and read as
// empty; an unreadable one fails with its read error), `change` edits it, and when `change`
// succeeds the list is written back. An error of `change` writes nothing.
Status change_office_pending(const std::filesystem::path& persona_dir,
                             const std::function<Status(std::vector<OfficePendingAction>&)>& change,
                             const Clock& clock = system_clock());

// Checks the target with the path gate, then stores a new "pending_approval" action.
Result<OfficePendingAction> create_office_pending(const std::filesystem::path& persona_dir, OfficePendingKind kind,
                                                  std::string_view target_path, std::string summary,
                                                  nlohmann::ordered_json payload,
                                                  const Clock& clock = system_clock());

// The stored actions in store order, only those with `status` when one is given, each with
// "overwrites_existing" as the disk stands now; one left "executing" by a stopped program is
// listed as waiting. Never fails.
std::vector<OfficePendingAction> list_office_pending(const std::filesystem::path& persona_dir,
                                                     std::optional<OfficePendingStatus> status);

// Whether a regular file, or a link to one, is at `path` now.
bool regular_file_at(const std::filesystem::path& path);

// What tells one state of the file at `path` from the next: its device, inode, size and
// modification time (a file replaced by a rename is another inode); none when nothing is there.
std::optional<std::string> file_state_mark(const std::filesystem::path& path);

// A decision as the window gets it: the action, and the copy kept of a file the change replaced.
struct OfficeDecision {
  OfficePendingAction action;
  std::optional<std::string> backup_path;
};

// The action's ten keys, then "backup_path" (text or null).
nlohmann::ordered_json to_json(const OfficeDecision& decision);

// Carries the action out under the decisions lock: under the store's lock the action is checked,
// its target passed through the path gate and its payload decoded, and it becomes "executing";
// the change runs outside the store's lock; then, under it again, the action becomes "executed"
// with the outcome, or "pending_approval" again when the change failed (its error is returned).
Result<OfficeDecision> approve_office_pending(const std::filesystem::path& persona_dir, std::string_view id,
                                              const Clock& clock = system_clock());

Result<OfficePendingAction> reject_office_pending(const std::filesystem::path& persona_dir, std::string_view id,
                                                  const Clock& clock = system_clock());

}  // namespace tolva::office
