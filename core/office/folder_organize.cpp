// All moves are checked first (text, path gate, and an lstat walk of what exists), then made
// one by one relative to an O_DIRECTORY | O_NOFOLLOW handle of the folder's canonical path:
// folders are opened with O_NOFOLLOW at every step, so a link put in place after the check
// makes the move fail instead of leading outside. A file is moved with RENAME_NOREPLACE, or
// where the file system lacks it with link + unlink; never with a plain rename, which would
// replace a file created at the destination in the meantime.
#include "office/folder_organize.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "common/files.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "office/atomic_write.h"
#include "office/office_pending.h"
#include "office/safe_path.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

// A move's path cut into its named parts ("." and empty parts dropped).
struct RelativePath {
  std::vector<std::string> parts;
  std::string name() const { return parts.back(); }
  std::vector<std::string> folders() const { return {parts.begin(), parts.end() - 1}; }
  fs::path folder_under(const fs::path& root) const {
    fs::path folder = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i];
    return folder;
  }
  std::string folder_text() const {
    std::string text;
    for (size_t i = 0; i + 1 < parts.size(); ++i) text += parts[i] + "/";
    return text;
  }
};

struct PlannedMove {
  const FolderMove* request;
  RelativePath from;
  RelativePath to;
};

// Nothing for an absolute path or one with a ".." part.
std::optional<RelativePath> split_relative(std::string_view text) {
  if (text.starts_with('/')) return std::nullopt;
  RelativePath path;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view part = text.substr(start, slash - start);
    start = slash + 1;
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") path.parts.emplace_back(part);
  }
  return path;
}

std::string unsafe_move(const FolderMove& move) {
  return "небезопасный путь перемещения: " + move.from + " -> " + move.to;
}

enum class Entry { missing, folder, regular_file, link, other };

Entry entry_at(int folder_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry::missing;
  if (S_ISLNK(st.st_mode)) return Entry::link;
  if (S_ISDIR(st.st_mode)) return Entry::folder;
  return S_ISREG(st.st_mode) ? Entry::regular_file : Entry::other;
}

