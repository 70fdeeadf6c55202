// The one way the office code creates or replaces a file. The content goes to a unique temporary
// file in the target's folder, is synced and renamed over the target, and the folder is synced,
// so a reader or a crash sees the old file or the new one, never a torn one. Before an office
// document (csv, tsv, pdf, docx, xlsx) is replaced, a time-stamped copy of it is kept, flushed,
// in ".tolva-backups" beside it. Thread-safe: two calls never share a temporary file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"

namespace tolva::office {

// Which replaced files get a copy first: office documents only, or any regular file. A new
// document written where the owner keeps some other file (a Word file written over notes.txt)
// replaces that file whole, so the document writers keep a copy of whatever they replace.
enum class ReplacedCopy { office_documents, any_file };

// Replaces `target` with exactly `bytes`; a symbolic link there stays and the file it leads to is
// replaced. A replaced file keeps its permission bits; a new one gets 0666 less the process's
// file-creation mask. Gives the copy kept of the replaced file,
// none when nothing was replaced or `copy` keeps none of its kind.
Result<std::optional<std::filesystem::path>> atomic_write_bytes(const std::filesystem::path& target,
                                                                std::string_view bytes,
                                                                const Clock& clock = system_clock(),
                                                                ReplacedCopy copy = ReplacedCopy::office_documents);

// "{file name}.{UTC time %Y%m%dT%H%M%S.mmmZ}.bak" ("document" when the name is unusable).
std::string backup_file_name(const std::filesystem::path& target, const Clock& clock);

// Whether `name` has the form `backup_file_name` gives for `target` at some time.
bool is_backup_file_name_of(const std::filesystem::path& target, std::string_view name);

// Whether a file of this name is copied to ".tolva-backups" before it is replaced.
bool is_backed_up_kind(const std::filesystem::path& target);

// ".tolva-backups" in the document's folder ("." when the path has none).
std::filesystem::path backup_folder_of(const std::filesystem::path& document);

// Stores `bytes` (the document's current content) as a new, synced backup file named by
// `backup_file_name` in `backup_folder_of(document)`, creating the folder; a backup of the same
// name is replaced. Gives the backup's path, or which step failed with the system's text, so
// each caller words its own error.
struct BackupFailure {
  bool creating_folder = false;  // else writing the copy
  std::filesystem::path folder;
  std::string system_text;
};
std::expected<std::filesystem::path, BackupFailure> store_backup_copy(const std::filesystem::path& document,
                                                                      std::string_view bytes, mode_t mode,
                                                                      const Clock& clock);

}  // namespace tolva::office
