/*
 * Reads, replaces, maps and locks files through POSIX calls, turning errno into error text where a
 * call fails. The plain readers go through read_file_capped and the whole-file writers through
 * write_file_atomic_detailed, which runs temporary, sync, rename, folder sync and then a sweep of
 * old leftovers. A writer and a sweep coordinate by flock on the temporary itself; callers that
 * change a shared file use a sidecar lock, which PathLock takes under a process-wide table of
 * mutexes. Owned temporary folders carry a process id in their name, so a later run can remove
 * those whose process has ended.
 */
#include "common/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/process.h"
#include "common/unicode.h"

#include "common/fault_points.h"

namespace tolva {

std::string errno_text(int err) { return std::strerror(err); }

std::string path_text(const fs::path& path) { return utf8::decode_lossy(path.native()); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving onto itself must do nothing: otherwise the descriptor would be closed and release()
  // would then hand back the closed number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Status UniqueFd::close() {
  // release() empties the object first, so the destructor cannot close the same number again, even
  // after a failed close, when another file may already have it. An empty object fails here with
  // EBADF.
  if (::close(release()) != 0) return fail(errno_text(errno));
  return ok();
}

bool wait_until_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    // POLLERR and POLLHUP also count as ready, so the caller's next read or write reports the real
    // condition; only POLLNVAL, a number that is not an open descriptor, is a failure here.
    if (ready > 0) return (entry.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because the poll inside wait_until_ready may overwrite errno before the text is
      // made.
      const int err = errno;
      if ((err == EAGAIN || err == EWOULDBLOCK) && wait_until_ready(fd, POLLOUT)) continue;
      return fail(errno_text(err));
    }
    // A short write only advances the offset: if 4 of 10 bytes are taken, the next round offers
    // the remaining 6.
    done += static_cast<size_t>(n);
  }
  return ok();
}

Status sync_file(int fd, std::string_view name) {
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  faults::reach("sync:", name);
  return ok();
}

Status sync_file_data(int fd, std::string_view name) {
  if (::fdatasync(fd) != 0) return fail(errno_text(errno));
  faults::reach("sync:", name);
  return ok();
}

Status sync_folder(const fs::path& dir) {
  // parent_path() of a bare file name is empty, and opening "" would fail, so it stands for the
  // current folder.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  faults::reach("sync:folder");
  return ok();
}

