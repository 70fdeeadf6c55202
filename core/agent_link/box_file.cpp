// Box files: reading them whole through one descriptor, appending one line in one write, and
// cutting off what a write cut short left behind.
#include "agent_link/box_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unicode.h"

namespace tolva::agent_link {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Reads the whole file behind `fd` from its start.
Result<std::string> read_from(int fd) {
  std::string out;
  char buf[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

Result<BoxText> split_text(std::string bytes) {
  BoxText text;
  const size_t last_feed = bytes.rfind('\n');
  const size_t complete_end = last_feed == std::string::npos ? 0 : last_feed + 1;
  text.tail = bytes.substr(complete_end);
  bytes.resize(complete_end);
  if (!utf8::is_valid(bytes)) return fail(std::string(kNotUtf8));
  text.complete = std::move(bytes);
  return text;
}

}  // namespace

Result<PathLock> lock_box(const fs::path& dir) {
  auto lock = PathLock::acquire(dir / "box");
  if (!lock) return fail("запись " + path_text(dir / "box.lock") + ": " + lock.error());
  return lock;
}

std::vector<std::string_view> BoxText::lines() const {
  std::vector<std::string_view> out;
  if (complete.empty()) return out;
  // An editor may put a byte order mark first; it belongs to no line.
  std::string_view body = utf8::without_bom(complete);
  if (body.empty()) return out;
  body.remove_suffix(1);  // the last line feed; split_lines would add an empty line after it
  for (std::string_view line : uni::split_lines(body)) {
    line = uni::trim(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string_view BoxText::tail_line() const {
  // With no line before it, the tail starts the file and may start with a byte order mark.
  return uni::trim(complete.empty() ? utf8::without_bom(tail) : std::string_view(tail));
}

Result<std::optional<BoxText>> read_box_text(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<BoxText>{};
    return fail(errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::optional<BoxText>{};
  TOLVA_TRY_ASSIGN(std::string bytes, read_from(fd.get()));
  TOLVA_TRY_ASSIGN(BoxText text, split_text(std::move(bytes)));
  return std::optional<BoxText>(std::move(text));
}

Result<BoxFile> BoxFile::open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return fail(errno_text(errno));
  if (::fchmod(fd.get(), 0600) != 0) return fail(errno_text(errno));
  return BoxFile(std::move(fd));
}

Result<BoxText> BoxFile::read() const {
  TOLVA_TRY_ASSIGN(std::string bytes, read_from(fd_.get()));
  return split_text(std::move(bytes));
}

Status BoxFile::append(std::string_view line, const BoxText& current, bool keep_tail) {
  std::string out;
  if (!current.tail.empty()) {
    if (keep_tail) {
      out.push_back('\n');
    } else if (::ftruncate(fd_.get(), static_cast<off_t>(current.complete.size())) != 0) {
      return fail(errno_text(errno));
    }
  }
  out.append(line);
  out.push_back('\n');
  return write_all(fd_.get(), out);
}

Status BoxFile::sync_data(std::string_view name) const { return sync_file_data(fd_.get(), name); }

Result<std::unordered_set<std::string>> read_id_set(const fs::path& path) {
  TOLVA_TRY_ASSIGN(auto text, read_box_text(path));
  std::unordered_set<std::string> ids;
  if (!text) return ids;
  for (std::string_view line : text->lines()) ids.emplace(line);
  return ids;
}

Result<bool> append_id(const fs::path& path, std::string_view id) {
  TOLVA_TRY_ASSIGN(BoxFile file, BoxFile::open(path));
  TOLVA_TRY_ASSIGN(BoxText text, file.read());
  for (std::string_view line : text.lines()) {
    if (line == id) return false;
  }
  TOLVA_TRY(file.append(id, text, false));
  return true;
}

}  // namespace tolva::agent_link
