#include "app/after_answer.h"

#include <chrono>
#include <vector>

#include "app/companion_handoff.h"
#include "app/key_scope.h"
#include "app/mail_draft_tags.h"
#include "common/unicode.h"
#include "mail/drafts.h"
#include "quota/quota.h"
#include "topics/topics.h"

namespace tolva::shell {

using nlohmann::ordered_json;

namespace {

std::vector<mail::MailDraft> pending_drafts(const fs::path& persona_dir) {
  auto listed = mail::list_drafts(persona_dir, mail::DraftStatus::PendingApproval);
  if (!listed) return {};
  return std::move(*listed);
}

// A draft that this turn made already, through the model's tools or an earlier tag of the same
// answer: new since the turn began, to the same recipient (ASCII letters in any case), with the
// same subject.
bool made_during_turn(const std::vector<mail::MailDraft>& drafts, const std::set<std::string>& before,
                      const mail::DraftInput& input) {
  const std::string to = uni::ascii_lower(input.to);
  for (const mail::MailDraft& draft : drafts) {
    if (!before.contains(draft.id) && draft.subject == input.subject && uni::ascii_lower(draft.to) == to) return true;
  }
  return false;
}

// Creates the drafts written as tags in the answer, then announces every draft the turn added.
// A tag the mail store refuses (a malformed address, an empty subject) is dropped.
void create_and_announce_drafts(const AnsweredTurn& turn, const TurnEmitter& emit) {
  std::vector<mail::MailDraft> drafts = pending_drafts(turn.persona_dir);
  for (const mail::DraftInput& input : extract_mail_draft_inputs(turn.answer)) {
    if (made_during_turn(drafts, turn.drafts_before, input)) continue;
    if (auto created = mail::create_draft(turn.persona_dir, input)) drafts.push_back(std::move(*created));
  }
  for (const mail::MailDraft& draft : drafts) {
    if (turn.drafts_before.contains(draft.id)) continue;
    (*emit)(ordered_json{{"t", "mail_draft"}, {"draft", mail::draft_json(draft)}});
  }
}

void record_usage(const AnsweredTurn& turn, const TurnEmitter& emit) {
  const std::string label = turn.provider_label.value_or("memory");
  auto snapshot = quota::record_turn_usage(turn.persona_dir, "interactive", label, turn.turn_text, turn.answer,
                                           turn.quota_rerouted);
  if (snapshot) (*emit)(ordered_json{{"t", "quota"}, {"status", quota::snapshot_json(*snapshot)}});
}

void commit_to_memory(session::Session& session, AnsweredTurn& turn, const TurnEmitter& emit) {
  const auto started = std::chrono::steady_clock::now();
  (void)session::commit_pending_ingest(session, std::move(turn.pending));
  if (turn.tracker) {
    std::lock_guard lock(turn.tracker->mutex);
    (void)turn.tracker->tracker.finish_and_deliver(session.engine());
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  (*emit)(ordered_json{{"t", "memory"}, {"count", turn.memory_hits}, {"ms", ms}});
}

void refresh_topics(session::Session& session, const TurnEmitter& emit) {
  auto tabs = topics::list_topics(session.root, session.session_ref, session.topic_no);
  if (!tabs) return;
  (*emit)(ordered_json{{"t", "topics"}, {"activeTopicNo", session.topic_no}, {"topics", topics::to_json(*tabs)}});
}

}  // namespace

std::set<std::string> pending_draft_ids(const fs::path& persona_dir) {
  std::set<std::string> ids;
  for (const mail::MailDraft& draft : pending_drafts(persona_dir)) ids.insert(draft.id);
  return ids;
}

// Office actions wait for the owner in a pending store that this program does not keep yet, so a
// turn never finds one.
std::set<std::string> pending_office_ids(const fs::path&) { return {}; }

void run_after_answer_steps(session::Session& session, AnsweredTurn turn, const TurnEmitter& emit) {
  create_and_announce_drafts(turn, emit);
  (*emit)(ordered_json{{"t", "done"}});
  record_usage(turn, emit);
  if (turn.companion_threads) hand_off_companion_tasks(turn.persona_dir, turn.answer, emit, *turn.companion_threads);
  commit_to_memory(session, turn, emit);
  refresh_topics(session, emit);
}

}  // namespace tolva::shell
