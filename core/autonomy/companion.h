// Companion delegation: another persona of the same data root does one task for the active one
// and hands back a checkable report. The task goes to the companion's agent-link inbox, the
// companion's own model turn runs at once in a session of its own (permissions refused), the
// report goes back to the delegating persona's inbox, and the run is recorded in the run ledger
// and the journal. Three built-in companions are summoned on first use. Blocks the caller's
// thread for the whole turn; keeps nothing between calls, so delegations may run at once.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "autonomy/status.h"
#include "common/clock.h"
#include "common/event_id.h"
#include "common/result.h"

namespace tolva::autonomy {

namespace fs = std::filesystem;

inline constexpr std::string_view kNestedDelegation =
    "вложенный запуск компаньона из компаньона запрещён (глубина <= 1)";
inline constexpr std::string_view kEmptyTask = "текст задачи компаньону пуст";
inline constexpr std::string_view kSelfDelegation = "нельзя поручить задачу самой себе";
inline constexpr std::string_view kNoCovenant = "отсутствует supply/covenant.yaml для призыва компаньона";

// What the caller asks of one delegation.
struct CompanionRequest {
  std::string companion_id;
  std::string task;
  bool nested = false;   // the request comes from inside a companion's own run
  bool deliver = false;  // the report also goes to the owner's Telegram chats
  std::stop_token quit;  // asked to stop when the program quits: the companion's agent is ended
};

// One companion task a model wrote into its answer as {"do": "companion_task", "to": …, "task": …}.
struct CompanionTaskRequest {
  std::string companion_id;
  std::string task;

  bool operator==(const CompanionTaskRequest&) const = default;
};

// The companion tasks of an answer, in text order: outermost objects whose "do" is
// "companion_task" and whose trimmed "to" and "task" are both non-blank texts. An object nested
// in another is not read on its own; a brace left open hides nothing after it.
std::vector<CompanionTaskRequest> extract_companion_requests(std::string_view text);

// Runs the task with the companion of `request` for the persona `from` (folder `dir` under the
// data root `root`) and answers the recorded run. `clock` stamps the run, its envelopes and its
// journal entry; `random` gives the digits of the run's id (the system's source when none is
// given), an id no earlier run of the ledger has.
Result<CompanionRunEntry> delegate_to_companion(const fs::path& root, const fs::path& dir, std::string_view from,
                                                const CompanionRequest& request, const Clock& clock = system_clock(),
                                                const RandomHexSource& random = {});

}  // namespace tolva::autonomy
