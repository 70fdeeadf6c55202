// Control tags in the assistant's answers as the Telegram bridge sees them: JSON objects whose
// "do" names an instruction to the program ("say", "cmd", "mail_draft", "tg_send_file",
// "companion_task"). A chat shows plain text, so the tags are cut out of the reply, and the file
// requests are read out of it. The candidates are the outermost brace pairs of
// common/json_slices.h. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::telegram {

// A {"do":"tg_send_file","path":…,"caption":…} tag: the path is never empty, the caption may be.
struct FileRequest {
  std::string path;
  std::string caption;

  bool operator==(const FileRequest&) const = default;
};

// The file requests of the answer in text order, path and caption trimmed; a tag whose path is
// missing, not a string or blank yields nothing.
std::vector<FileRequest> extract_tg_file_requests(std::string_view answer);

// The answer without its removable tags, trimmed at both ends; the text around a removed tag is
// kept as it is. Objects that are not valid JSON or have another "do" stay.
std::string strip_control_tags_for_telegram(std::string_view answer);

}  // namespace tolva::telegram
