#include "app/after_answer.h"

#include <chrono>

#include "app/key_scope.h"
#include "quota/quota.h"
#include "topics/topics.h"

namespace tolva::shell {

using nlohmann::ordered_json;

namespace {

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

std::set<std::string> pending_draft_ids(const fs::path&) { return {}; }

// Office actions wait for the owner in a pending store that this program does not keep yet, so a
// turn never finds one.
std::set<std::string> pending_office_ids(const fs::path&) { return {}; }

void run_after_answer_steps(session::Session& session, AnsweredTurn turn, const TurnEmitter& emit) {
  (*emit)(ordered_json{{"t", "done"}});
  record_usage(turn, emit);
  commit_to_memory(session, turn, emit);
  refresh_topics(session, emit);
}

}  // namespace tolva::shell
