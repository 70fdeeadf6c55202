// The pending action in JSON. The kind's tag is found first (the object's one "type" member, or
// an array's first element); the chosen variant's record then reads the whole value, so a
// repeated member is refused there as anywhere else.
#include "telegram/pending_action.h"

#include <array>

namespace tolva::telegram {

namespace {

using jsonio::Kind;
using jsonio::Node;

constexpr std::array<std::string_view, 3> kStatusNames = {"pending", "executed", "cancelled"};
constexpr std::string_view kMailTag = "send_mail_draft";
constexpr std::string_view kFileTag = "send_file";

const jsonio::Record<SendMailDraft>& mail_record() {
  static const auto r = jsonio::Record<SendMailDraft>("SendMailDraft")
                            .written("type", [](const SendMailDraft&) { return nlohmann::ordered_json(kMailTag); })
                            .required("draftId", &SendMailDraft::draft_id)
                            .required("to", &SendMailDraft::to)
                            .required("subject", &SendMailDraft::subject)
                            .array_form(4, 4);
  return r;
}

const jsonio::Record<SendFile>& file_record() {
  static const auto r = jsonio::Record<SendFile>("SendFile")
                            .written("type", [](const SendFile&) { return nlohmann::ordered_json(kFileTag); })
                            .required("path", &SendFile::path)
                            .required("caption", &SendFile::caption)
                            .required("sizeBytes", &SendFile::size_bytes)
                            .array_form(4, 4);
  return r;
}

// The tag node of a kind: the one "type" member of an object, the first element of an array.
jsonio::Outcome find_tag(const Node& node, const Node*& tag) {
  if (node.kind == Kind::array) {
    if (node.items.empty()) return jsonio::Fault{"invalid length 0, expected tagged enum PendingActionKind", node.end};
    tag = &node.items.front();
    return std::nullopt;
  }
  if (node.kind != Kind::object) return jsonio::invalid_type(node, "tagged enum PendingActionKind");
  tag = node.find("type");
  if (!tag) return jsonio::Fault{"missing field `type`", node.end};
  return std::nullopt;
}

template <class V>
jsonio::Outcome read_variant(const jsonio::Record<V>& record, const Node& node, PendingActionKind& out) {
  V value{};
  if (auto fault = record.decode(node, value)) return fault;
  out = std::move(value);
  return std::nullopt;
}

jsonio::Outcome read_kind(const Node& node, PendingActionKind& out) {
  const Node* tag = nullptr;
  if (auto fault = find_tag(node, tag)) return fault;
  if (tag->kind != Kind::string) return jsonio::invalid_type(*tag, "a string");
  if (tag->text == kMailTag) return read_variant(mail_record(), node, out);
  if (tag->text == kFileTag) return read_variant(file_record(), node, out);
  return jsonio::Fault{"unknown variant `" + tag->text + "`, expected `send_mail_draft` or `send_file`", tag->end};
}

nlohmann::ordered_json write_kind(const PendingActionKind& kind) {
  if (const auto* mail = std::get_if<SendMailDraft>(&kind)) return mail_record().write(*mail);
  return file_record().write(std::get<SendFile>(kind));
}

jsonio::Outcome read_status(const Node& node, PendingActionStatus& out) {
  if (node.kind != Kind::string) return jsonio::invalid_type(node, "a string");
  for (size_t i = 0; i < kStatusNames.size(); ++i) {
    if (node.text == kStatusNames[i]) {
      out = static_cast<PendingActionStatus>(i);
      return std::nullopt;
    }
  }
  return jsonio::Fault{"unknown variant `" + node.text + "`, expected one of `pending`, `executed`, `cancelled`",
                       node.end};
}

}  // namespace

std::string_view status_name(PendingActionStatus status) { return kStatusNames[static_cast<size_t>(status)]; }

const jsonio::Record<TelegramPendingAction>& pending_action_record() {
  static const jsonio::Codec<PendingActionKind> kind_codec{read_kind, write_kind};
  static const jsonio::Codec<PendingActionStatus> status_codec{
      read_status, [](const PendingActionStatus& status) { return nlohmann::ordered_json(status_name(status)); }};
  static const auto r = jsonio::Record<TelegramPendingAction>("TelegramPendingAction")
                            .required("id", &TelegramPendingAction::id)
                            .required("chatId", &TelegramPendingAction::chat_id)
                            .required("createdAt", &TelegramPendingAction::created_at)
                            .required("kind", &TelegramPendingAction::kind, kind_codec)
                            .required("status", &TelegramPendingAction::status, status_codec)
                            .required("summary", &TelegramPendingAction::summary)
                            .sparse("startedAt", &TelegramPendingAction::started_at)
                            .array_form(6, 6);
  return r;
}

nlohmann::ordered_json pending_action_json(const TelegramPendingAction& action) {
  return pending_action_record().write(action);
}

}  // namespace tolva::telegram
