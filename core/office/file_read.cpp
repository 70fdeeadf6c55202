// One open per document: the name is resolved by the path gate, the resolved form is opened
// without following a last link, and everything after that (type, real path, bytes, the
// converters' input) goes through the descriptor, so a name that changes after the check
// cannot lead the read elsewhere.
#include "office/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/unicode.h"
#include "office/safe_path.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

// What a file that is not a regular one is, for the refusal; none for a regular file.
std::optional<std::string> not_regular(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISFIFO(mode)) return "не обычный файл (именованный канал)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "не обычный файл (устройство)";
  if (S_ISSOCK(mode)) return "не обычный файл (сокет)";
  if (S_ISDIR(mode)) return errno_text(EISDIR);
  return "не обычный файл";
}

// The real path of the descriptor, as the system names the open file.
std::optional<fs::path> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return fs::path(std::string(buffer, static_cast<size_t>(n)));
}

fs::path opened_form(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : canonical;
}

}  // namespace

Result<OfficeFile> open_office_file(const fs::path& path, const std::string& prefix) {
  const std::string shown = prefix + path_text(path) + ": ";
  const fs::path target = opened_form(path);
  // A look by name first, so that a device is not even opened; the descriptor decides below.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (auto refusal = not_regular(st.st_mode)) return fail(shown + *refusal);
  }
  int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) return fail(shown + "путь сменился после проверки (символическая ссылка)");
    return fail(shown + errno_text(errno));
  }
  OfficeFile file{UniqueFd(fd), path};
  if (::fstat(fd, &st) != 0) return fail(shown + errno_text(errno));
  if (auto refusal = not_regular(st.st_mode)) return fail(shown + *refusal);
  auto real = descriptor_path(fd);
  if (!real) return fail(shown + "не удалось узнать настоящий путь открытого файла");
  if (auto refusal = check_office_real_path(path_text(*real), path_text(path))) return fail(*refusal);
  return file;
}

Result<std::string> read_office_bytes(const OfficeFile& file, const std::string& prefix, uint64_t limit) {
  const std::string shown = prefix + path_text(file.shown) + ": ";
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return fail(shown + errno_text(errno));
  auto too_large = [&] { return fail(shown + read_failure_text(CappedReadFailure{true, ""}, limit)); };
  if (static_cast<uint64_t>(st.st_size) > limit) return too_large();
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(file.fd.get(), buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(shown + errno_text(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<uint64_t>(n) > limit) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> read_office_file(const fs::path& path, const std::string& prefix, uint64_t limit) {
  TOLVA_TRY_ASSIGN(OfficeFile file, open_office_file(path, prefix));
  return read_office_bytes(file, prefix, limit);
}

std::string read_failure_text(const CappedReadFailure& failure, uint64_t limit) {
  if (failure.too_large) return "файл больше " + std::to_string(limit / (1024 * 1024)) + " МБ";
  return failure.system_text;
}

std::string lower_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !utf8::is_valid(ext)) return "";
  return uni::ascii_lower(ext.substr(1));
}

}  // namespace tolva::office
