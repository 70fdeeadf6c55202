// The two small helpers the mail module stands on: the writer of every mail file (account,
// drafts, saved attachments), which replaces a file in one step with owner-only permissions and
// keeps the folder that holds it owner-only too, and the cleaning of a text for one header line.
// Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::mail {

// Creates the missing parent folders and sets the parent to 0700 (a failure of that is
// ignored), then replaces `path` with `bytes` (0600) through a unique temporary file. Errors:
// "создание каталога {parent}: {e}", "создание {temporary}: {e}", "запись {temporary}: {e}",
// "сохранение {path}: {e}".
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Every CR and every LF becomes one space; then white space is removed from both ends.
std::string sanitize_header_line(std::string_view text);

}  // namespace tolva::mail
