// Disk encryption status, informational only: the vault works the same either way. The platform
// seam is DiskAccess; LinuxDiskAccess reads sysfs (a dm-crypt device under the folder means the
// disk is encrypted, anything else is unknown with "dm-crypt не обнаружен"), and FixedDiskAccess
// answers a given status for tests. The session asks once
// per process and keeps the answer. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::vault {

namespace fs = std::filesystem;

struct DiskEncryptionStatus {
  enum class State { On, Off, Unknown };
  State state = State::Unknown;
  std::string reason;  // only for Unknown
  // The encryption the probe looks for ("dm-crypt" on Linux, "FileVault" from fdesetup).
  std::string scheme = "dm-crypt";

  // The scheme, the scheme and " отключён", or the reason.
  std::string label() const;
};

// Reads the output of "fdesetup status": "filevault is on" / "filevault is off" in any letter
// case, otherwise unknown with "неизвестный вывод fdesetup: …" or "fdesetup вернул ошибку: …".
// The scheme is "FileVault".
DiskEncryptionStatus parse_fdesetup_output(std::string_view text, bool succeeded);

class DiskAccess {
 public:
  virtual ~DiskAccess() = default;
  virtual DiskEncryptionStatus disk_encryption(const fs::path& folder) const = 0;
};

class LinuxDiskAccess final : public DiskAccess {
 public:
  explicit LinuxDiskAccess(fs::path sys_root = "/sys") : sys_root_(std::move(sys_root)) {}
  DiskEncryptionStatus disk_encryption(const fs::path& folder) const override;
  // On when the block device, or one it is stacked on (LVM over LUKS), is a dm-crypt target.
  DiskEncryptionStatus device_encryption(dev_t device) const;

 private:
  fs::path sys_root_;
};

class FixedDiskAccess final : public DiskAccess {
 public:
  explicit FixedDiskAccess(DiskEncryptionStatus status) : status_(std::move(status)) {}
  DiskEncryptionStatus disk_encryption(const fs::path&) const override { return status_; }

 private:
  DiskEncryptionStatus status_;
};

// LinuxDiskAccess over /sys for the folder.
DiskEncryptionStatus detect_disk_encryption(const fs::path& folder);

}  // namespace tolva::vault
