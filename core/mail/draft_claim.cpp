// Send markers: creating, holding, recording, inspecting and settling them.
#include "mail/draft_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "actions/journal.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "mail/send.h"

namespace tolva::mail {

namespace {

// These functions keep one approved draft from being sent twice by holding a locked marker file
// beside it while the mail goes out. SendClaim::take creates and locks the marker under the drafts
// lock, and the claim then rewrites its text as the dialogue advances. inspect_send_marker turns
// the lock and the text back into a state, on which the checks and settling functions act.
// settle_accepted_send and check_not_sending rely on a drafts lock taken by their caller, while
// remove_marker_locked takes that lock itself.
constexpr std::string_view kAcceptedPrefix = "accepted ";
constexpr std::string_view kDialogueText = "dialogue\n";
constexpr std::string_view kDataText = "data\n";

// The marker's text: "dialogue" while nothing of the message has gone out, "data" once it is
// being handed over, "accepted {sent_at}" once the server took it. An empty marker (its text not
// yet written, or left by an older version) tells nothing, like "data".
std::string read_marker_text(int fd) {
  std::string text;
  char buffer[256];
  off_t at = 0;
  for (;;) {
    // A read error stops the loop just as end of file does. If the first read fails, the text
    // stays empty and the marker counts as unknown, so the draft is not sent again.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
    // The test follows the append, so sixteen full reads (4096 bytes) still pass and the
    // seventeenth ends the loop at 4352 at most.
    if (text.size() > 4096) break;  // a marker is never this long; what follows is ignored
  }
  return text;
}

// If the lock cannot be taken, the marker stays. A leftover "dialogue" marker is cleared by the
// next take, and a leftover acceptance is settled again by a later read.
void remove_marker_locked(const fs::path& persona_dir, const fs::path& marker) {
  if (auto lock = FileLock::acquire(persona_dir / kDraftsFolder)) {
    std::error_code ec;
    fs::remove(marker, ec);
  }
}

std::string already_sending(std::string_view id) { return "черновик " + std::string(id) + " уже отправляется"; }

std::string unknown_outcome(std::string_view id) {
  return "черновик " + std::string(id) +
         ": исход прежней отправки неизвестен (она прервалась во время разговора с сервером), письмо могло уйти; "
         "проверьте отправленные и при необходимости создайте новый черновик";
}

}  // namespace

fs::path send_marker_path(const fs::path& persona_dir, std::string_view id) {
  return persona_dir / kDraftsFolder / (std::string(uni::trim(id)) + std::string(kSendingSuffix));
}

SendMarker inspect_send_marker(const fs::path& marker) {
  // O_NOFOLLOW makes a symbolic link fail to open, which gives unknown instead of the state of its
  // target; O_NONBLOCK keeps a FIFO under this name from hanging the caller.
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return SendMarker{errno == ENOENT ? SendMarker::State::none : SendMarker::State::unknown, {}};
  // flock belongs to the open file, not the process, so a claim held by this same process also
  // shows as held. This matters in complete, where update_draft inspects the marker its own caller
  // is holding.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return SendMarker{SendMarker::State::held, {}};
  const std::string text = read_marker_text(fd.get());
  // The whole text must match, newline included. A half-written "dialogue" falls through to
  // unknown, as "data\n" does, and take then refuses the draft.
  if (text == kDialogueText) return SendMarker{SendMarker::State::abandoned, {}};
  if (!text.starts_with(kAcceptedPrefix)) return SendMarker{SendMarker::State::unknown, {}};
  return SendMarker{SendMarker::State::accepted, std::string(uni::trim(text.substr(kAcceptedPrefix.size())))};
}

Status check_not_sending(const fs::path& persona_dir, std::string_view id) {
  if (inspect_send_marker(send_marker_path(persona_dir, id)).state == SendMarker::State::held) {
    return fail(already_sending(id));
  }
  return ok();
}

// Changes only the draft in memory. The caller must store it before removing the returned marker,
// because until then the marker is the one record of the acceptance.
std::optional<fs::path> settle_accepted_send(const fs::path& persona_dir, MailDraft& draft) {
  const fs::path marker = send_marker_path(persona_dir, draft.id);
  const SendMarker seen = inspect_send_marker(marker);
  if (seen.state != SendMarker::State::accepted) return std::nullopt;
  draft.status = DraftStatus::Sent;
  draft.sent_at = seen.sent_at;
  return marker;
}

void journal_approved_send(const fs::path& persona_dir, const MailDraft& draft, const Clock& clock) {
  auto journal = actions::ShellActionJournal::open(persona_dir / "actions.db", clock);
  if (!journal) return;
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  // Only the number of attachments goes into the journal, not their paths, and the body is left
  // out.
  params["attachments"] = draft.attachments.size();
  params["bcc"] = draft.bcc;
  params["cc"] = draft.cc;
  params["subject"] = draft.subject;
  params["to"] = draft.to;
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  // One event per draft: a second entry for the same send is refused by the journal's key.
  const std::string event_id = "ev-mail-" + draft.id;
  // When the intent is refused, no outcome is recorded either, so a repeated call leaves the first
  // entry as it was.
  if (!journal->record_intent(event_id, "mail-" + std::to_string(millis), draft.id, 1, "mail_send_approved", "1",
                              "zazedo", jsonio::write_compact(params))) {
    return;
  }
  (void)journal->record_outcome(event_id, true, kSentOutcome);
}

void settle_accepted_sends(const fs::path& persona_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(persona_dir / kDraftsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != kSendingSuffix) continue;
    // This look happens outside the drafts lock and merely picks candidates; update_draft inspects
    // the marker again under the lock before it changes anything.
    if (inspect_send_marker(path).state != SendMarker::State::accepted) continue;
    // update_draft settles the marker in its locked cycle; the change itself is empty.
    (void)update_draft(persona_dir, path.stem().string(), [](MailDraft&) { return ok(); });
  }
}

