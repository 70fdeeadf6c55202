/*
 * Carries a finished answer through its follow-up work and reports the results as JSON events
 * through emit. What the turn produced is found by comparison: an item pending now whose id is not
 * in the set taken earlier counts as new. Those sets must therefore be collected before the model
 * runs, or the turn's own items would pass for old ones. Drafts and office actions are announced
 * before "done"; quota, memory and topic tabs follow it.
 */
#include "app/after_answer.h"

#include <chrono>
#include <vector>

#include "app/companion_handoff.h"
#include "app/key_scope.h"
#include "app/mail_draft_tags.h"
#include "common/unicode.h"
#include "mail/drafts.h"
#include "mail/private_file.h"
#include "office/office_pending.h"
#include "quota/quota.h"
#include "topics/topics.h"

namespace tolva::shell {

using nlohmann::ordered_json;

namespace {

// A failed listing reads as no drafts, so callers cannot tell the two apart.
std::vector<mail::MailDraft> pending_drafts(const fs::path& persona_dir) {
  auto listed = mail::list_drafts(persona_dir, mail::DraftStatus::PendingApproval);
  if (!listed) return {};
  return std::move(*listed);
}

// A draft that this turn made already, through the model's tools or an earlier tag of the same
// answer: new since the turn began, to the same recipient (ASCII letters in any case), with the
// same subject. The tag's fields are compared in the form a draft stores them (line breaks made
// spaces), or a repeated tag whose subject holds a line break would never match its draft.
bool made_during_turn(const std::vector<mail::MailDraft>& drafts, const std::set<std::string>& before,
                      const mail::DraftInput& input) {
  const std::string to = uni::ascii_lower(mail::sanitize_header_line(input.to));
  const std::string subject = mail::sanitize_header_line(input.subject);
  for (const mail::MailDraft& draft : drafts) {
    // The body is not compared: a second letter with the same recipient and subject counts as a
    // repeat even if its text differs. A draft from before the turn never blocks a new one.
    if (!before.contains(draft.id) && draft.subject == subject && uni::ascii_lower(draft.to) == to) return true;
  }
  return false;
}

std::vector<office::OfficePendingAction> pending_office_actions(const fs::path& persona_dir) {
  return office::list_office_pending(persona_dir, office::OfficePendingStatus::pending_approval);
}

// Announces the office actions that agents proposed through their tools during the turn.
void announce_office_actions(const AnsweredTurn& turn, const TurnEmitter& emit) {
  for (const office::OfficePendingAction& action : pending_office_actions(turn.persona_dir)) {
    if (turn.office_before.contains(action.id)) continue;
    (*emit)(ordered_json{{"t", "office_pending"}, {"action", office::to_json(action)}});
  }
}

}  // namespace

std::vector<mail::MailDraft> create_and_announce_drafts(const fs::path& persona_dir, std::string_view answer,
                                                        const std::set<std::string>& drafts_before,
                                                        const TurnEmitter& emit) {
  // The list starts with what is stored, drafts made by tools during the turn included, and grows
  // with each draft created below, so the second of two identical tags finds the first.
  std::vector<mail::MailDraft> drafts = pending_drafts(persona_dir);
  for (const mail::DraftInput& input : extract_mail_draft_inputs(answer)) {
    if (made_during_turn(drafts, drafts_before, input)) continue;
    if (auto created = mail::create_draft(persona_dir, input)) drafts.push_back(std::move(*created));
  }
  std::vector<mail::MailDraft> added;
  for (mail::MailDraft& draft : drafts) {
    // With one old draft, one made by a tool and one from a tag, the last two are announced and
    // returned.
    if (drafts_before.contains(draft.id)) continue;
    (*emit)(ordered_json{{"t", "mail_draft"}, {"draft", mail::draft_json(draft)}});
    added.push_back(std::move(draft));
  }
  return added;
}

void record_usage(const fs::path& persona_dir, std::string_view source, std::string_view model_label,
                  std::string_view prompt, std::string_view answer, bool rerouted, const TurnEmitter& emit) {
  auto snapshot = quota::record_turn_usage(persona_dir, source, model_label, prompt, answer, rerouted);
  if (snapshot) (*emit)(ordered_json{{"t", "quota"}, {"status", quota::snapshot_json(*snapshot)}});
}

void refresh_topics(session::Session& session, const TurnEmitter& emit) {
  // A failed listing sends no event, rather than an empty set of tabs.
  auto tabs = topics::list_topics(session.root, session.session_ref, session.topic_no);
  if (!tabs) return;
  (*emit)(ordered_json{{"t", "topics"}, {"activeTopicNo", session.topic_no}, {"topics", topics::to_json(*tabs)}});
}

namespace {

void commit_to_memory(session::Session& session, AnsweredTurn& turn, const TurnEmitter& emit) {
  // The reported time covers the commit and the delivery of the tool actions, any wait for the
  // tracker's lock included.
  const auto started = std::chrono::steady_clock::now();
  (void)session::commit_pending_ingest(session, std::move(turn.pending));
  if (turn.tracker) {
    // The tracker is shared, so its mutex is held through the whole delivery; it is released
    // before the event goes out.
    std::lock_guard lock(turn.tracker->mutex);
    (void)turn.tracker->tracker.finish_and_deliver(session.engine());
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  (*emit)(ordered_json{{"t", "memory"}, {"count", turn.memory_hits}, {"ms", ms}});
}

}  // namespace

bool answered_from_local_memory(const providers::ModelProvider& provider, const engines::SharedReport& report) {
  if (provider.is_memory_only()) return true;
  if (!report) return false;
  const std::optional<engines::FallbackReport> outcome = report->get();
  // All three must hold: a fallback to a provider that is not memory-only gives false, and so does
  // a report with nothing in it yet.
  return outcome && outcome->fell_back && outcome->memory_only;
}

std::set<std::string> pending_draft_ids(const fs::path& persona_dir) {
  std::set<std::string> ids;
  for (const mail::MailDraft& draft : pending_drafts(persona_dir)) ids.insert(draft.id);
  return ids;
}

std::set<std::string> pending_office_ids(const fs::path& persona_dir) {
  std::set<std::string> ids;
  for (const office::OfficePendingAction& action : pending_office_actions(persona_dir)) ids.insert(action.id);
  return ids;
}

void run_after_answer_steps(session::Session& session, AnsweredTurn turn, const TurnEmitter& emit) {
  // An empty view leaves no tags to act on, yet the draft step still runs and announces drafts
  // that tools made. The view points into turn.answer, which must not be moved or changed while it
  // is in use.
  const std::string_view requests = turn.from_memory_only ? std::string_view() : std::string_view(turn.answer);
  (void)create_and_announce_drafts(turn.persona_dir, requests, turn.drafts_before, emit);
  announce_office_actions(turn, emit);
  (*emit)(ordered_json{{"t", "done"}});
  // Usage is counted on the full answer, not on requests, so an answer from memory is recorded
  // with its text too.
  record_usage(turn.persona_dir, "interactive", turn.provider_label.value_or("memory"), turn.turn_text, turn.answer,
               turn.quota_rerouted, emit);
  if (turn.companion_threads && turn.active_folder) {
    hand_off_companion_tasks(turn.persona_dir, requests, emit, *turn.companion_threads, turn.quit, turn.active_folder);
  }
  // This moves the pending ingest out of turn, so nothing later may read it; the tabs are listed
  // after the commit.
  commit_to_memory(session, turn, emit);
  refresh_topics(session, emit);
}

}  // namespace tolva::shell
