// Disk encryption probes. A folder on a dm-crypt device reads as on; anything else is unknown,
// since a plain device may still sit on an encryption this probe does not know.
#include "vault/disk_access.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "common/files.h"
#include "common/unicode.h"

namespace tolva::vault {

namespace {

constexpr std::string_view kFileVault = "FileVault";

DiskEncryptionStatus unknown(std::string reason, std::string_view scheme) {
  return {DiskEncryptionStatus::State::Unknown, std::move(reason), std::string(scheme)};
}

DiskEncryptionStatus no_dm_crypt() { return unknown("dm-crypt не обнаружен", "dm-crypt"); }

// A sysfs block-device folder is a dm-crypt target, or sits on one (bounded depth: sysfs links
// form no cycles, but a damaged tree must not loop).
bool stacked_on_crypt(const fs::path& dev_dir, int depth) {
  if (depth > 8) return false;
  if (auto uuid = read_file(dev_dir / "dm" / "uuid"); uuid && uuid->starts_with("CRYPT-")) return true;
  std::error_code ec;
  fs::directory_iterator it(dev_dir / "slaves", ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (stacked_on_crypt(entry.path(), depth + 1)) return true;
  }
  return false;
}

}  // namespace

std::string DiskEncryptionStatus::label() const {
  switch (state) {
    case State::On: return scheme;
    case State::Off: return scheme + " отключён";
    case State::Unknown: break;
  }
  return reason;
}

DiskEncryptionStatus parse_fdesetup_output(std::string_view text, bool succeeded) {
  std::string trimmed(uni::trim(text));
  std::string lower = uni::ascii_lower(trimmed);
  if (lower.find("filevault is on") != std::string::npos) {
    return {DiskEncryptionStatus::State::On, {}, std::string(kFileVault)};
  }
  if (lower.find("filevault is off") != std::string::npos) {
    return {DiskEncryptionStatus::State::Off, {}, std::string(kFileVault)};
  }
  return unknown((succeeded ? "неизвестный вывод fdesetup: " : "fdesetup вернул ошибку: ") + trimmed, kFileVault);
}

DiskEncryptionStatus LinuxDiskAccess::device_encryption(dev_t device) const {
  const fs::path dir = sys_root_ / "dev" / "block" /
                       (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  if (stacked_on_crypt(dir, 0)) return {DiskEncryptionStatus::State::On, {}, "dm-crypt"};
  return no_dm_crypt();
}

DiskEncryptionStatus LinuxDiskAccess::disk_encryption(const fs::path& folder) const {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return no_dm_crypt();
  return device_encryption(st.st_dev);
}

DiskEncryptionStatus detect_disk_encryption(const fs::path& folder) {
  return LinuxDiskAccess().disk_encryption(folder);
}

}  // namespace tolva::vault
