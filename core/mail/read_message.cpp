// The message-reading dialogue, the message record and the saving of its attachments.
#include "mail/read_message.h"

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

}  // namespace

nlohmann::ordered_json attachment_json(const MailAttachment& attachment) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["filename"] = attachment.filename;
  out["content_type"] = attachment.content_type;
  out["size_bytes"] = attachment.size_bytes;
  out["saved_path"] = attachment.saved_path ? nlohmann::ordered_json(*attachment.saved_path) : nlohmann::ordered_json();
  return out;
}

nlohmann::ordered_json message_json(const MailMessage& message) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["uid"] = message.uid;
  out["from"] = message.from;
  out["to"] = message.to;
  out["subject"] = message.subject;
  out["date"] = message.date;
  out["message_id"] = message.message_id;
  out["body_text"] = message.body_text;
  out["attachments"] = nlohmann::ordered_json::array();
  for (const MailAttachment& attachment : message.attachments) out["attachments"].push_back(attachment_json(attachment));
  return out;
}

fs::path attachment_folder(const fs::path& persona_dir, uint64_t uid) {
  return persona_dir / "mail-attachments" / ("uid-" + std::to_string(uid));
}

namespace {

// The record of a walked message; the attachments' bytes stay in `parts`.
MailMessage message_of(uint64_t uid, std::string_view raw, const MimeParts& parts) {
  const std::vector<HeaderField> headers = split_header_block(raw).headers;
  MailMessage message;
  message.uid = uid;
  message.from = header_val(headers, "from");
  message.to = header_val(headers, "to");
  message.subject = header_val(headers, "subject");
  message.date = header_val(headers, "date");
  message.message_id = header_val(headers, "message-id");
  message.body_text = std::string(uni::trim(joined(parts.plain.empty() ? parts.html : parts.plain)));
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
  TOLVA_TRY_ASSIGN(MailTransport transport, open_inbox(data_root, persona_dir, persona_id, settings));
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
  const fs::path folder = attachment_folder(persona_dir, uid);
  for (size_t i = 0; i < parts.attachments.size(); ++i) {
    const fs::path path = folder / saved_names[i];
    TOLVA_TRY(write_private_file(path, parts.attachments[i].bytes));
    message.attachments[i].saved_path = office::path_text(path);
  }
  return message;
}

}  // namespace tolva::mail
