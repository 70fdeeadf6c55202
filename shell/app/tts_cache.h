// The speech cache: audio answered by the cloud voice, kept as files named by the digest of what
// was spoken and how, in the folder ".tts-cache" of the data root (0700). At most 250 files are
// kept, the oldest by modification time going first. Every failure here is silent: a missing or
// broken cache only costs a request. Safe from any thread and any number of programs at once: a
// file is written under a unique temporary name (".tmp-…", never counted; removed only when its
// writer is gone) and renamed into place, so no reader sees half a file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kTtsCacheFolder = ".tts-cache";
// A cache file counts only with a size in this range (inclusive).
inline constexpr size_t kTtsAudioMin = 32;
inline constexpr size_t kTtsAudioMax = 32 * 1024 * 1024;
inline constexpr size_t kTtsCacheKeep = 250;

// Creates the folder (with its parents) in the root and makes it 0700; none when it cannot be
// created (a failed permission change is ignored).
std::optional<fs::path> open_tts_cache_dir(const fs::path& root);

// The bytes of a regular file (not followed through a link) whose size lies in the counted
// range; none otherwise.
std::optional<std::string> read_tts_cache_file(const fs::path& file);

// Writes the bytes to ".tmp-{pid}-{32 random hex digits}.{extension}" in the folder (0600, new),
// renames it over `target`, then prunes the folder.
void write_tts_cache_file(const fs::path& dir, const fs::path& target, std::string_view extension,
                          std::string_view bytes);

// Removes the oldest regular files (listing order among equal times) until `keep` remain;
// temporary files are not counted, an unreadable time counts as the epoch. A temporary file
// whose process has ended (killed mid-write) is removed once it is a minute old.
void prune_tts_cache_dir(const fs::path& dir, size_t keep = kTtsCacheKeep);

}  // namespace tolva::shell
