// The append-only text files of a box folder (the two envelope files and the id lists) and the
// lock around them. Every read, check and append of a box folder runs under `lock_box`: the
// program's mutex for the folder and a file lock between programs. Each line goes out in one
// write on a descriptor opened with O_APPEND. A write cut short leaves bytes after the last line
// feed (the tail); readers leave a tail out unless the caller takes it as a whole line, and the
// next append cuts it off first, so a crash never blocks a box for good. Box files are 0600.
// The functions are thread-safe; a BoxFile belongs to one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/files.h"
#include "common/result.h"

namespace tolva::agent_link {

namespace fs = std::filesystem;

// Held across read, check and append of any file of the box folder `dir` (lock file "box.lock").
Result<PathLock> lock_box(const fs::path& dir);

// The text of a box file: the lines ended by a line feed, and what follows the last one.
struct BoxText {
  std::string complete;
  std::string tail;

  // The lines of `complete` (one carriage return before the feed dropped, trimmed), blank ones
  // left out; a byte order mark at the start of the file is not part of the first.
  std::vector<std::string_view> lines() const;
  // The tail trimmed; empty when there is none or it is blank.
  std::string_view tail_line() const;
};

// The functions below expect the caller to hold the box lock.

// Reads a box file: nothing when it is not a regular file (missing, or a folder). The complete
// lines must be UTF-8 ("stream did not contain valid UTF-8"); the tail is not checked, as a write
// cut short may have split a character. Errors are the system's text.
Result<std::optional<BoxText>> read_box_text(const fs::path& path);

// A box file opened for appending (created 0600 when missing, tightened to 0600 when not).
class BoxFile {
 public:
  // Errors are the system's text.
  static Result<BoxFile> open(const fs::path& path);
  // The current text, read through the open descriptor.
  Result<BoxText> read() const;
  // Appends `line` and a line feed in one write. A tail is cut off first, unless `keep_tail`,
  // which ends it with a line feed instead. Errors are the system's text.
  Status append(std::string_view line, const BoxText& current, bool keep_tail);
  // Waits until what was appended is on the disk (fdatasync; the fault point "sync:{name}").
  Status sync_data(std::string_view name) const;

 private:
  explicit BoxFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The id lists (acknowledged, delivered): one id a line. A tail is never taken as an id: a cut
// "seq-12" would read as "seq-1".
// The set of ids of the file; empty when it is not a regular file. Errors are the system's text.
Result<std::unordered_set<std::string>> read_id_set(const fs::path& path);
// Appends `id` unless the file lists it already (compared with the trimmed lines); returns
// whether it wrote. Errors are the system's text.
Result<bool> append_id(const fs::path& path, std::string_view id);

}  // namespace tolva::agent_link
