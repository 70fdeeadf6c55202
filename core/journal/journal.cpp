// Appending, tail repair and reading of journal files. Repair and reading work on bytes: a crash
// that cuts a multi-byte letter in half is still repaired, and a bad byte only makes its own
// entry's text lossy. Appending looks at the file's tail only, never at the whole journal.
#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace tolva::journal {

namespace {

constexpr std::string_view kEntryStart = "- at:";
constexpr std::string_view kEndLine = "  end: ok";
constexpr std::string_view kTornNotice =
    "восстановление: недописанная запись сохранена в .torn рядом с журналом, файл урезан без "
    "переписывания";

Status read_at(int fd, std::string& out, off_t offset, size_t len) {
  out.resize(len);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, out.data() + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return ok();
}

std::string format_entry(std::string_view at, std::string_view kind, std::string_view text) {
  std::string escaped = escape_text(text);
  std::string out;
  out.reserve(escaped.size() + kind.size() + 64);
  out.append("- at: \"").append(at).append("\"\n  kind: ").append(kind).append("\n  text: |\n");
  out.append("    ");
  for (char c : escaped) {
    out.push_back(c);
    if (c == '\n') out.append("    ");
  }
  out.append("\n").append(kEndLine).append("\n");
  return out;
}

// Creates the folder and its missing parents with mode 0700 (before the umask).
Status create_journal_dir(const fs::path& dir) {
  if (dir.empty()) return ok();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok();
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    TOLVA_TRY(create_journal_dir(parent));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  return ok();
}

Status sync_parent(const fs::path& path) { return sync_folder(path.parent_path()); }

// The tail of the file from its last entry start: its offset, and its bytes. Reads backwards in
// growing chunks, so the cost is that of the last entry, not of the journal. `found` is false
// when the file holds no entry start at all (then `tail` is the whole content).
struct Tail {
  bool found = false;
  off_t offset = 0;
  std::string bytes;
};

Result<Tail> read_tail(int fd, off_t size) {
  constexpr off_t kChunk = 64 * 1024;
  Tail tail;
  off_t start = size;
  std::string window;  // bytes from `start` to the end
  while (true) {
    off_t next_start = start > kChunk ? start - kChunk : 0;
    std::string chunk;
    if (auto r = read_at(fd, chunk, next_start, static_cast<size_t>(start - next_start)); !r) {
      return fail(r.error());
    }
    size_t overlap = chunk.size();
    window.insert(0, chunk);
    start = next_start;
    // Look for the last line start that begins with the entry marker, among the positions that
    // are new in this round (plus enough overlap to see a marker cut by the chunk boundary).
    size_t search_end = std::min(window.size(), overlap + kEntryStart.size());
    // An editor's byte order mark before the first line is no part of that line.
    const size_t first_line = start == 0 ? window.size() - utf8::without_bom(window).size() : 0;
    for (size_t i = search_end; i-- > 0;) {
      bool line_start = (start == 0 && i == first_line) || (i > 0 && window[i - 1] == '\n');
      if (line_start && window.compare(i, kEntryStart.size(), kEntryStart) == 0) {
        tail.found = true;
        tail.offset = start + static_cast<off_t>(i);
        tail.bytes = window.substr(i);
        return tail;
      }
    }
    if (start == 0) break;
  }
  tail.bytes = std::move(window);
  return tail;
}

bool tail_is_complete(std::string_view tail, bool ends_with_line_feed) {
  if (!ends_with_line_feed) return false;
  if (tail.find("  kind: ") == std::string_view::npos) return false;
  if (tail.find("  text: ") == std::string_view::npos) return false;
  size_t pos = 0;
  while (pos < tail.size()) {
    size_t eol = tail.find('\n', pos);
    std::string_view line = tail.substr(pos, eol == std::string_view::npos ? tail.size() - pos : eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == kEndLine) return true;
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  return false;
}

// The length of the complete entry that `tail` starts with when the tail goes on past that
// entry's end line without a line feed of its own; 0 otherwise.
size_t complete_entry_length(std::string_view tail) {
  const size_t last_feed = tail.rfind('\n');
  if (last_feed == std::string_view::npos || last_feed + 1 == tail.size()) return 0;
  std::string_view head = tail.substr(0, last_feed);
  if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
  if (!head.ends_with(std::string("\n").append(kEndLine))) return 0;
  return tail_is_complete(tail.substr(0, last_feed + 1), true) ? last_feed + 1 : 0;
}

Status truncate_to(const fs::path& path, off_t length) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  if (::ftruncate(fd.get(), length) != 0) return fail(errno_text(errno));
  TOLVA_TRY(sync_file(fd.get(), path.filename().string()));
  return fd.close();
}

Status append_bytes(const fs::path& path, std::string_view bytes, bool create) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
  bool existed = create && ::access(path.c_str(), F_OK) == 0;
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.valid()) return fail(errno_text(errno));
  TOLVA_TRY(write_all(fd.get(), bytes));
  TOLVA_TRY(sync_file_data(fd.get(), path.filename().string()));
  TOLVA_TRY(fd.close());
  if (create && !existed) return sync_parent(path);
  return ok();
}

}  // namespace

