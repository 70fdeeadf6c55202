// The path gate of the office code. Every file or folder path that comes from the owner or from
// an agent passes `resolve_safe_office_path` before it is read, written, scanned or queued; the
// Russian refusal text goes back to the caller unchanged. The checks run on the text as given,
// then on its home-expanded form, and then on its canonical form (the real path of its longest
// existing prefix), so a harmless-looking symbolic link cannot lead into a protected place.
// Stateless; reads HOME / USERPROFILE and the file system's links; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"

namespace tolva::office {

// The path to use (still relative when it was given relative), or the refusal text.
Result<std::filesystem::path> resolve_safe_office_path(std::string_view path);

// The protected-name test followed by the red-path check; nothing when allowed.
std::optional<std::string> check_office_forbidden_path(std::string_view path);

// The gate's checks of a real path (the canonical form of a name, or the path of an opened
// descriptor): protected names, red paths and system folders; `shown` is the path as given, for
// the refusal. Nothing when allowed.
std::optional<std::string> check_office_real_path(std::string_view real, const std::string& shown);

// The first path component that is a Windows 8.3 short name, whole.
std::optional<std::string> find_windows_short_name(std::string_view path);

using ::tolva::path_text;

}  // namespace tolva::office
