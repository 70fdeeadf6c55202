// Draft records, their files and the four draft operations.
#include "mail/drafts.h"

#include <algorithm>
#include <system_error>

#include "common/event_id.h"
#include "common/files.h"
#include "common/json_write.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "mail/draft_claim.h"
#include "mail/private_file.h"
#include "office/safe_path.h"

namespace tolva::mail {

namespace {

// Drafts are kept here as JSON files, one per draft, in the persona's drafts folder. Reading goes
// from file bytes through StoredDraft to MailDraft, where the status text is checked, and writing
// takes the same steps backwards. create_draft checks its input and writes a new file, while
// update_draft rereads an existing one under the drafts lock, settles a recorded acceptance,
// applies the caller's change and writes the result. discard_draft is one such change, and
// list_drafts settles accepted sends before it reads the folder.
constexpr DraftStatus kStatuses[] = {DraftStatus::PendingApproval, DraftStatus::Sent, DraftStatus::Discarded};

// The draft as it is read, before its status text is checked.
struct StoredDraft {
  std::string id;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;
  std::optional<std::string> in_reply_to;
  // Kept as text so that an unknown word is reported by status_from_text, which names the accepted
  // ones.
  std::string status;
  std::string created_at;
  std::optional<std::string> sent_at;
};

// One record serves both read_draft_text and draft_json, so a key renamed here changes for reading
// and writing together, and files already stored keep the old key.
const jsonio::Record<StoredDraft>& draft_reader() {
  static const auto reader = jsonio::Record<StoredDraft>("MailDraft")
                                 .required("id", &StoredDraft::id)
                                 .defaulted("to", &StoredDraft::to)
                                 .defaulted("cc", &StoredDraft::cc)
                                 .defaulted("bcc", &StoredDraft::bcc)
                                 .required("subject", &StoredDraft::subject)
                                 .required("body", &StoredDraft::body)
                                 .defaulted("attachments", &StoredDraft::attachments)
                                 .defaulted("in_reply_to", &StoredDraft::in_reply_to)
                                 .required("status", &StoredDraft::status)
                                 .required("created_at", &StoredDraft::created_at)
                                 .defaulted("sent_at", &StoredDraft::sent_at);
  return reader;
}

}  // namespace

namespace {

// The draft input's fields; the tool server's form and the window's differ only in the
// spellings of in_reply_to they accept.
jsonio::Record<DraftInput> draft_input_record(jsonio::Keys in_reply_to) {
  return jsonio::Record<DraftInput>("DraftInput")
      .required("to", &DraftInput::to)
      .defaulted("cc", &DraftInput::cc)
      .defaulted("bcc", &DraftInput::bcc)
      .required("subject", &DraftInput::subject)
      .required("body", &DraftInput::body)
      .defaulted("attachments", &DraftInput::attachments)
      .defaulted(std::move(in_reply_to), &DraftInput::in_reply_to)
      .array_form(5, 7);
}

}  // namespace

const jsonio::Record<DraftInput>& draft_input_reader() {
  static const auto reader = draft_input_record("in_reply_to");
  return reader;
}

// Takes either spelling of the reply field, while draft_input_reader, which read_draft_input uses,
// knows only "in_reply_to".
const jsonio::Record<DraftInput>& draft_request_reader() {
  static const auto reader = draft_input_record({"in_reply_to", "inReplyTo"});
  return reader;
}

namespace {

Result<DraftStatus> status_from_text(std::string_view text) {
  // Comparing against status_text keeps both directions on one set of words. A new status must
  // also be added to kStatuses, or drafts stored with it could be written but not read back; the
  // error text below lists the words by hand.
  for (DraftStatus s : kStatuses) {
    if (status_text(s) == text) return s;
  }
  return fail("unknown variant `" + std::string(text) +
              "`, expected one of `pending_approval`, `sent`, `discarded`");
}

// A fresh id that names no draft file yet; the file check keeps it new even if the id source
// had to stand in for the random one.
std::string new_draft_id(const fs::path& folder) {
  for (;;) {
    std::string id = "draft-" + unique_event_hex().substr(0, 12);
    std::error_code ec;
    // An error from exists also gives false, so a folder that cannot be examined ends the loop
    // instead of repeating it forever.
    if (!fs::exists(folder / (id + ".json"), ec)) return id;
  }
}

Result<std::string> read_draft_file(const fs::path& path) {
  auto bytes = read_utf8_file(path);
  // Any read failure gets this prefix, not just a missing file; the reader's own text after it
  // tells them apart.
  if (!bytes) return fail("черновик не найден: " + bytes.error());
  return bytes;
}

}  // namespace

// These are the words stored in the file. The ones from status_name are for messages, and
// status_from_text would refuse them.
std::string_view status_text(DraftStatus status) {
  switch (status) {
    case DraftStatus::PendingApproval: return "pending_approval";
    case DraftStatus::Sent: return "sent";
    case DraftStatus::Discarded: return "discarded";
  }
  // Reached only by a value outside the enumerators, which is then stored as pending.
  return "pending_approval";
}

std::string_view status_name(DraftStatus status) {
  switch (status) {
    case DraftStatus::PendingApproval: return "PendingApproval";
    case DraftStatus::Sent: return "Sent";
    case DraftStatus::Discarded: return "Discarded";
  }
  return "PendingApproval";
}

nlohmann::ordered_json draft_json(const MailDraft& draft) {
  // The values are matched to fields by position, and most are strings, so reordering StoredDraft
  // without changing this line could compile and swap them silently. read_draft_text has the same
  // dependence on the order in MailDraft.
  return draft_reader().write(StoredDraft{draft.id, draft.to, draft.cc, draft.bcc, draft.subject, draft.body,
                                          draft.attachments, draft.in_reply_to, std::string(status_text(draft.status)),
                                          draft.created_at, draft.sent_at});
}

std::string draft_text(const MailDraft& draft) { return jsonio::write_pretty(draft_json(draft)); }

Result<MailDraft> read_draft_text(std::string_view text) {
  TOLVA_TRY_ASSIGN(auto stored, draft_reader().read_text(text));
  TOLVA_TRY_ASSIGN(auto status, status_from_text(stored.status));
  return MailDraft{std::move(stored.id),      std::move(stored.to),          std::move(stored.cc),
                   std::move(stored.bcc),     std::move(stored.subject),     std::move(stored.body),
                   std::move(stored.attachments), std::move(stored.in_reply_to), status,
                   std::move(stored.created_at),  std::move(stored.sent_at)};
}

Result<DraftInput> read_draft_input(const nlohmann::json& value) { return draft_input_reader().read_json(value); }

// Takes no lock, so a caller that will act on the result must hold the drafts lock, as
// SendClaim::take does for its second read.
Result<MailDraft> load_draft(const fs::path& path) {
  TOLVA_TRY_ASSIGN(const std::string bytes, read_draft_file(path));
  return read_draft_text(bytes);
}

Status write_draft(const fs::path& persona_dir, const MailDraft& draft) {
  // The file name comes from the id inside the draft, which is why SendClaim::take first checks
  // that it equals the id it was asked for.
  TOLVA_TRY_ASSIGN(const fs::path path, draft_path(persona_dir, draft.id));
  return write_private_file(path, draft_text(draft));
}

Result<fs::path> draft_path(const fs::path& persona_dir, std::string_view id) {
  const std::string_view trimmed = uni::trim(id);
  // The empty test is needed because all_of is true for an empty range. With no dot or slash
  // allowed, the id stays a single name in the folder: " draft-1 " gives "draft-1.json", while
  // "../x" is refused.
  const bool valid = !trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!valid) return fail("некорректный идентификатор черновика");
  return persona_dir / kDraftsFolder / (std::string(trimmed) + ".json");
}

