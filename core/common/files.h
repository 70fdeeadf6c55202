// Files that hold user data. Whole-file writes go to a unique temporary file in the target's
// folder (mkstemp, O_EXCL, O_NOFOLLOW), are synced, renamed over the target and the folder is
// synced, so a crash leaves the old or the new content, never a torn one; the writer passes the
// fault points of common/fault_points.h on the way (each chunk, the rename, the folder sync), so
// the crash tests of its callers can stop it anywhere. Shared files that two threads or programs
// change are changed under FileLock. All functions are thread-safe; error texts are the system's
// own (strerror).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolva {

namespace fs = std::filesystem;

// strerror text of an errno value.
std::string errno_text(int err);

// A path as it is shown in messages: its bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// A whole file as UTF-8 text; text that is not UTF-8 fails with
// "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const fs::path& path);

// Owns one file descriptor (negative for none) and closes it when it goes away.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the close error, which for a written file can carry a write error.
  Status close();

 private:
  int fd_;
};

// Waits, without a limit, until a descriptor can be read (POLLIN) or written (POLLOUT), or its
// other end is gone; false only when the wait itself fails. For a descriptor in non-blocking
// mode, whose read or write answered "try again".
bool wait_until_ready(int fd, short events);

// Writes all bytes to a descriptor, retrying short writes and interrupted calls; a descriptor in
// non-blocking mode is waited on while it is full, so the bytes are never cut short.
Status write_all(int fd, std::string_view bytes);

// Reads a whole file as bytes. A named pipe is read as it arrives and, with no writer, as empty
// (the read never waits for a writer to come).
Result<std::string> read_file(const fs::path& path);

