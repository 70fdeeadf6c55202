// Reading one whole message of the inbox by its UID: a four-command IMAP dialogue on its own
// connection, the MIME walk of the message in memory, and its attachments saved (when asked)
// under "mail-attachments/uid-<UID>/" in the persona directory. Nothing is kept between calls
// but that folder's note of the mailbox's UIDVALIDITY, so that a new message given an old UID
// (the server rebuilt the mailbox) never replaces the old message's files; the seen flag is left
// as it was. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "mail/transport.h"

namespace tolva::mail {

namespace fs = std::filesystem;

struct MailAttachment {
  std::string filename;  // the safe name
  std::string content_type;
  uint64_t size_bytes = 0;
  std::optional<std::string> saved_path;  // none when nothing was saved
};

struct MailMessage {
  uint64_t uid = 0;  // the UID asked for
  std::string from;
  std::string to;
  std::string subject;
  std::string date;
  std::string message_id;
  std::string body_text;
  std::vector<MailAttachment> attachments;
};

nlohmann::ordered_json attachment_json(const MailAttachment& attachment);
nlohmann::ordered_json message_json(const MailMessage& message);

// The message as the walk reads it; attachments are listed, not saved.
MailMessage parse_message(uint64_t uid, std::string_view raw);

// The folder the attachments of one message are saved in: "uid-<UID>" while it is free or was
// filled from the mailbox of the same UIDVALIDITY (its file ".uidvalidity" says so); otherwise,
// when it holds files of another UIDVALIDITY or of a read that recorded none,
// "uid-<UID>-v<UIDVALIDITY>". Without a UIDVALIDITY, "uid-<UID>".
fs::path attachment_folder(const fs::path& persona_dir, uint64_t uid, std::optional<uint64_t> uid_validity);

// Fetches, parses and (with `save`) stores the attachments, each under a name unique in this
// message. Errors: the account's, the transport's and IMAP's texts, "письмо UID {uid} не
// найдено", and the private writer's texts (files written before a failure stay).
Result<MailMessage> read_message(const fs::path& data_root, const fs::path& persona_dir, std::string_view persona_id,
                                 uint64_t uid, bool save, const TransportSettings& settings = {});

}  // namespace tolva::mail