Result<MailDraft> create_draft(const fs::path& persona_dir, const DraftInput& input, const Clock& clock) {
  MailDraft draft;
  draft.to = sanitize_header_line(input.to);
  // Checked on the cleaned text, the one that gets stored. Only `to` must hold an "@" here; cc and
  // bcc are cleaned without this check.
  if (draft.to.find('@') == std::string::npos) return fail("получатель письма (to) должен содержать корректный email");
  draft.subject = sanitize_header_line(input.subject);
  if (draft.subject.empty()) return fail("тема письма (subject) не может быть пустой");

  for (const std::string& given : input.attachments) {
    TOLVA_TRY_ASSIGN(auto resolved, office::resolve_safe_office_path(given));
    // Stored whole, so a draft sent later from another working folder finds the same file.
    std::error_code ec;
    fs::path full = fs::absolute(resolved, ec);
    // If the absolute path cannot be formed, the path as resolved is kept and still has to pass
    // the file check below.
    if (ec) full = resolved;
    // Directories and paths that cannot be examined also give false here. One bad attachment
    // refuses the whole draft, and nothing has been written yet.
    if (!fs::is_regular_file(full, ec)) return fail("файл вложения не найден: " + office::path_text(full));
    draft.attachments.push_back(office::path_text(full));
  }

  draft.id = new_draft_id(persona_dir / kDraftsFolder);
  draft.cc = sanitize_header_line(input.cc);
  draft.bcc = sanitize_header_line(input.bcc);
  draft.body = std::string(uni::trim(input.body));
  if (input.in_reply_to) draft.in_reply_to = sanitize_header_line(*input.in_reply_to);
  draft.created_at = rfc3339_utc_exact(clock.now());
  draft.status = DraftStatus::PendingApproval;

  TOLVA_TRY(write_draft(persona_dir, draft));
  return draft;
}

