// Folder organisation: carries out a clean-up plan by moving files of one folder into
// subfolders of that same folder, and writes the undo manifest "organize-manifest.json" listing
// the moves made. It never deletes and never replaces a file: a taken destination gets a number.
// Every move of the plan is checked before the first one is made; all work is relative to one
// handle of the folder, and no symbolic link is followed below it. Stateless; safe from any
// thread; the folder is not locked against other programs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "office/folder_scan.h"
#include "office/office_pending.h"

namespace tolva::office {

// Candidates tried for a destination: the name itself, then "{stem} (2).{ext}" … "(999)".
inline constexpr unsigned kLastNumberedName = 999;

// Seams for tests: called with the full destination path after it was found free and before
// the file is moved there.
struct OrganizeHooks {
  std::function<void(const std::filesystem::path& destination)> before_rename;
};

// Moves the files of `moves`, or of a fresh scan's plan when none are given, and gives the moves
// made with the destinations used. A refused move stops the call before anything was moved; a
// file whose own path the office path gate refuses is left where it is, like a missing source.
// `stop` ends the fresh scan (scan_folder), and nothing is moved then.
Result<std::vector<FolderMove>> organize_folder(std::string_view path, const std::optional<std::vector<FolderMove>>& moves,
                                                const Clock& clock = system_clock(), const OrganizeHooks& hooks = {},
                                                std::stop_token stop = {});

// Refuses a persona's own folder, known by its identity file or its pending office actions
// store: sorted into category subfolders, its identity, memory and store would be out of the
// places the programs find them, and the persona could not be loaded again.
Status refuse_persona_folder(const std::filesystem::path& folder);

// Refuses a written or patched document that would land on a persona's own file (its identity,
// memory, pending actions store, settings): inside a persona folder, at any depth, a target must
// carry the extension of the document the action writes (.docx or .xlsx). Other targets and
// organising pass.
Status refuse_persona_file(OfficePendingKind kind, const std::filesystem::path& target);

// "{stem} ({n}).{ext}", or "{stem} ({n})" without a usable extension; the stem "file" when the
// name has none or it is not UTF-8.
std::string numbered_file_name(const std::filesystem::path& name, unsigned n);

// `path` when nothing is there (a dangling link counts as something), else the first free
// numbered name beside it; nothing when all are taken. Only looks.
std::optional<std::filesystem::path> unique_dest_path(const std::filesystem::path& path);

}  // namespace tolva::office
