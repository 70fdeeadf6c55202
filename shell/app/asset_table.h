// The page files embedded in tolva-shell: each built page file under its absolute path
// ("/index.html"), its bytes Brotli-compressed in the program's read-only data, with its
// content type; for each page the digests of its inline scripts and, table-wide, the mark that
// the window replaces with a style nonce. The table is built once from constants and is only
// read afterwards, so it may be shared between threads.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::shell {

struct AssetEntry {
  std::string_view path;
  std::string_view mime;
  size_t offset = 0;           // in the compressed blob
  size_t compressed_size = 0;
  size_t size = 0;             // after decompression
};

struct PageDigests {
  std::string_view path;
  std::span<const std::string_view> script_digests;  // "'sha256-…'" hash sources
};

class AssetTable {
 public:
  // `entries` sorted by path.
  AssetTable(std::span<const AssetEntry> entries, std::span<const PageDigests> pages,
             std::string_view style_nonce_mark, std::string_view blob)
      : entries_(entries), pages_(pages), style_nonce_mark_(style_nonce_mark), blob_(blob) {}

  // The entry of an absolute path, or nullptr.
  const AssetEntry* find(std::string_view path) const;
  // The page's script digests; nullptr for a file that is not a page.
  const PageDigests* page(std::string_view path) const;
  // The entry's bytes; fails when they do not decompress to the recorded size.
  Result<std::string> read(const AssetEntry& entry) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  std::string_view style_nonce_mark() const { return style_nonce_mark_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const PageDigests> pages_;
  std::string_view style_nonce_mark_;
  std::string_view blob_;
};

// The table built into the program from shell/ui (generated at build time).
const AssetTable& embedded_assets();

}  // namespace tolva::shell
