// The claim a sender holds on a draft for the whole SMTP dialogue, so that one approved draft
// becomes at most one message. The claim is a marker file "mail-drafts/<id>.sending" (not a
// ".json" file, so the draft listing skips it), created under the drafts lock and held with
// flock while the dialogue runs. A second sender finds it held and is refused. The marker says
// how far the dialogue went: before the message data goes out it says so, and a marker left so
// by a dead sender is taken away, as that letter cannot have gone. When the server has accepted
// the message the marker records that acceptance, so a draft whose rewrite failed is still
// completed as sent by the next read; a marker with no live holder, the message handed over and
// no recorded acceptance means a sender died mid-message (or the quit cut it once the server had
// the whole message), and the draft is never sent again.
//
// A SendClaim belongs to the one thread that sends; the marker functions may run from any
// thread or process and change markers only under the drafts lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/files.h"
#include "common/result.h"
#include "mail/drafts.h"

namespace tolva::mail {

namespace fs = std::filesystem;

inline constexpr std::string_view kSendingSuffix = ".sending";

// "<persona>/mail-drafts/<id>.sending" for a valid draft id.
fs::path send_marker_path(const fs::path& persona_dir, std::string_view id);

// What a draft's marker says, seen from outside its holder.
struct SendMarker {
  // abandoned: no holder, and its sender never began the message data.
  enum class State { none, held, abandoned, accepted, unknown } state = State::none;
  std::string sent_at;  // accepted only
};
SendMarker inspect_send_marker(const fs::path& marker);

// For update_draft, under the drafts lock: when the draft's marker recorded an acceptance and
// no sender holds it, marks `draft` sent at that time and returns the marker, to be removed
// once the draft is stored.
std::optional<fs::path> settle_accepted_send(const fs::path& persona_dir, MailDraft& draft);

// For discard_draft, under the drafts lock: "черновик {id} уже отправляется" while a sender
// holds the draft's marker (the letter may still go out, so it cannot be called discarded).
Status check_not_sending(const fs::path& persona_dir, std::string_view id);

// The journal entry of an approved send the server accepted, in the persona's "actions.db":
// written by the sender, and by whoever settles the acceptance of a sender that died before
// writing it. Its failures (a second entry for the draft among them) change nothing.
void journal_approved_send(const fs::path& persona_dir, const MailDraft& draft, const Clock& clock);

// For list_drafts: settles every marker with a recorded acceptance in the folder.
void settle_accepted_sends(const fs::path& persona_dir);

class SendClaim {
 public:
  // Under the drafts lock: reads the draft of `id` ("черновик не найден: {e}", the reader's
  // text, a file naming another id refused), settles a recorded acceptance, requires it pending
  // ("черновик {id} не ждёт подтверждения (статус {name})"), refuses a live claim ("черновик
  // {id} уже отправляется") and an unknown outcome, then creates and holds the marker.
  static Result<SendClaim> take(const fs::path& persona_dir, std::string_view id);

  SendClaim(SendClaim&& other) noexcept;
  SendClaim& operator=(SendClaim&&) = delete;
  SendClaim(const SendClaim&) = delete;
  ~SendClaim();  // without a recorded acceptance the marker is removed: the owner may approve again

  const MailDraft& draft() const { return draft_; }

  // Right before the message data goes out: from here on a dead sender's letter may have gone.
  // A send that cannot record this does not hand the message over.
  Status record_handover();
  // After the server's acceptance: the marker records it, with the time stored as `sent_at`.
  Status record_acceptance(std::string_view sent_at);
  // Marks the draft sent through update_draft and removes the marker. On failure the marker
  // keeps the acceptance for the next read to complete.
  Result<MailDraft> complete();
  // For a dialogue cut after the server had the whole message but before its answer: the
  // marker stays without an acceptance, as a dead sender's does, so the draft is never sent again.
  void leave_outcome_unknown();

 private:
  SendClaim(fs::path persona_dir, MailDraft draft, UniqueFd marker);
  Status write_marker(std::string_view text);

  fs::path persona_dir_;
  MailDraft draft_;
  UniqueFd marker_;
  std::string accepted_at_;
  bool settled_ = false;
};

}  // namespace tolva::mail
