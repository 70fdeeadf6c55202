// Whole-file reading for the office readers: a document is opened once, checked through its
// descriptor and read from that descriptor, with one size cap so that a huge file cannot exhaust
// memory. Errors read "чтение {path}: {error}". Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/files.h"
#include "common/result.h"

namespace tolva::office {

inline constexpr uint64_t kWholeFileLimit = 256ull * 1024 * 1024;

// A document opened for reading after the path gate.
struct OfficeFile {
  UniqueFd fd;
  std::filesystem::path shown;  // the path as given, for texts
};

// Opens a path that resolve_safe_office_path let through, once: the path's real form (every link
// resolved, as the gate saw it) is opened with O_NOFOLLOW and O_NONBLOCK, so a link swapped in
// since is not followed and a pipe does not block; anything but a regular file is refused
// ("не обычный файл (именованный канал)", "(устройство)", "(сокет)"; a folder gets the system's
// EISDIR text); and the descriptor's own real path passes the gate again. `prefix` is the start
// of the error text ("чтение " or "чтение PDF "); a refusal of the gate is its own text.
Result<OfficeFile> open_office_file(const std::filesystem::path& path, const std::string& prefix = "чтение ");

// The whole opened file from its first byte, at most `limit` bytes.
Result<std::string> read_office_bytes(const OfficeFile& file, const std::string& prefix = "чтение ",
                                      uint64_t limit = kWholeFileLimit);

// open_office_file, then read_office_bytes.
Result<std::string> read_office_file(const std::filesystem::path& path, const std::string& prefix = "чтение ",
                                     uint64_t limit = kWholeFileLimit);

// The reason part of a failed capped read: "файл больше {limit} МБ" or the system's text.
std::string read_failure_text(const CappedReadFailure& failure, uint64_t limit = kWholeFileLimit);

// The name under which a converter child reads the file: its standard input, which
// run_converter's input descriptor gives it (see converter.h).
inline constexpr const char* kConverterInputPath = "/proc/self/fd/0";

// The lower-cased (ASCII) extension without its dot; empty when there is none or it is not UTF-8.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace tolva::office
