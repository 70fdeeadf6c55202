// Finding mail-draft tags in a reply.
#include "app/mail_draft_tags.h"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "common/json_slices.h"
#include "common/unicode.h"

namespace tolva::shell {

namespace {

constexpr std::string_view kTagWord = "\"mail_draft\"";

std::string trimmed_string(const nlohmann::json& tag, const char* key) {
  auto it = tag.find(key);
  if (it == tag.end() || !it->is_string()) return "";
  return std::string(uni::trim(it->get_ref<const std::string&>()));
}

std::optional<std::string> reply_reference(const nlohmann::json& tag) {
  // A present in_reply_to decides even when it is no string; inReplyTo is then not read.
  const char* key = tag.contains("in_reply_to") ? "in_reply_to" : "inReplyTo";
  auto it = tag.find(key);
  if (it == tag.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<mail::DraftInput> draft_of(std::string_view candidate) {
  if (candidate.find(kTagWord) == std::string_view::npos) return std::nullopt;
  const nlohmann::json tag = nlohmann::json::parse(candidate, nullptr, false);
  if (!tag.is_object()) return std::nullopt;
  auto kind = tag.find("do");
  if (kind == tag.end() || *kind != "mail_draft") return std::nullopt;

  mail::DraftInput draft;
  draft.to = trimmed_string(tag, "to");
  draft.cc = trimmed_string(tag, "cc");
  draft.bcc = trimmed_string(tag, "bcc");
  draft.subject = trimmed_string(tag, "subject");
  if (draft.to.empty() || draft.subject.empty()) return std::nullopt;
  if (auto body = tag.find("body"); body != tag.end() && body->is_string()) draft.body = body->get<std::string>();
  if (auto files = tag.find("attachments"); files != tag.end() && files->is_array()) {
    for (const auto& file : *files) {
      if (file.is_string()) draft.attachments.push_back(file.get<std::string>());
    }
  }
  draft.in_reply_to = reply_reference(tag);
  return draft;
}

}  // namespace

std::vector<mail::DraftInput> extract_mail_draft_inputs(std::string_view text) {
  std::vector<mail::DraftInput> drafts;
  for (const JsonSlice& slice : collect_balanced_json_slices(text)) {
    if (auto draft = draft_of(slice.of(text))) drafts.push_back(std::move(*draft));
  }
  return drafts;
}

}  // namespace tolva::shell
