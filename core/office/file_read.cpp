#include "office/file_read.h"

#include "common/files.h"
#include "common/unicode.h"
#include "office/safe_path.h"

namespace tolva::office {

Result<std::string> read_office_file(const std::filesystem::path& path, const std::string& prefix, uint64_t limit) {
  auto bytes = read_file_capped(path, limit);
  if (bytes) return std::move(*bytes);
  return fail(prefix + path_text(path) + ": " + read_failure_text(bytes.error(), limit));
}

std::string read_failure_text(const CappedReadFailure& failure, uint64_t limit) {
  if (failure.too_large) return "файл больше " + std::to_string(limit / (1024 * 1024)) + " МБ";
  return failure.system_text;
}

std::string lower_extension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !utf8::is_valid(ext)) return "";
  return uni::ascii_lower(ext.substr(1));
}

}  // namespace tolva::office
