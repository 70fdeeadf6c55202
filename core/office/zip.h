// The ZIP container of .docx and .xlsx packages, read and written whole in memory as an entry
// map (entry name -> bytes, ordered by the names' bytes). Stored and DEFLATE entries are read;
// everything is written with DEFLATE. Memory is bounded: 64 MiB per entry and 128 MiB in all,
// counted both from the declared sizes and from the bytes really produced. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::office {

using EntryMap = std::map<std::string, std::string>;

inline constexpr uint64_t kZipEntryLimit = 64ull * 1024 * 1024;
inline constexpr uint64_t kZipTotalLimit = 128ull * 1024 * 1024;

Result<uint16_t> read_u16_le(std::string_view bytes, size_t offset);
Result<uint32_t> read_u32_le(std::string_view bytes, size_t offset);

Result<EntryMap> zip_read_entries(std::string_view archive);
Result<std::string> zip_write_entries(const EntryMap& entries);

}  // namespace tolva::office
