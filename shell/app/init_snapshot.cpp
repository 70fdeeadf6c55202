// tolva_init: the snapshot of the shared state for the page's start-up.
#include "app/init_snapshot.h"

#include "app/identity_file.h"
#include "app/key_scope.h"
#include "app/key_status.h"
#include "app/model_choice.h"
#include "app/persona_list.h"
#include "autonomy/status.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "quota/quota.h"
#include "telegram/bridge_status.h"
#include "topics/topics.h"

namespace tolva::shell {

namespace {

// The persona folder and the session's tab that the snapshot shows.
struct SnapshotBase {
  fs::path folder;
  SessionTab tab;
};

Result<SnapshotBase> snapshot_base(const ShellState& state) {
  if (state.window_turn->load()) return fail(std::string(kTurnInFlight));
  if (state.turn_in_flight->load()) return SnapshotBase{state.persona_dir->get(), peek_tab(*state.session)};
  TOLVA_TRY_ASSIGN(SessionLease lease, take_session(state));
  const fs::path folder = state.persona_dir->get();
  if (!lease.has_session()) {
    // A turn that started meanwhile opens the session itself; opening one here would only keep
    // it waiting.
    if (state.turn_in_flight->load()) return SnapshotBase{folder, peek_tab(*state.session)};
    TOLVA_TRY_ASSIGN(session::Session opened, session::Session::open(folder));
    lease.put(std::make_unique<session::Session>(std::move(opened)));
  }
  // The lease puts the session back into the slot on the way out.
  return SnapshotBase{folder, SessionTab{lease.get()->session_ref, lease.get()->topic_no}};
}

}  // namespace

Result<nlohmann::ordered_json> init_with_state(ShellState& state) {
  TOLVA_TRY_ASSIGN(const SnapshotBase base, snapshot_base(state));
  // From here on without the session.
  const fs::path& folder = base.folder;
  const int64_t active_topic = base.tab.topic_no;
  const std::string& session_ref = base.tab.session_ref;

  const EngineModel choice = read_engine_model(folder);
  const IdentitySummary identity = read_identity(folder);
  const PersonaScope scope = persona_root_and_id(folder);
  nlohmann::json topics = nlohmann::json::array();
  if (auto tabs = topics::list_topics(folder, session_ref, active_topic)) {
    topics = nlohmann::json(topics::to_json(*tabs));
  }

  // The mail status and the drafts waiting for approval; null and [] only when they fail.
  nlohmann::ordered_json mail = nullptr;
  if (auto status = mail::mail_status(scope.root, folder, scope.id)) mail = mail::status_json(*status);
  nlohmann::ordered_json pending_drafts = nlohmann::ordered_json::array();
  if (auto drafts = mail::list_drafts(folder, mail::DraftStatus::PendingApproval)) {
    for (const mail::MailDraft& draft : *drafts) pending_drafts.push_back(mail::draft_json(draft));
  }

  // The autonomy status and the quota snapshot as sorted trees; null only when they fail.
  nlohmann::json autonomy = nullptr;
  if (auto status = autonomy::status_info(folder)) autonomy = nlohmann::json(autonomy::status_json(*status));
  nlohmann::json quota = nullptr;
  if (auto snapshot = quota::current_snapshot(folder)) quota = nlohmann::json(quota::snapshot_json(*snapshot));

  nlohmann::ordered_json snapshot;
  snapshot["activeTopicNo"] = active_topic;
  snapshot["autonomy"] = std::move(autonomy);
  snapshot["brief"] = state.brief->load();
  snapshot["configuredModel"] = choice.model;
  snapshot["engine"] = choice.engine;
  snapshot["keys"] = build_keys_status(scope.root, scope.id);
  snapshot["mail"] = std::move(mail);
  snapshot["mode"] = state.mode->get();
  snapshot["model"] = choice.model;
  snapshot["name"] = identity.name;
  snapshot["orbColor"] = identity.orb_color;
  snapshot["pendingDrafts"] = std::move(pending_drafts);
  snapshot["personaId"] = persona_id_of(folder);
  snapshot["personas"] = nlohmann::json(to_json(list_personas_inner(folder)));
  snapshot["quota"] = std::move(quota);
  snapshot["ready"] = true;
  snapshot["sttMode"] = state.stt_mode->get();
  snapshot["summoned"] = identity.summoned_at;
  snapshot["telegram"] = telegram::status_json(telegram::status_info(bridge_persona_of(folder)));
  snapshot["topics"] = std::move(topics);
  snapshot["tts"] = state.tts->load();
  snapshot["voice"] = state.voice->get();
  return snapshot;
}

}  // namespace tolva::shell
