#include "office/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/unicode.h"
#include "office/safe_path.h"

namespace tolva::office {

Result<std::string> read_office_file(const std::filesystem::path& path, const std::string& prefix, uint64_t limit) {
  const std::string shown = prefix + path_text(path) + ": ";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(shown + errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(shown + errno_text(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(shown + errno_text(EISDIR));
  }
  const std::string too_big = shown + "файл больше " + std::to_string(limit / (1024 * 1024)) + " МБ";
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return fail(too_big);
  }
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(shown + errno_text(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return fail(too_big);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string lower_extension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !utf8::is_valid(ext)) return "";
  return uni::ascii_lower(ext.substr(1));
}

}  // namespace tolva::office
