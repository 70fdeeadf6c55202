// The steps after a successful window turn, on the turn's thread while it still holds the
// session: mail drafts written in the answer, the drafts and office actions the turn produced,
// "done", the usage against the quota, the companion tasks the answer names (handed to a
// background thread), the commit to memory with the turn's tool actions, and
// the refreshed topic tabs. Every failure here is swallowed: the step sends no event and the
// turn goes on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/background_threads.h"
#include "app/shell_state.h"
#include "app/turn_callbacks.h"
#include "engines/resilient_provider.h"
#include "mail/drafts.h"
#include "session/pending_ingest.h"
#include "session/session.h"

namespace tolva::shell {

namespace fs = std::filesystem;

// What the turn left for these steps.
struct AnsweredTurn {
  fs::path persona_dir;
  std::string turn_text;
  std::string answer;
  size_t memory_hits = 0;
  session::PendingIngest pending;
  std::set<std::string> drafts_before;  // ids of the drafts awaiting approval before the turn
  std::set<std::string> office_before;  // ids of the pending office actions before the turn
  std::optional<std::string> provider_label;
  bool quota_rerouted = false;
  std::shared_ptr<LockedTracker> tracker;
  std::shared_ptr<BackgroundThreads> companion_threads;  // where the answer's companion tasks run
  std::stop_token quit;                                  // ends those tasks when the program quits
  std::shared_ptr<Guarded<fs::path>> active_folder;      // the window's persona, which hears of them
  // The answer was read out of local memory: tags in it are quoted from earlier answers, so no
  // letter is drafted and no companion task handed off from them.
  bool from_memory_only = false;
};

// Whether the turn's answer was read out of local memory: the provider answers from memory only,
// or its fallback report says a memory-only provider answered.
bool answered_from_local_memory(const providers::ModelProvider& provider, const engines::SharedReport& report);

// The ids of the persona's drafts awaiting approval; none when they cannot be listed.
std::set<std::string> pending_draft_ids(const fs::path& persona_dir);
// The ids of the persona's pending office actions; none when they cannot be listed.
std::set<std::string> pending_office_ids(const fs::path& persona_dir);

void run_after_answer_steps(session::Session& session, AnsweredTurn turn, const TurnEmitter& emit);

// The steps that the Telegram bridge's turns share with the window's.
// Creates the drafts written as tags in the answer (a tag the turn made already through the
// model's tools is skipped, one the mail store refuses is dropped), then announces every draft
// the turn added with a "mail_draft" event; answers those drafts in order.
std::vector<mail::MailDraft> create_and_announce_drafts(const fs::path& persona_dir, std::string_view answer,
                                                        const std::set<std::string>& drafts_before,
                                                        const TurnEmitter& emit);
// Records the turn's usage against the quota under `source` ("interactive", "telegram") and
// announces the new snapshot with a "quota" event.
void record_usage(const fs::path& persona_dir, std::string_view source, std::string_view model_label,
                  std::string_view prompt, std::string_view answer, bool rerouted, const TurnEmitter& emit);
// Announces the session's topic tabs with a "topics" event.
void refresh_topics(session::Session& session, const TurnEmitter& emit);

}  // namespace tolva::shell
