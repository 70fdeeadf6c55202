// Reading and removing control tags.
#include "telegram/control_tags.h"

#include <array>

#include <nlohmann/json.hpp>

#include "common/json_slices.h"
#include "common/unicode.h"

namespace tolva::telegram {

namespace {

// Tested on each slice before parsing, so ordinary braces in an answer are never parsed.
constexpr std::string_view kFileTagWord = "\"tg_send_file\"";
// The shell's prompt also announces companion tasks to turns that come from the chat, which do
// not hand them off: such a tag is cut out like the others rather than shown as raw JSON.
constexpr std::array<std::string_view, 5> kRemovableTags = {"cmd", "say", "mail_draft", "tg_send_file",
                                                            "companion_task"};

std::string trimmed_member(const nlohmann::json& tag, const char* key) {
  auto it = tag.find(key);
  if (it == tag.end() || !it->is_string()) return "";
  return std::string(uni::trim(it->get_ref<const std::string&>()));
}

// The tag's "do" when the slice is a JSON object with a string "do"; empty otherwise.
std::string instruction_of(const nlohmann::json& tag) {
  if (!tag.is_object()) return "";
  auto kind = tag.find("do");
  if (kind == tag.end() || !kind->is_string()) return "";
  return kind->get<std::string>();
}

bool removable(const nlohmann::json& tag) {
  const std::string kind = instruction_of(tag);
  for (std::string_view word : kRemovableTags) {
    if (kind == word) return true;
  }
  return false;
}

}  // namespace

std::vector<FileRequest> extract_tg_file_requests(std::string_view answer) {
  std::vector<FileRequest> requests;
  for (const JsonSlice& slice : collect_balanced_json_slices(answer)) {
    const std::string_view candidate = slice.of(answer);
    if (candidate.find(kFileTagWord) == std::string_view::npos) continue;
    const nlohmann::json tag = nlohmann::json::parse(candidate, nullptr, false);
    if (instruction_of(tag) != "tg_send_file") continue;
    FileRequest request{trimmed_member(tag, "path"), trimmed_member(tag, "caption")};
    if (!request.path.empty()) requests.push_back(std::move(request));
  }
  return requests;
}

std::string strip_control_tags_for_telegram(std::string_view answer) {
  std::string out;
  size_t cursor = 0;
  for (const JsonSlice& slice : collect_balanced_json_slices(answer)) {
    const nlohmann::json tag = nlohmann::json::parse(slice.of(answer), nullptr, false);
    if (!removable(tag)) continue;
    out.append(answer.substr(cursor, slice.start - cursor));
    cursor = slice.end;
  }
  out.append(answer.substr(cursor));
  return std::string(uni::trim(out));
}

}  // namespace tolva::telegram
