// The folder scan: a clean-up plan for the files directly inside one folder. Each file is sorted
// into a category by its extension; a file whose content repeats an earlier one (SHA-256,
// compared only between files of equal size) is planned for a dated archive subfolder instead.
// Hidden files, the undo manifest, subfolders and symbolic links are left out. Reads only:
// nothing is created, moved or deleted. Stateless; safe from any thread; blocks while it reads.
#pragma once

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/result.h"

namespace tolva::office {

inline constexpr std::string_view kOrganizeManifestName = "organize-manifest.json";
inline constexpr std::string_view kDuplicatesCategory = "Дубликаты (в архив)";

// One planned or performed move, paths relative to the folder with "/" between parts.
struct FolderMove {
  std::string from;
  std::string to;
  std::string category;
  uint64_t size_bytes = 0;
  bool duplicate = false;
};

struct FolderScanReport {
  std::string directory;  // the folder as the path gate gave it
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;  // saturates at 2^64 - 1
  uint64_t duplicate_count = 0;
  std::map<std::string, uint64_t> category_counts;  // categories that hold files, in byte order
  std::vector<FolderMove> planned_moves;            // in file-name order
  std::string markdown_plan;
};

// JSON forms: keys in the order of the fields above.
nlohmann::ordered_json to_json(const FolderMove& move);
nlohmann::ordered_json to_json(const std::vector<FolderMove>& moves);
nlohmann::ordered_json to_json(const FolderScanReport& report);
// A list of moves: every item an object with all five keys (others ignored) or an array of the
// five values in order.
Result<std::vector<FolderMove>> folder_moves_from_json(const nlohmann::json& value);

// The category of a file by the ASCII-lower-cased text after its last dot ("Прочее" for
// anything unknown and for names without one).
std::string category_for_file_name(std::string_view name);

// Whether the scan leaves a file of this name out: hidden names and the undo manifest.
bool is_left_out_of_scan(std::string_view name);

// Text of a scan ended by `stop` (the program's quit) before its plan was whole.
inline constexpr std::string_view kScanStopped = "обзор каталога прерван: программа закрывается";

// `stop` ends the reading of file contents between chunks: the scan then fails with
// kScanStopped rather than hold a quit while it hashes large files.
Result<FolderScanReport> scan_folder(std::string_view path, const Clock& clock = system_clock(),
                                     std::stop_token stop = {});

}  // namespace tolva::office