UniqueFd open_folder_at(int folder_fd, const std::string& name) {
  return UniqueFd(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether no existing part of the folder chain `parts` is a link. The walk ends at a missing
// part (what follows will be created, or is absent) and at one that is no folder: a file in the
// way is no danger, the move then fails at creating its folder or is skipped for want of a source.
bool no_link_on_the_way(int root_fd, const std::vector<std::string>& parts) {
  UniqueFd current(::dup(root_fd));
  for (const auto& part : parts) {
    const Entry entry = entry_at(current.get(), part);
    if (entry == Entry::link) return false;
    if (entry != Entry::folder) return true;
    current = open_folder_at(current.get(), part);
    if (!current.valid()) return false;
  }
  return true;
}

// The checks that decide, before anything moves, whether a move may be made at all; nothing
// when it is to be left out: a file whose path the office path gate protects stays where it is
// (an installer named 1Cv8_setup.zip, a time with a colon), as a missing source does, and the
// other files of the folder are still sorted.
Result<std::optional<PlannedMove>> check_move(int root_fd, const fs::path& root, const FolderMove& move) {
  auto from = split_relative(move.from);
  auto to = split_relative(move.to);
  if (!from || !to || to->parts.empty()) return fail(unsafe_move(move));
  // The scan never offers hidden files or the manifest, and the manifest written at the end
  // would replace a file moved onto its name.
  for (const auto& part : from->parts) {
    if (part.starts_with('.')) return fail(unsafe_move(move));
  }
  const auto is_manifest = [](const RelativePath& p) { return p.parts.size() == 1 && p.parts[0] == kOrganizeManifestName; };
  if (is_manifest(*from) || is_manifest(*to)) return fail(unsafe_move(move));
  if (!resolve_safe_office_path(path_text(root / move.from))) return std::optional<PlannedMove>();
  if (!resolve_safe_office_path(path_text(root / move.to))) return fail(unsafe_move(move));
  if (!from->parts.empty()) {
    if (!no_link_on_the_way(root_fd, from->folders())) return fail(unsafe_move(move));
    UniqueFd parent(::dup(root_fd));
    for (const auto& part : from->folders()) {
      if (parent.valid()) parent = open_folder_at(parent.get(), part);
    }
    if (parent.valid() && entry_at(parent.get(), from->name()) == Entry::link) return fail(unsafe_move(move));
  }
  if (!no_link_on_the_way(root_fd, to->folders())) return fail(unsafe_move(move));
  return std::optional<PlannedMove>(PlannedMove{&move, std::move(*from), std::move(*to)});
}

// The source's folder, or nothing when the source is gone or is no regular file (the move is
// then skipped).
std::optional<UniqueFd> source_folder(int root_fd, const RelativePath& from) {
  if (from.parts.empty()) return std::nullopt;
  UniqueFd current(::dup(root_fd));
  for (const auto& part : from.folders()) {
    current = open_folder_at(current.get(), part);
    if (!current.valid()) return std::nullopt;
  }
  if (entry_at(current.get(), from.name()) != Entry::regular_file) return std::nullopt;
  return current;
}

// Opens the destination's folder, creating missing folders on the way (0777 less the
// file-creation mask); an existing part must be a real folder, never a link.
Result<UniqueFd> destination_folder(int root_fd, const fs::path& root, const RelativePath& to) {
  UniqueFd current(::dup(root_fd));
  for (const auto& part : to.folders()) {
    UniqueFd next = open_folder_at(current.get(), part);
    if (!next.valid() && errno == ENOENT && (::mkdirat(current.get(), part.c_str(), 0777) == 0 || errno == EEXIST)) {
      next = open_folder_at(current.get(), part);
    }
    if (!next.valid()) {
      const int err = errno;
      return fail("создание " + path_text(to.folder_under(root)) + ": " + errno_text(err));
    }
    current = std::move(next);
  }
  return current;
}

enum class Placed { moved, taken };

// Moves the file without ever replacing what is at the destination.
Result<Placed> move_without_replacing(int from_fd, const std::string& from_name, int to_fd, const std::string& to_name,
                                      const std::string& shown) {
  if (::renameat2(from_fd, from_name.c_str(), to_fd, to_name.c_str(), RENAME_NOREPLACE) == 0) return Placed::moved;
  int err = errno;
  if (err == EEXIST) return Placed::taken;
  if (err != EINVAL && err != ENOSYS) return fail(shown + errno_text(err));
  if (::linkat(from_fd, from_name.c_str(), to_fd, to_name.c_str(), 0) != 0) {
    err = errno;
    if (err == EEXIST) return Placed::taken;
    return fail(shown + errno_text(err));
  }
  if (::unlinkat(from_fd, from_name.c_str(), 0) != 0) {
    const int err = errno;
    ::unlinkat(to_fd, to_name.c_str(), 0);
    return fail(shown + errno_text(err));
  }
  return Placed::moved;
}

// Makes one checked move; gives the destination used relative to the root, or nothing when the
// source was not there to move.
Result<std::optional<std::string>> make_move(int root_fd, const fs::path& root, const PlannedMove& planned,
                                             const OrganizeHooks& hooks) {
  auto from_folder = source_folder(root_fd, planned.from);
  if (!from_folder) return std::optional<std::string>();
  const fs::path wanted_folder = planned.to.folder_under(root);
  TOLVA_TRY_ASSIGN(const UniqueFd to_folder, destination_folder(root_fd, root, planned.to));
  const fs::path source = root / planned.request->from;
  for (unsigned n = 1; n <= kLastNumberedName; ++n) {
    const std::string name = n == 1 ? planned.to.name() : numbered_file_name(planned.to.name(), n);
    if (entry_at(to_folder.get(), name) != Entry::missing) continue;
    const fs::path destination = wanted_folder / name;
    if (hooks.before_rename) hooks.before_rename(destination);
    TOLVA_TRY_ASSIGN(const Placed placed,
                     move_without_replacing(from_folder->get(), planned.from.name(), to_folder.get(), name,
                                            "перенос " + path_text(source) + " -> " + path_text(destination) + ": "));
    if (placed == Placed::moved) return std::optional<std::string>(planned.to.folder_text() + name);
  }
  return fail("нет свободного имени для " + path_text(root / planned.request->to));
}

// The files that make a folder a persona's: the one the persona is loaded from, and the store
// of its pending office actions.
constexpr std::array<std::string_view, 2> kPersonaMarkers = {"identity.yaml", kOfficePendingFile};

}  // namespace

Status refuse_persona_folder(const fs::path& folder) {
  for (const std::string_view marker : kPersonaMarkers) {
    if (regular_file_at(folder / marker)) return fail("каталог персоны защищён от разбора: " + path_text(folder));
  }
  return ok();
}

Status refuse_persona_file(OfficePendingKind kind, const fs::path& target) {
  const bool word = kind == OfficePendingKind::write_docx || kind == OfficePendingKind::patch_docx;
  const bool excel = kind == OfficePendingKind::write_xlsx || kind == OfficePendingKind::patch_xlsx;
  if (!word && !excel) return ok();
  const std::string extension = uni::ascii_lower(target.extension().string());
  if (extension == (word ? ".docx" : ".xlsx")) return ok();
  std::error_code ec;
  fs::path folder = fs::absolute(target, ec).lexically_normal();
  if (ec) folder = target;
  while (folder.has_relative_path()) {
    folder = folder.parent_path();
    if (!refuse_persona_folder(folder)) return fail("файл персоны защищён от записи: " + path_text(target));
  }
  return ok();
}

std::string numbered_file_name(const fs::path& name, unsigned n) {
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  const std::string usable_stem = stem.empty() || !utf8::is_valid(stem) ? "file" : stem;
  const std::string numbered = usable_stem + " (" + std::to_string(n) + ")";
  if (extension.size() < 2 || !utf8::is_valid(extension)) return numbered;
  return numbered + extension;
}

std::optional<fs::path> unique_dest_path(const fs::path& path) {
  const auto free = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
  };
  if (free(path)) return path;
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (unsigned n = 2; n <= kLastNumberedName; ++n) {
    const fs::path candidate = parent / numbered_file_name(path.filename(), n);
    if (free(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::vector<FolderMove>> organize_folder(std::string_view path, const std::optional<std::vector<FolderMove>>& moves,
                                                const Clock& clock, const OrganizeHooks& hooks,
                                                std::stop_token stop) {
  TOLVA_TRY_ASSIGN(const fs::path resolved, resolve_safe_office_path(utf8::decode_lossy(path)));
  TOLVA_TRY(refuse_persona_folder(resolved));
  std::vector<FolderMove> plan;
  if (moves) {
    plan = *moves;
  } else {
    TOLVA_TRY_ASSIGN(FolderScanReport report, scan_folder(path_text(resolved), clock, std::move(stop)));
    plan = std::move(report.planned_moves);
  }
  std::error_code ec;
  const fs::path root = fs::canonical(resolved, ec);
  if (ec) return fail("каталог " + path_text(resolved) + ": " + ec.message());
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd.valid()) {
    const int err = errno;
    return fail("каталог " + path_text(resolved) + ": " + errno_text(err));
  }

  std::vector<PlannedMove> checked;
  for (const auto& move : plan) {
    TOLVA_TRY_ASSIGN(std::optional<PlannedMove> planned, check_move(root_fd.get(), root, move));
    if (planned) checked.push_back(std::move(*planned));
  }
  std::vector<FolderMove> made;
  for (const auto& planned : checked) {
    TOLVA_TRY_ASSIGN(const std::optional<std::string> used, make_move(root_fd.get(), root, planned, hooks));
    if (!used) continue;
    FolderMove done = *planned.request;
    done.to = *used;
    made.push_back(std::move(done));
  }
  TOLVA_TRY(atomic_write_bytes(root / kOrganizeManifestName, jsonio::write_pretty(to_json(made)), clock));
  return made;
}

}  // namespace tolva::office