// A whole regular file mapped read-only (mmap, private), unmapped when the object goes; an empty
// file maps to no bytes. For large files read in place; the program replaces such files only by
// renaming a new one over them, so a mapping never sees its file shrink. Readable from any thread.
class MappedFile {
 public:
  static Result<MappedFile> open(const fs::path& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  // Unmaps the whole pages inside [offset, offset + length) ahead of the mapping's end, which then
  // has less to tear down; the bytes stay readable (a later read maps them again from the file).
  // Threads may drop different ranges at once.
  void drop_pages(size_t offset, size_t length) const;

 private:
  MappedFile(void* data, size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Why a capped read failed: the file is larger than the cap (a regular file's size is checked
// before reading, anything else as it arrives), or the system's text of the failing call.
struct CappedReadFailure {
  bool too_large = false;
  std::string system_text;
};

// Reads a whole file of at most `limit` bytes; a folder is refused with EISDIR's text.
std::expected<std::string, CappedReadFailure> read_file_capped(const fs::path& path, uint64_t limit);

// The temporary file of an atomic replacement is named ".{name}.tmp-XXXXXX" beside the
// target, so a target's name may be at most this many bytes (the file system's 255 less 12).
inline constexpr size_t kAtomicTargetNameLimit = 255 - 12;

// Replaces `target` with `bytes` atomically; the new file gets `mode` (0600 for private data).
// A replacement that succeeds also removes the abandoned leftovers of earlier replacements of
// `target` (remove_abandoned_leftovers).
Status write_file_atomic(const fs::path& target, std::string_view bytes, mode_t mode = 0600);

// Where an atomic replacement failed: creating the temporary file, writing (and syncing) it,
// or moving it onto the target (the folder sync after the move counts as part of the move).
enum class WriteStage { create_temp, write, replace };

struct WriteFailure {
  WriteStage stage;
  fs::path path;            // the temporary file for create_temp and write, the target for replace
  std::string system_text;  // strerror text
};

// The same replacement as write_file_atomic, reporting the failing stage and path so that each
// caller can word its own error text. The temporary file never outlives a failure.
std::expected<void, WriteFailure> write_file_atomic_detailed(const fs::path& target, std::string_view bytes,
                                                             mode_t mode = 0600);

// The private-file writer of settings and state files: creates the parent folder (0700) when
// it is missing, then replaces `path` with `bytes` (0600) through write_file_atomic_detailed.
// Errors: the system's text of the folder creation; "запись {temporary}: {e}" when the
// temporary file cannot be created; the system's text of a later step.
Status write_private_file(const fs::path& path, std::string_view bytes);

// The temporary files that an atomic replacement of `target` killed part-way may have left in its
// folder (they hold the new content, so a private target's leftovers are private too).
std::vector<fs::path> atomic_write_leftovers(const fs::path& target);

// Removes the leftovers of `target` that no live writer holds: the atomic writer keeps its
// temporary locked (flock) while it writes, so one that can be locked and was last written more
// than a minute ago was left by a writer that was killed. A failure to look at or remove one is
// ignored.
void remove_abandoned_leftovers(const fs::path& target);

// fsync (sync_file) or fdatasync (sync_file_data) of a written file, then the fault point
// "sync:{name}".
Status sync_file(int fd, std::string_view name);
Status sync_file_data(int fd, std::string_view name);
// fsync of a folder (the current one for an empty path), then the fault point "sync:folder".
Status sync_folder(const fs::path& dir);

// Creates `path` as an empty file with mode 0600 when it is missing and sets 0600 on it, so that
// a database opened on it next (and its -wal/-shm files, which SQLite gives the database's mode)
// is private from its creation.
Status ensure_private_file(const fs::path& path);

// mkdir -p, then chmod 0700 on the leaf.
Status create_private_dir(const fs::path& dir);

// The system's temporary folder ($TMPDIR, else /tmp).
fs::path temp_folder();

// A new private folder (0700) made by mkdtemp in the system's temporary folder ($TMPDIR, else
// /tmp), named `prefix` and six random characters; it stays until someone removes it.
Result<fs::path> make_private_temp_dir(std::string_view prefix);

// As make_private_temp_dir, named `prefix`, "_", this process's id, "_" and six random
// characters, so that remove_orphaned_temp_dirs can tell a folder whose program has ended.
Result<fs::path> make_owned_temp_dir(std::string_view prefix);

// Removes the folders "{prefix}_{pid}_{letters and digits}" of the temporary folder whose process
// no longer runs (a crash or a kill left them, with what they held): only this user's folders,
// never this process's or a running one's. Failures are ignored.
void remove_orphaned_temp_dirs(std::string_view prefix);

// A folder of make_private_temp_dir (of make_owned_temp_dir for create_owned), removed with
// everything in it when the last holder lets go. Removal failures are ignored.
class PrivateTempDir {
 public:
  static Result<std::shared_ptr<PrivateTempDir>> create(std::string_view prefix);
  static Result<std::shared_ptr<PrivateTempDir>> create_owned(std::string_view prefix);
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// An exclusive advisory lock (flock) on the sidecar "<target>.lock", held for the object's life.
// Hold it across read, change and write of the target, and read again under it.
class FileLock {
 public:
  // Waits until the lock is free.
  static Result<FileLock> acquire(const fs::path& target);
  // Does not wait: none when another open file description holds the lock now.
  static Result<std::optional<FileLock>> try_acquire(const fs::path& target);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The in-process half of PathLock alone, for files that only this program changes in place and
// that should get no sidecar lock file beside them (the owner's documents): threads of this
// program that lock one canonical path run one after another.
std::unique_lock<std::mutex> lock_path_in_process(const fs::path& target);

// FileLock on "<target>.lock" taken under an in-process mutex of the target's canonical path
// (one per path, kept for the life of the process), so the threads of this program queue on the
// mutex and only one of them at a time waits for other programs.
class PathLock {
 public:
  static Result<PathLock> acquire(const fs::path& target);
  // Does not wait: none when another thread of this program or another program holds it.
  static Result<std::optional<PathLock>> try_acquire(const fs::path& target);

 private:
  PathLock(std::unique_lock<std::mutex> in_process, FileLock file)
      : in_process_(std::move(in_process)), file_(std::move(file)) {}
  std::unique_lock<std::mutex> in_process_;
  FileLock file_;  // released before the mutex: members go in reverse order
};

}  // namespace tolva
