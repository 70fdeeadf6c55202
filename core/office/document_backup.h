// What every in-place change of an office document goes through: the path gate, a lock on the
// document, reading it, the byte-level patch, a backup copy in ".tolva-backups" beside it, and
// the atomic replacement. A refused or failed patch leaves the document as it was and, when it
// fails before the backup, makes none. Also the restore of such a backup. Thread-safe: patches
// and restores of one document within this process run one after another; a document that
// another program saves meanwhile is patched anew on what it saved.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "office/document_edits.h"

namespace tolva::office {

// Copies the document (a resolved path) to a new backup file and gives that file's path.
Result<std::filesystem::path> create_doc_backup(const std::filesystem::path& path, const Clock& clock = system_clock());

// Writes a backup's bytes over its document. Only a regular file in the document's own
// ".tolva-backups", named as that document's backups are, is accepted.
Status restore_doc_backup(std::string_view path, std::string_view backup_path, const Clock& clock = system_clock());

// The file-level patch: `patcher` gets the document's bytes and gives the new package.
using BytePatcher = std::function<Result<PatchedPackage>(std::string_view bytes)>;
Result<DocumentPatchResult> patch_document_file(std::string_view path, const BytePatcher& patcher,
                                                const Clock& clock = system_clock());

}  // namespace tolva::office
