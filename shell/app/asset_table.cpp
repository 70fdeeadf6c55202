// Lookup and Brotli decoding of the embedded page files.
#include "app/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace tolva::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

const PageDigests* AssetTable::page(std::string_view path) const {
  for (const auto& one : pages_) {
    if (one.path == path) return &one;
  }
  return nullptr;
}

Result<std::string> AssetTable::read(const AssetEntry& entry) const {
  if (entry.offset > blob_.size() || entry.compressed_size > blob_.size() - entry.offset) {
    return fail("asset " + std::string(entry.path) + " lies outside the embedded data");
  }
  std::string plain(entry.size, '\0');
  size_t written = plain.size();
  const auto* input = reinterpret_cast<const uint8_t*>(blob_.data() + entry.offset);
  BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.compressed_size, input, &written, reinterpret_cast<uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != entry.size) {
    return fail("asset " + std::string(entry.path) + " does not decompress");
  }
  return plain;
}

}  // namespace tolva::shell
