/*
 * Picks the companion requests out of a finished answer and runs them away from the thread that
 * produced it. The caller's thread does the extraction and the cut to the limit; the closure it
 * starts holds its own copies, because the caller may return before the first run begins. The
 * window's folder is shared, not copied, so that a switch of persona is noticed while the runs go
 * on.
 */
#include "app/companion_handoff.h"

#include <vector>

#include "app/autonomy_events.h"
#include "app/key_scope.h"
#include "autonomy/companion.h"
#include "common/log.h"

namespace tolva::shell {

namespace {

void run_companion_tasks(const std::filesystem::path& persona_dir,
                         const std::vector<autonomy::CompanionTaskRequest>& requests, const TurnEmitter& emit,
                         const std::stop_token& quit, const Guarded<std::filesystem::path>& active_folder) {
  const auto announce = [&](const nlohmann::ordered_json& event) {
    // The check is made anew for each event, and it holds back only the event; the run itself is
    // still carried out.
    if (window_shows(active_folder, persona_dir)) (*emit)(event);
  };
  const PersonaScope scope = persona_root_and_id(persona_dir);
  for (const autonomy::CompanionTaskRequest& request : requests) {
    auto run = autonomy::delegate_to_companion(scope.root, persona_dir, scope.id,
                                               {request.companion_id, request.task, false, false, quit});
    // A failed run is passed over in silence, and the next request still gets its turn.
    if (run) announce(companion_run_event(*run));
  }
  emit_status_events(persona_dir, announce);
}

}  // namespace

void hand_off_companion_tasks(const std::filesystem::path& persona_dir, std::string_view answer,
                              const TurnEmitter& emit, BackgroundThreads& threads, std::stop_token quit,
                              std::shared_ptr<const Guarded<std::filesystem::path>> active_folder) {
  std::vector<autonomy::CompanionTaskRequest> requests = autonomy::extract_companion_requests(answer);
  if (requests.empty()) return;
  if (requests.size() > kCompanionTasksPerAnswer) requests.resize(kCompanionTasksPerAnswer);
  // Taken before `requests` is moved into the closure, since the warning below still needs the
  // number.
  const size_t count = requests.size();
  if (!threads.start([persona_dir, requests = std::move(requests), emit, quit = std::move(quit),
                      active_folder = std::move(active_folder)] {
        run_companion_tasks(persona_dir, requests, emit, quit, *active_folder);
      })) {
    warn("companion", "no thread for the answer's companion tasks; " + std::to_string(count) + " dropped");
  }
}

}  // namespace tolva::shell
