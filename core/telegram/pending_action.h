// The record of an action that the Telegram bridge holds for the owner's confirmation (a file to
// send into a chat, a mail draft to send) and its JSON form, as it is stored in the state file
// and shown in the bridge status. Reading is strict: every member required, a repeated member,
// an unknown kind or status refuses the record. Plain values; the record readers are immutable
// and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json_record.h"

namespace tolva::telegram {

enum class PendingActionStatus { pending, executed, cancelled };

struct SendMailDraft {
  std::string draft_id;
  std::string to;  // the recipient as shown to the owner
  std::string subject;

  bool operator==(const SendMailDraft&) const = default;
};

struct SendFile {
  std::string path;  // as resolved when the offer was made
  std::string caption;
  uint64_t size_bytes = 0;  // when the offer was made

  bool operator==(const SendFile&) const = default;
};

using PendingActionKind = std::variant<SendMailDraft, SendFile>;

struct TelegramPendingAction {
  std::string id;  // "TG-" and four upper-case hexadecimal digits
  int64_t chat_id = 0;
  std::string created_at;  // RFC 3339, UTC
  PendingActionKind kind;
  PendingActionStatus status = PendingActionStatus::pending;
  std::string summary;
  // RFC 3339, UTC: set, while still pending, once a run of the action began and until its end is
  // recorded. A program killed mid-run leaves it set, and the action is not run again by itself.
  std::optional<std::string> started_at;

  bool operator==(const TelegramPendingAction&) const = default;
};

// "pending", "executed", "cancelled".
std::string_view status_name(PendingActionStatus status);

// Members `id`, `chatId`, `createdAt`, `kind` (tagged by `type`: "send_mail_draft" with `draftId`,
// `to`, `subject`; "send_file" with `path`, `caption`, `sizeBytes`), `status`, `summary`, and
// `startedAt` only while a run is under way (older readers ignore it). The array forms are
// accepted too: the six members in order, and for `kind` the tag followed by the variant's
// members.
const jsonio::Record<TelegramPendingAction>& pending_action_record();

nlohmann::ordered_json pending_action_json(const TelegramPendingAction& action);

}  // namespace tolva::telegram