fs::path torn_path(const fs::path& path, const Clock& clock) {
  fs::path torn = path;
  torn.replace_extension("torn-" + file_stamp(clock.now()));
  return torn;
}

Status save_torn(const fs::path& path, std::string_view bytes, const Clock& clock) {
  fs::path base = torn_path(path, clock);
  // Never overwrite an earlier torn file of the same second: each holds bytes found nowhere else.
  fs::path target = base;
  for (int attempt = 1;; ++attempt) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) {
      if (auto w = write_all(fd.get(), bytes); !w) return fail("обрывок не сохранён: " + w.error());
      if (auto s = sync_file(fd.get(), target.filename().string()); !s) return fail("обрывок не сохранён: " + s.error());
      if (auto c = fd.close(); !c) return fail("обрывок не сохранён: " + c.error());
      return ok();
    }
    if (errno != EEXIST || attempt > 1000) return fail("обрывок не сохранён: " + errno_text(errno));
    target = base;
    target += std::string("-").append(std::to_string(attempt));
  }
}

Status recover_tail(const fs::path& path, const Clock& clock) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ok();  // nothing readable to repair
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || st.st_size == 0) return ok();
  auto tail = read_tail(fd.get(), st.st_size);
  if (!tail) return ok();
  std::string last_byte;
  if (!read_at(fd.get(), last_byte, st.st_size - 1, 1)) return ok();
  (void)fd.close();

  if (!tail->found) {
    TOLVA_TRY(save_torn(path, tail->bytes, clock));
    return truncate_to(path, 0);
  }
  bool ends_with_line_feed = !last_byte.empty() && last_byte[0] == '\n';
  if (tail_is_complete(tail->bytes, ends_with_line_feed)) return ok();

  // A write cut before the marker line of its entry was whole ("- a") leaves the entry before it
  // complete: only the bytes after that entry's end line are torn, and the entry stays.
  std::string_view torn = tail->bytes;
  off_t cut = tail->offset;
  if (size_t kept = complete_entry_length(torn); kept > 0) {
    torn.remove_prefix(kept);
    cut += static_cast<off_t>(kept);
  }
  TOLVA_TRY(save_torn(path, torn, clock));
  TOLVA_TRY(truncate_to(path, cut));
  return append_bytes(path, format_entry(utc_stamp(clock.now()), "torn", kTornNotice), false);
}

Status append(const fs::path& path, std::string_view kind, std::string_view text, const Clock& clock) {
  TOLVA_TRY(create_journal_dir(path.parent_path()));
  // Two sessions of one persona may append at once; without the lock one would take the other's
  // entry, still on its way, for a torn tail and cut it off.
  TOLVA_TRY_ASSIGN(const PathLock writing, PathLock::acquire(path));
  TOLVA_TRY(recover_tail(path, clock));
  std::string entry = format_entry(utc_stamp(clock.now()), kind, text);
  return append_bytes(path, entry, true);
}

Result<std::vector<JournalEntry>> read_entries(const fs::path& path) {
  TOLVA_TRY_ASSIGN(auto content, read_file(path));
  std::vector<JournalEntry> entries;
  std::string_view text = utf8::without_bom(content);
  std::string at, kind, body;
  bool in_entry = false, in_body = false, body_started = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? text.size() - pos : eol - pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.starts_with(kEntryStart)) {
      std::string_view rest = line.substr(kEntryStart.size());
      std::string decoded = utf8::decode_lossy(rest);
      std::string_view trimmed = uni::trim(decoded);
      while (!trimmed.empty() && trimmed.front() == '"') trimmed.remove_prefix(1);
      while (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
      at = std::string(trimmed);
      kind.clear();
      body.clear();
      body_started = false;
      in_entry = true;
      in_body = false;
      continue;
    }
    if (!in_entry) continue;
    if (line.starts_with("  kind: ")) {
      kind = std::string(uni::trim(utf8::decode_lossy(line.substr(8))));
    } else if (line.starts_with("  text: ")) {
      in_body = true;
    } else if (line == kEndLine) {
      entries.push_back({at, kind, unescape_text(utf8::decode_lossy(body))});
      in_entry = false;
      in_body = false;
    } else if (in_body && line.starts_with("    ")) {
      if (body_started) body.push_back('\n');
      body.append(line.substr(4));
      body_started = true;
    }
  }
  return entries;
}

}  // namespace tolva::journal