namespace {

constexpr size_t kWriteChunk = size_t{1} << 20;
constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempSuffix = 6;  // the XXXXXX of mkstemp

// The leading dot, the mark and the random suffix must fit beside the longest allowed name: 243 +
// 1 + 5 + 6 = 255.
static_assert(kAtomicTargetNameLimit + 1 + kTempMark.size() + kTempSuffix == 255);

// The writer and atomic_write_leftovers both build names from this, so they agree on what a
// leftover looks like: "a.txt" gives ".a.txt.tmp-".
std::string temp_prefix(const fs::path& target) {
  return "." + target.filename().string() + std::string(kTempMark);
}

// Writes in chunks, passing the fault point "write:{name}" after each one.
Status write_chunks(int fd, std::string_view bytes, std::string_view name) {
  // Content of 2.5 MiB goes out as 1, 1 and 0.5 MiB and passes the fault point three times; empty
  // content passes it not at all.
  for (size_t done = 0; done < bytes.size();) {
    const size_t piece = std::min(kWriteChunk, bytes.size() - done);
    TOLVA_TRY(write_all(fd, bytes.substr(done, piece)));
    done += piece;
    faults::reach("write:", name);
  }
  return ok();
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  auto bytes = read_file_capped(path, std::numeric_limits<uint64_t>::max());
  // With the largest possible limit the too_large case cannot arise, so the system text is the
  // whole error.
  if (!bytes) return fail(std::move(bytes.error().system_text));
  return std::move(*bytes);
}

Result<MappedFile> MappedFile::open(const fs::path& path) {
  // Without O_NONBLOCK a named pipe in the file's place would hold the open until a writer came;
  // only a regular file is mapped, and for it the flag changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno_text(errno));
  // Closing the descriptor on return does not undo the mapping, which keeps its own reference to
  // the file.
  const UniqueFd closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const auto size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file becomes a null pointer, which the destructor
  // skips.
  if (size == 0) return MappedFile(nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return fail(errno_text(errno));
  return MappedFile(data, size);
}

void MappedFile::drop_pages(size_t offset, size_t length) const {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (offset >= size_) return;
  // Clamping by subtraction keeps a huge length from overflowing offset + length.
  length = std::min(length, size_ - offset);
  // The range shrinks inward to whole pages, so bytes outside it keep their pages. With 4096-byte
  // pages, offset 100 and length 10000 give first 4096 and last 8192: one page is dropped. A range
  // holding no whole page drops nothing.
  const size_t first = (offset + page - 1) / page * page;
  const size_t last = (offset + length) / page * page;
  if (first < last) (void)::madvise(static_cast<char*>(data_) + first, last - first, MADV_DONTNEED);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

Result<std::string> read_utf8_file(const fs::path& path) {
  TOLVA_TRY_ASSIGN(std::string text, read_file(path));
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::expected<std::string, CappedReadFailure> read_file_capped(const fs::path& path, uint64_t limit) {
  auto system_failure = [](int err) { return std::unexpected(CappedReadFailure{false, errno_text(err)}); };
  const auto too_large = std::unexpected(CappedReadFailure{true, ""});
  // A plain open of a named pipe waits until some process opens it for writing, which for a pipe
  // left where a file belongs is never. Opened without waiting, and waiting again for the reads,
  // such a pipe reads as empty, while one with a writer still reads what the writer sends.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return system_failure(errno);
  const UniqueFd closer(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  // Refuses early by the reported size; a file of exactly the limit passes.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) return too_large;
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    // Checked again on each read, since a pipe has no size to check beforehand and a regular file
    // may have grown since fstat.
    if (out.size() + static_cast<uint64_t>(n) > limit) return too_large;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<void, WriteFailure> write_file_atomic_detailed(const fs::path& target, std::string_view bytes,
                                                             mode_t mode) {
  const fs::path dir = target.parent_path();
  const std::string name = target.filename().string();
  // The temporary lies in the target's own folder because rename is atomic only within one file
  // system. mkostemp then replaces the X's in place, so tmpl holds the real name from there on.
  std::string tmpl = (dir / (temp_prefix(target) + std::string(kTempSuffix, 'X'))).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(WriteFailure{WriteStage::create_temp, fs::path(tmpl), errno_text(errno)});
  // Held until the descriptor closes: remove_abandoned_leftovers leaves a locked temporary alone.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  // Callers build the error text as an argument, before close and unlink here can change errno.
  auto abandon = [&](WriteStage stage, const fs::path& shown, std::string text) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(WriteFailure{stage, shown, std::move(text)});
  };
  // fchmod is not subject to the umask, so the file gets exactly this mode, and gets it before any
  // content is written.
  if (::fchmod(fd, mode) != 0) return abandon(WriteStage::write, fs::path(tmpl), errno_text(errno));
  if (auto w = write_chunks(fd, bytes, name); !w) return abandon(WriteStage::write, fs::path(tmpl), w.error());
  // Must come before the rename: otherwise a crash could leave the target's name on content that
  // never reached the disk.
  if (auto s = sync_file(fd, name); !s) return abandon(WriteStage::write, fs::path(tmpl), s.error());
  int closed = ::close(fd);
  // The number is given up even when close failed, so abandon does not close it a second time.
  fd = -1;
  if (closed != 0) return abandon(WriteStage::write, fs::path(tmpl), errno_text(errno));
  if (::rename(tmpl.c_str(), target.c_str()) != 0) return abandon(WriteStage::replace, target, errno_text(errno));
  faults::reach("rename:", name);
  // Does not go through abandon, as the temporary's name is already gone. The target holds the new
  // content by now even though a failure is reported.
  if (auto s = sync_folder(dir); !s) return std::unexpected(WriteFailure{WriteStage::replace, target, s.error()});
  // Each is a whole copy of some earlier content; nothing else would ever remove it.
  remove_abandoned_leftovers(target);
  return {};
}

Status write_private_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    // Only a folder created here is set to 0700; an existing one keeps its mode.
    if (!fs::is_directory(path.parent_path(), ec)) TOLVA_TRY(create_private_dir(path.parent_path()));
  }
  auto written = write_file_atomic_detailed(path, bytes, 0600);
  if (written) return ok();
  const WriteFailure& failure = written.error();
  if (failure.stage == WriteStage::create_temp) return fail("запись " + failure.path.string() + ": " + failure.system_text);
  return fail(failure.system_text);
}

std::vector<fs::path> atomic_write_leftovers(const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  std::vector<fs::path> found;
  std::error_code ec;
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    // The exact length keeps out other targets' temporaries: ".a.tmp-b.tmp-123456" belongs to
    // "a.tmp-b" and starts with the prefix of "a", but has 19 characters instead of 13.
    if (file.size() == prefix.size() + kTempSuffix && file.starts_with(prefix)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void remove_abandoned_leftovers(const fs::path& target) {
  // The age covers the instant between a writer's creating its temporary and locking it.
  constexpr auto kQuiet = std::chrono::minutes(1);
  for (const fs::path& leftover : atomic_write_leftovers(target)) {
    // Without O_NONBLOCK a named pipe of a leftover's name would hold the open until a writer came.
    UniqueFd fd(::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // A modification time in the future gives a negative age, so such a file is kept too.
    if (std::chrono::system_clock::now() - written < kQuiet) continue;
    // The lock taken here lasts until fd closes at the end of this round, so it covers the unlink.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a writer still at work
    (void)::unlink(leftover.c_str());
  }
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, mode_t mode) {
  auto written = write_file_atomic_detailed(target, bytes, mode);
  if (!written) return fail(written.error().system_text);
  return ok();
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // The lookup fails, for example, when the variable names something that is not a folder.
  return ec ? fs::path("/tmp") : base;
}

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The process id of a folder named "{prefix}_{pid}_{letters and digits}"; none for any other name.
std::optional<pid_t> owned_temp_dir_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (!name.starts_with('_')) return std::nullopt;
  name.remove_prefix(1);
  // For prefix "app", the name "app_412_aB3xYz" is down to "412_aB3xYz" here, giving digits "412"
  // and id "aB3xYz". For "app_job_412_aB3xYz" the id would be "412_aB3xYz", whose underscore
  // rejects it, so a longer prefix's folders are left alone.
  const size_t separator = name.find('_');
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view id = name.substr(separator + 1);
  if (id.empty() || !std::ranges::all_of(id, is_ascii_alnum)) return std::nullopt;
  pid_t pid = 0;
  const std::string_view digits = name.substr(0, separator);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // from_chars stops quietly at the first non-digit, so "41x" is caught only by comparing end; a
  // number too large for pid_t sets error.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

Result<fs::path> make_private_temp_dir(std::string_view prefix) {
  std::string tmpl = (temp_folder() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(errno_text(errno));  // mkdtemp makes it 0700
  return fs::path(tmpl);
}

Result<fs::path> make_owned_temp_dir(std::string_view prefix) {
  // The underscores on both sides of the id are what owned_temp_dir_pid splits on; change the two
  // together.
  return make_private_temp_dir(std::string(prefix) + "_" + std::to_string(::getpid()) + "_");
}

void remove_orphaned_temp_dirs(std::string_view prefix) {
  std::vector<fs::path> orphans;
  std::error_code ec;
  fs::directory_iterator it(temp_folder(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    auto owner = owned_temp_dir_pid(path.filename().string(), prefix);
    // If the system has given the id to a new process, the folder stays until a run that finds
    // that process gone too.
    if (!owner || *owner == ::getpid() || proc::process_exists(*owner)) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder is skipped.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    orphans.push_back(path);
  }
  // Removal waits until the scan is over, so the folder is not changed by this function while it
  // is being iterated.
  for (const fs::path& orphan : orphans) fs::remove_all(orphan, ec);
}

Result<std::shared_ptr<PrivateTempDir>> PrivateTempDir::create(std::string_view prefix) {
  TOLVA_TRY_ASSIGN(fs::path made, make_private_temp_dir(prefix));
  // The constructor is private, out of make_shared's reach, hence the plain new.
  return std::shared_ptr<PrivateTempDir>(new PrivateTempDir(std::move(made)));
}

Result<std::shared_ptr<PrivateTempDir>> PrivateTempDir::create_owned(std::string_view prefix) {
  TOLVA_TRY_ASSIGN(fs::path made, make_owned_temp_dir(prefix));
  return std::shared_ptr<PrivateTempDir>(new PrivateTempDir(std::move(made)));
}

PrivateTempDir::~PrivateTempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Status ensure_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  // The mode given to open applies only to a file it creates, and the umask can narrow it; this
  // also covers a file that already existed, whose content is kept.
  int rc = ::fchmod(fd, 0600);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(errno_text(err));
  return ok();
}

Status create_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // Parents created on the way keep the default mode; only the leaf becomes private.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(errno_text(errno));
  return ok();
}

Result<FileLock> FileLock::acquire(const fs::path& target) {
  std::string lock_path = target.string() + ".lock";
  // Releasing leaves the sidecar in place. Were it deleted, a waiter could lock the old file while
  // a newcomer locked a fresh one. Each call opens its own description, so a second acquire in
  // this process waits as well.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const fs::path& target) {
  std::string lock_path = target.string() + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    // A held lock is an ordinary answer, an empty optional; other errors are failures.
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(errno_text(err));
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
}

namespace {

// The in-process half of PathLock: one mutex per canonical path, never freed (a program locks a
// handful of paths).
std::mutex& path_mutex(const fs::path& target) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  // Different spellings of a path, such as "x/../b" and "b", should meet at one mutex; the weak
  // form also accepts a file that does not exist yet.
  fs::path key = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) key = target.lexically_normal();
  // Guards the table only. The returned mutex is locked after this is released, so waiting for one
  // path does not hold up others, and its address stays fixed because the map owns it through a
  // pointer.
  std::lock_guard guard(registry_lock);
  auto& slot = registry[key.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

std::unique_lock<std::mutex> lock_path_in_process(const fs::path& target) {
  // The mutex is not recursive: a thread must not lock a path it already holds, and must release
  // it itself.
  return std::unique_lock(path_mutex(target));
}

Result<PathLock> PathLock::acquire(const fs::path& target) {
  // The mutex comes first, as in try_acquire; if the file lock then fails, leaving the function
  // unlocks it.
  std::unique_lock in_process(path_mutex(target));
  TOLVA_TRY_ASSIGN(FileLock file, FileLock::acquire(target));
  return PathLock(std::move(in_process), std::move(file));
}

Result<std::optional<PathLock>> PathLock::try_acquire(const fs::path& target) {
  std::unique_lock in_process(path_mutex(target), std::try_to_lock);
  // Busy within this program: answers without opening the sidecar.
  if (!in_process.owns_lock()) return std::optional<PathLock>{};
  TOLVA_TRY_ASSIGN(std::optional<FileLock> file, FileLock::try_acquire(target));
  if (!file) return std::optional<PathLock>{};
  return std::optional<PathLock>(PathLock(std::move(in_process), std::move(*file)));
}

}  // namespace tolva