SendClaim::SendClaim(fs::path persona_dir, MailDraft draft, UniqueFd marker)
    : persona_dir_(std::move(persona_dir)), draft_(std::move(draft)), marker_(std::move(marker)) {}

SendClaim::SendClaim(SendClaim&& other) noexcept
    : persona_dir_(std::move(other.persona_dir_)),
      draft_(std::move(other.draft_)),
      marker_(std::move(other.marker_)),
      accepted_at_(std::move(other.accepted_at_)),
      settled_(other.settled_) {
  // The moved-from claim must count as settled, or its destructor could act on a marker that now
  // belongs to the new object.
  other.settled_ = true;
}

SendClaim::~SendClaim() {
  if (settled_ || !marker_.valid()) return;
  // Removed while still held, under the drafts lock, so that no other sender takes the old
  // file for a dead one.
  if (accepted_at_.empty()) remove_marker_locked(persona_dir_, send_marker_path(persona_dir_, draft_.id));
}

Result<SendClaim> SendClaim::take(const fs::path& persona_dir, std::string_view id) {
  TOLVA_TRY_ASSIGN(const fs::path path, draft_path(persona_dir, id));
  TOLVA_TRY(load_draft(path));
  TOLVA_TRY_ASSIGN(FileLock lock, FileLock::acquire(persona_dir / kDraftsFolder));
  // Read again under the lock, since the draft may have been sent or discarded after the first
  // read.
  TOLVA_TRY_ASSIGN(MailDraft draft, load_draft(path));
  const std::string trimmed(uni::trim(id));
  // The id inside the file names the marker and the journal event, so a mismatch would claim one
  // draft and update another.
  if (draft.id != trimmed) {
    return fail("черновик " + std::string(id) + ": в файле записан другой идентификатор (" + draft.id + ")");
  }
  if (auto marker = settle_accepted_send(persona_dir, draft)) {
    // Store first, remove second: if the write fails, the marker still holds the acceptance for a
    // later attempt. A draft settled here is now Sent, so the status check below refuses it.
    TOLVA_TRY(write_draft(persona_dir, draft));
    std::error_code ec;
    fs::remove(*marker, ec);
    journal_approved_send(persona_dir, draft, system_clock());
  }
  if (draft.status != DraftStatus::PendingApproval) {
    return fail("черновик " + std::string(id) + " не ждёт подтверждения (статус " +
                std::string(status_name(draft.status)) + ")");
  }
  const fs::path marker = send_marker_path(persona_dir, trimmed);
  switch (inspect_send_marker(marker).state) {
    case SendMarker::State::held: return fail(already_sending(id));
    case SendMarker::State::unknown: return fail(unknown_outcome(id));
    case SendMarker::State::accepted:  // settled above; a marker that appeared since is left alone
      return fail(already_sending(id));
    case SendMarker::State::abandoned: {  // its sender died before the message went out
      std::error_code ec;
      fs::remove(marker, ec);
      break;
    }
    case SendMarker::State::none: break;
  }
  // O_EXCL refuses a name that already exists, so an abandoned marker that could not be removed
  // makes the claim fail instead of being reused.
  UniqueFd fd(::open(marker.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("создание " + marker.string() + ": " + errno_text(errno));
  // An inspection running without the drafts lock, as in settle_accepted_sends, may lock the new
  // file first. The claim then gives up and removes the file it created.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    std::error_code ec;
    fs::remove(marker, ec);
    return fail("создание " + marker.string() + ": " + errno_text(err));
  }
  SendClaim claim(persona_dir, std::move(draft), std::move(fd));
  // Unwritten, the marker tells nothing: a sender that dies now leaves the outcome unknown.
  (void)claim.write_marker(kDialogueText);
  return claim;
}

Status SendClaim::write_marker(std::string_view text) {
  // Truncating first matters because the texts differ in length: "data\n" written over
  // "dialogue\n" would otherwise leave "data\ngue\n". A crash between the two calls leaves an
  // empty marker, which counts as unknown.
  if (::ftruncate(marker_.get(), 0) != 0 ||
      ::pwrite(marker_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ::fsync(marker_.get()) != 0) {
    return fail("запись " + send_marker_path(persona_dir_, draft_.id).string() + ": " + errno_text(errno));
  }
  return ok();
}

Status SendClaim::record_handover() { return write_marker(kDataText); }

Status SendClaim::record_acceptance(std::string_view sent_at) {
  // Set before the write, so that even if the write fails the destructor sees an accepted message
  // and keeps the marker.
  accepted_at_ = std::string(sent_at);
  return write_marker(std::string(kAcceptedPrefix) + accepted_at_ + "\n");
}

void SendClaim::leave_outcome_unknown() {
  settled_ = true;  // its lock goes with the descriptor
}

Result<MailDraft> SendClaim::complete() {
  const std::string sent_at = accepted_at_;
  // The marker is still held here, so update_draft does not settle it itself and the status and
  // time come from this change. On failure the claim stays unsettled, but its recorded time makes
  // the destructor keep the marker.
  auto updated = update_draft(persona_dir_, draft_.id, [&sent_at](MailDraft& draft) {
    draft.status = DraftStatus::Sent;
    draft.sent_at = sent_at;
    return ok();
  });
  if (!updated) return fail(updated.error());
  // Removed before the descriptor is closed, so the file is not seen without a holder while it
  // still exists.
  remove_marker_locked(persona_dir_, send_marker_path(persona_dir_, draft_.id));
  marker_ = UniqueFd();
  settled_ = true;
  return updated;
}

}  // namespace tolva::mail
