// Atomic replacement with backups, built on the shared atomic writer of common/files.h (unique
// O_EXCL temporary file, fsync of the data before the rename and of the folder after it).
#include "office/atomic_write.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "common/files.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "office/safe_path.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

// The process's file-creation mask, read without changing it (umask(2) would, for a moment,
// for every thread).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
      } catch (...) {
        break;
      }
    }
  }
  return 022;
}

std::string errc_text(const std::error_code& ec) { return ec.message(); }

// The document's part of its backups' names.
std::string backup_base_name(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) name = "document";
  return name;
}

bool is_backup_stamp(std::string_view stamp) {
  constexpr std::string_view kShape = "00000000T000000.000Z";
  if (stamp.size() != kShape.size()) return false;
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == '0' ? !digit : stamp[i] != kShape[i]) return false;
  }
  return true;
}

// The file that is replaced: a symbolic link at the target is written through, so the document
// it leads to changes and the link stays. That file passes the path gate's checks again, as the
// link may have been changed since the target was checked.
Result<fs::path> replaced_file(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) return fail("сохранение " + target.string() + ": " + errc_text(ec));
  if (auto refusal = check_office_real_path(path_text(real), path_text(target))) return fail(*refusal);
  return real;
}

}  // namespace

bool is_backed_up_kind(const fs::path& target) {
  const std::string ext = uni::ascii_lower(target.extension().string());
  return ext == ".csv" || ext == ".tsv" || ext == ".pdf" || ext == ".docx" || ext == ".xlsx";
}

bool is_backup_file_name_of(const fs::path& target, std::string_view name) {
  const std::string base = backup_base_name(target) + ".";
  if (!name.starts_with(base) || !name.ends_with(".bak")) return false;
  name.remove_prefix(base.size());
  name.remove_suffix(4);
  return is_backup_stamp(name);
}

std::string backup_file_name(const fs::path& target, const Clock& clock) {
  const std::string name = backup_base_name(target);
  const auto now = clock.now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string ms = std::to_string(millis < 0 ? millis + 1000 : millis);
  while (ms.size() < 3) ms.insert(ms.begin(), '0');
  return name + "." + format_utc(now, "%Y%m%dT%H%M%S") + "." + ms + "Z.bak";
}

fs::path backup_folder_of(const fs::path& document) {
  const fs::path parent = document.parent_path();
  return (parent.empty() ? fs::path(".") : parent) / ".tolva-backups";
}

std::expected<fs::path, BackupFailure> store_backup_copy(const fs::path& document, std::string_view bytes,
                                                         mode_t mode, const Clock& clock) {
  const fs::path folder = backup_folder_of(document);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(BackupFailure{true, folder, errc_text(ec)});
  const fs::path backup = folder / backup_file_name(document, clock);
  auto written = write_file_atomic(backup, bytes, mode);
  if (!written) return std::unexpected(BackupFailure{false, folder, written.error()});
  return backup;
}

Result<std::optional<fs::path>> atomic_write_bytes(const fs::path& target, std::string_view bytes,
                                                   const Clock& clock, ReplacedCopy copy) {
  const fs::path parent = target.parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail("создание каталога " + parent.string() + ": " + errc_text(ec));
  }

  mode_t mode = 0666 & ~current_umask();
  std::optional<fs::path> kept;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    if (copy == ReplacedCopy::any_file || is_backed_up_kind(target)) {
      auto current = read_file(target);
      if (!current) return fail("резервная копия " + target.string() + ": " + current.error());
      // The copy is synced before the document is touched, so a crash cannot lose both.
      auto copied = store_backup_copy(target, *current, mode, clock);
      if (!copied && copied.error().creating_folder) {
        return fail("создание каталога бэкапов " + copied.error().folder.string() + ": " + copied.error().system_text);
      }
      if (!copied) return fail("резервная копия " + target.string() + ": " + copied.error().system_text);
      kept = *copied;
    }
  }

  TOLVA_TRY_ASSIGN(const fs::path file, replaced_file(target));
  auto written = write_file_atomic(file, bytes, mode);
  if (!written) return fail("сохранение " + target.string() + ": " + written.error());
  return kept;
}

}  // namespace tolva::office
