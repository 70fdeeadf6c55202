// The backup of a patch holds the very bytes that were patched: they are read once under the
// document's lock, handed to the patcher and stored as the copy before the document is replaced.
#include "office/document_backup.h"

#include <sys/stat.h>

#include "common/files.h"
#include "common/unicode.h"
#include "office/atomic_write.h"
#include "office/file_read.h"
#include "office/safe_path.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

// Times a patch is made anew on a document that another program saved meanwhile.
constexpr int kPatchAttempts = 3;

// Backups keep the document's permission bits: a private document stays private.
mode_t document_mode(const fs::path& document) {
  struct stat st {};
  if (::stat(document.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0600;
}

Result<fs::path> store_backup(const fs::path& document, std::string_view bytes, const Clock& clock) {
  auto stored = store_backup_copy(document, bytes, document_mode(document), clock);
  if (stored) return *stored;
  if (stored.error().creating_folder) return fail("создание каталога бэкапов: " + stored.error().system_text);
  return fail("создание резервной копии: " + stored.error().system_text);
}

// A backup of `document` lies directly in the document's own ".tolva-backups" (that folder
// itself no link) and is named as its backups are.
bool is_backup_of(const fs::path& document, const fs::path& backup) {
  if (!is_backup_file_name_of(document, backup.filename().string())) return false;
  std::error_code ec;
  const fs::path own = fs::weakly_canonical(fs::absolute(document, ec).parent_path(), ec) / ".tolva-backups";
  if (ec) return false;
  const fs::path actual = fs::weakly_canonical(fs::absolute(backup, ec).parent_path(), ec);
  return !ec && actual == own;
}

}  // namespace

Result<fs::path> create_doc_backup(const fs::path& path, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const std::string bytes, read_office_file(path, "создание резервной копии "));
  return store_backup(path, bytes, clock);
}

Status restore_doc_backup(std::string_view path, std::string_view backup_path, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const fs::path document, resolve_safe_office_path(utf8::decode_lossy(path)));
  TOLVA_TRY_ASSIGN(const fs::path backup, resolve_safe_office_path(utf8::decode_lossy(backup_path)));
  const std::string foreign = "бэкап не относится к документу: " + path_text(backup);
  if (!is_backup_of(document, backup)) return fail(foreign);
  struct stat st {};
  if (::lstat(backup.c_str(), &st) != 0) {
    const int err = errno;
    return fail("чтение бэкапа: " + errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) return fail(foreign);
  // Read through one descriptor opened without blocking: a pipe swapped in under the backup's
  // name since the look above is refused instead of waited on.
  TOLVA_TRY_ASSIGN(const std::string bytes, read_office_file(backup, "чтение бэкапа "));
  const auto held = lock_path_in_process(document);
  TOLVA_TRY(atomic_write_bytes(document, bytes, clock));
  return ok();
}

Result<DocumentPatchResult> patch_document_file(std::string_view path, const BytePatcher& patcher, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const fs::path document, resolve_safe_office_path(utf8::decode_lossy(path)));
  const auto held = lock_path_in_process(document);
  TOLVA_TRY_ASSIGN(std::string bytes, read_office_file(document));
  // The lock keeps only this program's threads apart: another program (the owner's editor, say)
  // may save the document while it is patched here. The document is read again before it is
  // replaced and, when it changed, patched anew on what was saved, so neither change is lost.
  for (int attempt = 1;; ++attempt) {
    TOLVA_TRY_ASSIGN(const PatchedPackage patched, patcher(bytes));
    TOLVA_TRY_ASSIGN(std::string now, read_office_file(document));
    if (now == bytes) {
      TOLVA_TRY_ASSIGN(const fs::path backup, store_backup(document, bytes, clock));
      TOLVA_TRY(atomic_write_bytes(document, patched.bytes, clock));
      return DocumentPatchResult{true, path_text(document), path_text(backup), patched.applied};
    }
    if (attempt == kPatchAttempts) {
      return fail("документ " + path_text(document) + " меняется другой программой, правки не внесены");
    }
    bytes = std::move(now);
  }
}

}  // namespace tolva::office
