// The message-reading dialogue, the message record and the saving of its attachments.
#include "mail/read_message.h"

#include <algorithm>

#include "common/files.h"
#include "common/json_record.h"
#include "common/unicode.h"
#include "mail/headers.h"
#include "mail/imap.h"
#include "mail/inbox.h"
#include "mail/mime.h"
#include "mail/private_file.h"
#include "office/safe_path.h"

namespace tolva::mail {

namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

const jsonio::Record<MailAttachment>& attachment_record() {
  static const auto record = jsonio::Record<MailAttachment>("MailAttachment")
                                 .required("filename", &MailAttachment::filename)
                                 .required("content_type", &MailAttachment::content_type)
                                 .required("size_bytes", &MailAttachment::size_bytes)
                                 .required("saved_path", &MailAttachment::saved_path);
  return record;
}

}  // namespace

nlohmann::ordered_json attachment_json(const MailAttachment& attachment) { return attachment_record().write(attachment); }

nlohmann::ordered_json message_json(const MailMessage& message) {
  static const auto record = jsonio::Record<MailMessage>("MailMessage")
                                 .required("uid", &MailMessage::uid)
                                 .required("from", &MailMessage::from)
                                 .required("to", &MailMessage::to)
                                 .required("subject", &MailMessage::subject)
                                 .required("date", &MailMessage::date)
                                 .required("message_id", &MailMessage::message_id)
                                 .required("body_text", &MailMessage::body_text)
                                 .required("attachments", &MailMessage::attachments, attachment_record());
  return record.write(message);
}

namespace {

// In an attachment folder: the UIDVALIDITY of the mailbox whose message filled it.
constexpr const char* kValidityFile = ".uidvalidity";

// None when the read that filled the folder recorded none (older saves, a server naming none).
std::optional<uint64_t> recorded_validity(const fs::path& folder) {
  auto text = read_file(folder / kValidityFile);
  if (!text) return std::nullopt;
  return imap_number(uni::trim(*text));
}

bool holds_nothing(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return true;
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

}  // namespace

fs::path attachment_folder(const fs::path& persona_dir, uint64_t uid, std::optional<uint64_t> uid_validity) {
  const std::string name = "uid-" + std::to_string(uid);
  const fs::path plain = persona_dir / "mail-attachments" / name;
  if (!uid_validity || holds_nothing(plain) || recorded_validity(plain) == uid_validity) return plain;
  return plain.parent_path() / (name + "-v" + std::to_string(*uid_validity));
}

namespace {

// The record of a walked message; the attachments' bytes stay in `parts`.
MailMessage message_of(uint64_t uid, std::string_view raw, const MimeParts& parts) {
  const std::vector<HeaderField> headers = split_header_block(raw).headers;
  MailMessage message;
  message.uid = uid;
  message.from = decode_address_list(first_header(headers, "from"));
  message.to = decode_address_list(first_header(headers, "to"));
  message.subject = header_val(headers, "subject");
  message.date = header_val(headers, "date");
  message.message_id = header_val(headers, "message-id");
  // A plain part without a word in it is no text to read: the HTML is, when there is one.
  const bool plain_has_words = std::any_of(parts.plain.begin(), parts.plain.end(),
                                           [](const std::string& text) { return !uni::is_blank(text); });
  message.body_text = std::string(uni::trim(joined(plain_has_words || parts.html.empty() ? parts.plain : parts.html)));
  for (const RawAttachment& raw_attachment : parts.attachments) {
    message.attachments.push_back(
        MailAttachment{raw_attachment.filename, raw_attachment.content_type, raw_attachment.bytes.size(), std::nullopt});
  }
  return message;
}

}  // namespace

MailMessage parse_message(uint64_t uid, std::string_view raw) {
  MimeParts parts;
  parse_mime_recursive(raw, parts);
  return message_of(uid, raw, parts);
}

Result<MailMessage> read_message(const fs::path& data_root, const fs::path& persona_dir, std::string_view persona_id,
                                 uint64_t uid, bool save, const TransportSettings& settings) {
  TOLVA_TRY_ASSIGN(OpenInbox inbox, open_inbox(data_root, persona_dir, persona_id, settings));
  MailTransport& transport = inbox.transport;
  TOLVA_TRY_ASSIGN(ImapFrame fetched, imap_cmd(transport, "A3", "UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[])"));
  (void)imap_cmd(transport, "A4", "LOGOUT");
  if (fetched.literals.empty()) return fail("письмо UID " + std::to_string(uid) + " не найдено");

  const std::string& raw = fetched.literals.front();
  MimeParts parts;
  parse_mime_recursive(raw, parts);
  MailMessage message = message_of(uid, raw, parts);
  if (!save) return message;

  std::vector<std::string> names;
  for (const RawAttachment& attachment : parts.attachments) names.push_back(attachment.filename);
  const std::vector<std::string> saved_names = unique_file_names(names);
  const fs::path folder = attachment_folder(persona_dir, uid, inbox.uid_validity);
  if (inbox.uid_validity && !parts.attachments.empty()) {
    TOLVA_TRY(write_private_file(folder / kValidityFile, std::to_string(*inbox.uid_validity)));
  }
  for (size_t i = 0; i < parts.attachments.size(); ++i) {
    const fs::path path = folder / saved_names[i];
    TOLVA_TRY(write_private_file(path, parts.attachments[i].bytes));
    message.attachments[i].saved_path = office::path_text(path);
  }
  return message;
}

}  // namespace tolva::mail
