// Whole-file reading for the office readers, with one size cap so that a huge file cannot
// exhaust memory. Errors read "чтение {path}: {error}". Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/files.h"
#include "common/result.h"

namespace tolva::office {

inline constexpr uint64_t kWholeFileLimit = 256ull * 1024 * 1024;

// `prefix` is the start of the error text ("чтение " or "чтение PDF ").
Result<std::string> read_office_file(const std::filesystem::path& path, const std::string& prefix = "чтение ",
                                     uint64_t limit = kWholeFileLimit);

// The reason part of a failed capped read: "файл больше {limit} МБ" or the system's text.
std::string read_failure_text(const CappedReadFailure& failure, uint64_t limit = kWholeFileLimit);

// The lower-cased (ASCII) extension without its dot; empty when there is none or it is not UTF-8.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace tolva::office
