// The folder is opened once and its entries are examined relative to that descriptor, without
// following links, so what is listed, measured and hashed is the same entry.
#include "office/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "common/crypto.h"
#include "common/files.h"
#include "common/json_record.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "office/markdown_table.h"
#include "office/safe_path.h"

namespace tolva::office {
namespace {

// Read size for hashing. It also bounds how much of a file is read between two looks at the stop
// token in content_digest.
constexpr size_t kHashChunk = 64 * 1024;

// A folder name and the extensions sorted into it. The array width fits the longest lists, so an
// eighth extension needs a wider array.
struct Category {
  std::string_view name;
  std::array<std::string_view, 7> extensions;
};
constexpr std::array<Category, 6> kCategories = {{
    {"Документы", {"md", "doc", "rtf", "odt", "txt", "docx", "pages"}},
    {"Таблицы и выписки", {"xls", "csv", "tsv", "ods", "xlsx", "numbers"}},
    {"PDF и счета", {"pdf"}},
    {"Презентации", {"ppt", "key", "pptx"}},
    {"Изображения", {"png", "jpg", "gif", "svg", "jpeg", "webp", "heic"}},
    {"Архивы и пакеты", {"gz", "7z", "zip", "tar", "rar", "dmg"}},
}};
constexpr std::string_view kOtherCategory = "Прочее";

// Both spellings are kept because invalid bytes are replaced in `name`: the texts of the report
// use `name`, while opening the entry needs the exact bytes of `raw_name`.
struct ListedFile {
  std::string name;      // as text, invalid UTF-8 replaced
  std::string raw_name;  // as the folder holds it
  uint64_t size = 0;
};

// One record serves the single move, the move list, the nested list in the report and the reading
// back, so a field changed here changes the written and the accepted form together. Built once, on
// first use.
const jsonio::Record<FolderMove>& folder_move_record() {
  static const auto reader = jsonio::Record<FolderMove>("FolderMove")
                                 .required("from", &FolderMove::from)
                                 .required("to", &FolderMove::to)
                                 .required("category", &FolderMove::category)
                                 .required("size_bytes", &FolderMove::size_bytes)
                                 .required("duplicate", &FolderMove::duplicate)
                                 .array_form(5, 5);
  return reader;
}

// Regular files among the folder's entries; links, folders and special files are left out.
Result<std::vector<ListedFile>> list_files(int folder_fd) {
  // closedir closes the descriptor it was given, so the listing takes a duplicate and the caller's
  // stays open for fstatat here and for hashing later. Both share one read position, so a second
  // listing through the same descriptor would not start from the beginning.
  const int listing_fd = ::dup(folder_fd);
  DIR* dir = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (dir == nullptr) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return fail("чтение каталога: " + errno_text(err));
  }
  std::vector<ListedFile> files;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    const bool measured = ::fstatat(folder_fd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Some file systems report DT_UNKNOWN for every entry; the type then comes from fstatat, and
    // an entry that could not be measured either is left out.
    const bool regular = entry->d_type == DT_REG || (entry->d_type == DT_UNKNOWN && measured && S_ISREG(st.st_mode));
    if (!regular || (measured && !S_ISREG(st.st_mode))) continue;
    std::string name = utf8::decode_lossy(raw);
    if (is_left_out_of_scan(name)) continue;
    // An entry known as regular from its directory type but not measured is still listed, with
    // size 0, and so is compared with the empty files.
    files.push_back({std::move(name), raw, measured ? static_cast<uint64_t>(st.st_size) : 0});
  }
  ::closedir(dir);
  return files;
}

// A type of its own keeps a stop, which ends the scan, apart from an unreadable file, which only
// goes unhashed.
struct Stopped {};

// The content digest, or nothing when the file cannot be opened or read (it is then treated as
// not repeated), or Stopped when `stop` came first. Only a regular file is read; a link put in
// its place is not followed.
std::expected<std::optional<std::string>, Stopped> content_digest(int folder_fd, const std::string& raw_name,
                                                                  const std::stop_token& stop) {
  // O_NONBLOCK keeps the open from waiting if a pipe has taken the name since the listing; the
  // fstat below then turns it away.
  UniqueFd fd(::openat(folder_fd, raw_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Sha256Hasher hasher;
  std::string buffer(kHashChunk, '\0');
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(Stopped{});
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // An interrupted read goes back through the stop check before it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return hasher.finish_hex();
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Compares without adding, so the test itself cannot wrap: with b = 5 and a one below the
  // maximum, a exceeds maximum - 5 and the maximum is returned.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::string markdown_plan(const FolderScanReport& report) {
  if (report.planned_moves.empty()) {
    return "В каталоге `" + report.directory + "` свободных файлов для разбора не найдено.";
  }
  Table rows = {{"Категория", "Файлов"}};
  for (const auto& [category, count] : report.category_counts) rows.push_back({category, std::to_string(count)});
  return format_markdown_table(rows);
}

}  // namespace

nlohmann::ordered_json to_json(const FolderMove& move) { return folder_move_record().write(move); }

nlohmann::ordered_json to_json(const std::vector<FolderMove>& moves) { return folder_move_record().write_list(moves); }

nlohmann::ordered_json to_json(const FolderScanReport& report) {
  static const auto record = jsonio::Record<FolderScanReport>("FolderScanReport")
                                 .required("directory", &FolderScanReport::directory)
                                 .required("total_files", &FolderScanReport::total_files)
                                 .required("total_bytes", &FolderScanReport::total_bytes)
                                 .required("duplicate_count", &FolderScanReport::duplicate_count)
                                 .written("category_counts", [](const FolderScanReport& r) {
                                   return nlohmann::ordered_json(r.category_counts);
                                 })
                                 .required("planned_moves", &FolderScanReport::planned_moves, folder_move_record())
                                 .required("markdown_plan", &FolderScanReport::markdown_plan);
  return record.write(report);
}

Result<std::vector<FolderMove>> folder_moves_from_json(const nlohmann::json& value) {
  return folder_move_record().read_list_json(value);
}

std::string category_for_file_name(std::string_view name) {
  // Only the last extension counts: "a.tar.gz" is looked up as "gz". A name whose only dot comes
  // first, such as ".profile", has no extension here.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(kOtherCategory);
  const std::string extension = uni::ascii_lower(name.substr(dot + 1));
  // The shorter extension lists are padded with empty texts, which no extension may match.
  if (extension.empty()) return std::string(kOtherCategory);
  for (const auto& category : kCategories) {
    if (std::find(category.extensions.begin(), category.extensions.end(), extension) != category.extensions.end()) {
      return std::string(category.name);
    }
  }
  return std::string(kOtherCategory);
}

// check_move in folder_organize.cpp refuses such sources, and one refusal stops the whole plan, so
// a scan that listed them would give plans that cannot be carried out.
bool is_left_out_of_scan(std::string_view name) { return name.starts_with('.') || name == kOrganizeManifestName; }

Result<FolderScanReport> scan_folder(std::string_view path, const Clock& clock, std::stop_token stop) {
  TOLVA_TRY_ASSIGN(const std::filesystem::path resolved, resolve_safe_office_path(utf8::decode_lossy(path)));
  FolderScanReport report;
  report.directory = path_text(resolved);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("каталог не найден: " + report.directory);
  // The folder itself may be a link; its entries are never followed.
  UniqueFd folder(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail("чтение каталога: " + errno_text(errno));
  // Named once, from the UTC date, so that all duplicates of a scan share one folder even if
  // midnight passes meanwhile.
  const std::string archive = "_Архив_дубликатов_" + format_utc(clock.now(), "%Y-%m-%d");

  TOLVA_TRY_ASSIGN(std::vector<ListedFile> files, list_files(folder.get()));
  // Directory order is arbitrary; sorting by name settles which of several equal files counts as
  // the first and keeps its category.
  std::stable_sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
  // Files of different sizes cannot be equal, so only shared sizes are hashed: with sizes 10, 10
  // and 20 the third file is never opened.
  std::map<uint64_t, size_t> files_of_size;
  for (const auto& file : files) ++files_of_size[file.size];

  std::set<std::pair<uint64_t, std::string>> seen;
  for (const auto& file : files) {
    report.total_bytes = saturating_add(report.total_bytes, file.size);
    bool duplicate = false;
    if (files_of_size[file.size] > 1) {
      auto digest = content_digest(folder.get(), file.raw_name, stop);
      if (!digest) return fail(std::string(kScanStopped));
      // The first file with a given size and digest enters the set and is no duplicate; each later
      // one fails to insert and is. An unreadable file has no digest and stays unmarked.
      if (*digest) duplicate = !seen.emplace(file.size, std::move(**digest)).second;
    }
    FolderMove move;
    move.from = file.name;
    move.category = duplicate ? std::string(kDuplicatesCategory) : category_for_file_name(file.name);
    // A duplicate goes to the dated archive folder, while its category stays the fixed duplicates
    // name, under which it is counted.
    move.to = (duplicate ? archive : move.category) + "/" + file.name;
    move.size_bytes = file.size;
    move.duplicate = duplicate;
    report.duplicate_count += duplicate ? 1 : 0;
    // Counted before the push below, which moves the category text out of `move`.
    ++report.category_counts[move.category];
    report.planned_moves.push_back(std::move(move));
  }
  report.total_files = report.planned_moves.size();
  // Comes last because the text is made from the directory, the moves and the category counts
  // filled in above.
  report.markdown_plan = markdown_plan(report);
  return report;
}

}  // namespace tolva::office
