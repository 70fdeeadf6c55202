// Mail drafts: messages prepared by the owner or an agent that wait for the owner's approval.
// Each draft is one JSON file "mail-drafts/<id>.json" in the persona directory; there is no
// index. Changes of a stored draft run as one cycle of reading, changing and writing under the
// advisory lock "mail-drafts.lock" of the persona directory, so the desktop program and the
// office tool server never undo each other's change. Blocking; safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/json_record.h"
#include "common/result.h"

namespace tolva::mail {

namespace fs = std::filesystem;

inline constexpr const char* kDraftsFolder = "mail-drafts";

enum class DraftStatus { PendingApproval, Sent, Discarded };

// "pending_approval", "sent", "discarded".
std::string_view status_text(DraftStatus status);
// "PendingApproval", "Sent", "Discarded": the display form in messages. Stand-in: kept for the
// texts of mail sending, which nothing sends yet.
std::string_view status_name(DraftStatus status);

struct MailDraft {
  std::string id;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;  // full paths, as the office path gate gave them
  std::optional<std::string> in_reply_to;
  DraftStatus status = DraftStatus::PendingApproval;
  std::string created_at;                // RFC 3339 UTC, "+00:00"
  std::optional<std::string> sent_at;
};

struct DraftInput {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;
  std::optional<std::string> in_reply_to;
};

// The draft's JSON form in files, IPC answers, events and tool results: all eleven keys in
// field order, absent optional values as null. `draft_text` is the file form.
nlohmann::ordered_json draft_json(const MailDraft& draft);
std::string draft_text(const MailDraft& draft);
// Strict reading: unknown keys ignored, a key given twice refused; the error names the fault.
Result<MailDraft> read_draft_text(std::string_view text);

// DraftInput from a tool's or a command's arguments: an object with exact keys, or an array of
// five to seven values in field order. Errors name the key ("missing field `subject`") or the
// expected type; a key given twice is refused when the arguments come as text or as a tree.
const jsonio::Record<DraftInput>& draft_input_reader();
// The window's draft form: the same, with "inReplyTo" accepted for "in_reply_to".
const jsonio::Record<DraftInput>& draft_request_reader();
Result<DraftInput> read_draft_input(const nlohmann::json& value);

// "<persona>/mail-drafts/<id>.json" for a trimmed id of ASCII letters, digits, "-" and "_";
// "некорректный идентификатор черновика" otherwise.
Result<fs::path> draft_path(const fs::path& persona_dir, std::string_view id);

// Checks and cleans the input and stores a new pending draft with a fresh "draft-" id.
Result<MailDraft> create_draft(const fs::path& persona_dir, const DraftInput& input,
                               const Clock& clock = system_clock());

// The persona's drafts, newest first, only those in `status` when one is given. Unreadable or
// invalid files are skipped; accepted sends not yet marked are completed first.
Result<std::vector<MailDraft>> list_drafts(const fs::path& persona_dir, std::optional<DraftStatus> status);

// Reads one draft file: "черновик не найден: {e}" when it cannot be read, the reader's text
// when it is no valid draft.
Result<MailDraft> load_draft(const fs::path& path);
// Stores the draft in its file (the caller holds the drafts lock when it replaces one).
Status write_draft(const fs::path& persona_dir, const MailDraft& draft);

// One locked cycle on a stored draft: read it, let `change` edit it (an error ends the cycle and
// nothing is written), write it back. A send the server accepted whose draft was not yet
// marked sent is completed first (mail/draft_claim.h). Errors: "черновик не найден: {e}" when it cannot be read,
// the reader's text when it is no valid draft, the writer's texts.
Result<MailDraft> update_draft(const fs::path& persona_dir, std::string_view id,
                               const std::function<Status(MailDraft&)>& change);

// Marks the draft discarded, whatever its state; everything else stays. Refused while a send of
// it is under way (mail/draft_claim.h).
Result<MailDraft> discard_draft(const fs::path& persona_dir, std::string_view id);

}  // namespace tolva::mail