Result<std::vector<MailDraft>> list_drafts(const fs::path& persona_dir, std::optional<DraftStatus> status) {
  const fs::path folder = persona_dir / kDraftsFolder;
  std::error_code ec;
  // A folder that does not exist yet means no drafts, not an error.
  if (!fs::is_directory(folder, ec)) return std::vector<MailDraft>{};
  // Done before the files are read, so a draft whose acceptance could be settled is listed and
  // filtered as sent.
  settle_accepted_sends(persona_dir);
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ec.message());

  std::vector<MailDraft> drafts;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway through ends the listing with the drafts found so far, whereas a folder
    // that cannot be opened at all is reported above.
    if (ec) break;
    const fs::path& path = it->path();
    // Passes over the ".sending" markers, which share this folder.
    if (path.extension() != ".json") continue;
    auto bytes = read_utf8_file(path);
    if (!bytes) continue;
    auto draft = read_draft_text(*bytes);
    // A damaged or unreadable draft is left out, so that one bad file does not hide the others.
    if (!draft) continue;
    if (status && draft->status != *status) continue;
    drafts.push_back(std::move(*draft));
  }
  // The times are compared as text, newest first: "2026-03-03…" comes before "2026-03-02…". Equal
  // times keep the order in which the folder gave them.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const MailDraft& a, const MailDraft& b) { return a.created_at > b.created_at; });
  return drafts;
}

Result<MailDraft> update_draft(const fs::path& persona_dir, std::string_view id,
                               const std::function<Status(MailDraft&)>& change) {
  TOLVA_TRY_ASSIGN(auto path, draft_path(persona_dir, id));
  // A missing draft is reported before the lock is taken, which needs the persona folder.
  TOLVA_TRY(read_draft_file(path));

  auto lock = FileLock::acquire(persona_dir / kDraftsFolder);
  if (!lock) return fail(lock.error());
  auto bytes = read_draft_file(path);  // again, under the lock
  if (!bytes) return fail(bytes.error());
  auto draft = read_draft_text(*bytes);
  if (!draft) return fail(draft.error());
  // Settled before the change runs, so the change sees the draft with its acceptance already
  // applied.
  const std::optional<fs::path> settled_marker = settle_accepted_send(persona_dir, *draft);
  // A refused change returns before anything is written; the file and the marker stay as they
  // were, and a later call can settle the acceptance.
  TOLVA_TRY(change(*draft));
  TOLVA_TRY(write_private_file(path, draft_text(*draft)));
  if (settled_marker) {
    std::error_code ec;
    // Only after the draft is stored, since the marker would otherwise be gone if the write
    // failed. The journal entry follows on behalf of the sender that left the marker behind.
    fs::remove(*settled_marker, ec);
    journal_approved_send(persona_dir, *draft, system_clock());
  }
  return draft;
}

Result<MailDraft> discard_draft(const fs::path& persona_dir, std::string_view id) {
  return update_draft(persona_dir, id, [&persona_dir](MailDraft& draft) -> Status {
    // Runs under the lock update_draft holds, the same one SendClaim::take needs to create a
    // marker, so no sender can claim the draft between this check and the write.
    TOLVA_TRY(check_not_sending(persona_dir, draft.id));
    draft.status = DraftStatus::Discarded;
    return ok();
  });
}

}  // namespace tolva::mail
