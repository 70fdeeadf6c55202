// ZIP reading and writing after PKWARE's APPNOTE, without ZIP64. Sizes and CRCs always come
// from the central directory; the local header is used only to find where the data begins.
#include "office/zip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "common/unicode.h"
#include "office/deflate.h"

namespace tolva::office {
namespace {

// Unpacks a ZIP archive held in memory into a map of names to bytes, and packs such a map into an
// archive. Reading starts from the back: find_end_record locates the end record, which points to
// the central directory, whose records lead to the local headers and data. Writing puts out the
// entries first while a CdRecord remembers the values of each, then the directory, then the end
// record. Any failure ends the call with an error, so no partial map or archive is returned.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
// The comment length is a 16-bit field, so the end record begins at most 22 + 65535 = 65557 bytes
// before the end.
constexpr size_t kLongestComment = 65535;
constexpr size_t kInitialInflateCapacity = 1 << 20;

uint32_t crc32_of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    // zlib takes the length as uInt, so longer input is fed in slices and the running value is
    // passed on.
    size_t slice = std::min<size_t>(bytes.size() - done, std::numeric_limits<uInt>::max());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), static_cast<uInt>(slice));
    done += slice;
  }
  return static_cast<uint32_t>(crc);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Written as a subtraction because offset + len could wrap around. For a total of 10, offset 8 and
// len 3 fail, since 3 > 2.
bool fits(size_t total, size_t offset, size_t len) { return offset <= total && len <= total - offset; }

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct CdRecord {
  std::string name;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
};

// The run of fields that a local header and its central directory record share, in the same
// order: the UTF-8 names flag, deflate, a zero time and date, the CRC, both sizes, the name length.
void put_shared_header_fields(std::string& out, const CdRecord& rec) {
  put_u16(out, 0x0800);
  put_u16(out, 8);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u32(out, rec.crc);
  put_u32(out, rec.compressed_size);
  put_u32(out, rec.uncompressed_size);
  put_u16(out, static_cast<uint16_t>(rec.name.size()));
}

// Needs at least 22 bytes of archive, which zip_read_entries checks first; with less, the unsigned
// subtraction wraps. For 70000 bytes the search stops at 70000 - 22 - 65535 = 4443.
Result<size_t> find_end_record(std::string_view archive) {
  size_t lowest = archive.size() > kEndRecordSize + kLongestComment ? archive.size() - kEndRecordSize - kLongestComment : 0;
  // The condition compares before it decrements, so the body runs from size - 22 down to lowest
  // itself and ends without wrapping when lowest is 0.
  for (size_t pos = archive.size() - kEndRecordSize + 1; pos-- > lowest;) {
    auto sig = read_u32_le(archive, pos);
    if (sig && *sig == kEndSignature) return pos;
  }
  return fail("не найдена таблица оглавления ZIP (EOCD)");
}

// The entry's bytes, bounded by its declared size and the limits.
Result<std::string> entry_bytes(std::string_view data, uint16_t method, uint64_t declared, const std::string& name) {
  if (method == 0) {
    // The caller tests the declared size, but a stored entry is as long as its compressed size, so
    // the limit is applied again to the real bytes.
    if (data.size() > kZipEntryLimit) return fail("запись '" + name + "' превышает лимит 64 МБ");
    return std::string(data);
  }
  if (method != 8) {
    return fail("неподдерживаемый метод сжатия ZIP (" + std::to_string(method) + ") в " + name);
  }
  // One byte more than declared is allowed so that an overrun shows: with 100 declared, output of
  // 101 bytes is refused. The caller has already held declared to kZipEntryLimit, so the + 1
  // cannot wrap.
  auto inflated = inflate_raw(data, declared + 1, std::min<uint64_t>(declared, kInitialInflateCapacity));
  if (!inflated) return fail("ошибка распаковки " + name + ": " + inflated.error());
  if (inflated->capped || inflated->bytes.size() > declared) {
    return fail("распакованная запись '" + name + "' превышает лимит");
  }
  return std::move(inflated->bytes);
}

}  // namespace

Result<uint16_t> read_u16_le(std::string_view bytes, size_t offset) {
  if (!fits(bytes.size(), offset, 2)) return fail("неожиданный конец ZIP-архива (u16)");
  auto b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

Result<uint32_t> read_u32_le(std::string_view bytes, size_t offset) {
  if (!fits(bytes.size(), offset, 4)) return fail("неожиданный конец ZIP-архива (u32)");
  auto b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

Result<EntryMap> zip_read_entries(std::string_view archive) {
  if (archive.size() < kEndRecordSize) return fail("файл слишком короткий для ZIP/OOXML-контейнера");
  TOLVA_TRY_ASSIGN(auto end, find_end_record(archive));
  // These reads cannot fail: find_end_record returns a position with a full 22-byte record behind
  // it.
  const uint16_t count = *read_u16_le(archive, end + 10);
  const uint32_t dir_size = *read_u32_le(archive, end + 12);
  const uint32_t dir_offset = *read_u32_le(archive, end + 16);
  if (!fits(archive.size(), dir_offset, dir_size)) return fail("повреждённое смещение каталога ZIP");

  EntryMap entries;
  if (count == 0) return entries;
  uint64_t declared_total = 0;
  uint64_t real_total = 0;
  size_t pos = dir_offset;
  for (uint16_t i = 0; i < count; ++i) {
    auto sig = read_u32_le(archive, pos);
    if (!fits(archive.size(), pos, 46) || !sig || *sig != kCentralSignature) {
      return fail("повреждена запись Central Directory ZIP");
    }
    const uint16_t method = *read_u16_le(archive, pos + 10);
    const uint32_t crc = *read_u32_le(archive, pos + 16);
    const uint32_t compressed = *read_u32_le(archive, pos + 20);
    const uint32_t uncompressed = *read_u32_le(archive, pos + 24);
    const uint16_t name_len = *read_u16_le(archive, pos + 28);
    const uint16_t extra_len = *read_u16_le(archive, pos + 30);
    const uint16_t comment_len = *read_u16_le(archive, pos + 32);
    const uint32_t local_offset = *read_u32_le(archive, pos + 42);
    if (!fits(archive.size(), pos + 46, name_len)) return fail("обрезано имя файла в ZIP");
    const std::string name = utf8::decode_lossy(archive.substr(pos + 46, name_len));
    // Advanced before the checks below, so a skipped directory entry still moves on to the next
    // record. A 5-byte name without extra field or comment moves it by 51.
    pos += 46 + static_cast<size_t>(name_len) + extra_len + comment_len;

    if (name.ends_with('/')) continue;
    // One such name refuses the whole archive, and the test looks for two dots anywhere, so a..b
    // is refused too.
    if (name.find("..") != std::string::npos || name.starts_with('/') || name.starts_with('\\')) {
      return fail("небезопасное имя записи в ZIP: " + name);
    }
    if (uncompressed > kZipEntryLimit) return fail("запись '" + name + "' превышает лимит 64 МБ");
    // Declared sizes are added up before unpacking, to refuse early; real_total counts the bytes
    // actually produced, which can differ for stored entries.
    declared_total = saturating_add(declared_total, uncompressed);
    if (declared_total > kZipTotalLimit) return fail("суммарный размер распакованного архива превышает 128 МБ");

    auto local_sig = read_u32_le(archive, local_offset);
    if (!fits(archive.size(), local_offset, 30) || !local_sig || *local_sig != kLocalSignature) {
      return fail("повреждён локальный заголовок ZIP для " + name);
    }
    // The name and extra lengths are read again from the local header because its extra field may
    // differ from the directory's. With offset 0, an 11-byte name and no extra field, the data
    // starts at 41.
    const size_t data_start =
        static_cast<size_t>(local_offset) + 30 + *read_u16_le(archive, local_offset + 26) + *read_u16_le(archive, local_offset + 28);
    if (!fits(archive.size(), data_start, compressed)) return fail("обрезаны данные ZIP для " + name);

    TOLVA_TRY_ASSIGN(auto bytes, entry_bytes(archive.substr(data_start, compressed), method, uncompressed, name));
    real_total = saturating_add(real_total, bytes.size());
    if (real_total > kZipTotalLimit) return fail("суммарный размер распакованного архива превышает 128 МБ");
    if (crc != 0 && crc32_of(bytes) != crc) return fail("не совпала контрольная сумма CRC32 для " + name);
    // When a name occurs twice, the later directory record wins.
    entries.insert_or_assign(name, std::move(bytes));
  }
  return entries;
}

Result<std::string> zip_write_entries(const EntryMap& entries) {
  if (entries.size() > 0xffff) return fail("слишком много записей для ZIP без ZIP64: " + std::to_string(entries.size()));
  constexpr uint64_t kMax32 = 0xffffffffull;
  std::string out;
  out.reserve(16384);
  std::vector<CdRecord> records;
  records.reserve(entries.size());
  for (const auto& [name, data] : entries) {
    if (data.size() > kMax32 || name.size() > 0xffff) return fail("запись " + name + " слишком велика для ZIP без ZIP64");
    const uint32_t crc = crc32_of(data);
    auto packed = deflate_raw(data);
    if (!packed) {
      return fail((packed.error().at_finish ? "финализация " : "сжатие ") + name + ": " + packed.error().message);
    }
    // Tested before the casts below, which would cut larger values to 32 bits. At this point
    // out.size() is also the offset of the local header about to be written.
    if (out.size() > kMax32 || packed->size() > kMax32) return fail("архив слишком велик для ZIP без ZIP64");
    CdRecord rec{name, crc, static_cast<uint32_t>(packed->size()), static_cast<uint32_t>(data.size()),
                 static_cast<uint32_t>(out.size())};
    put_u32(out, kLocalSignature);
    put_u16(out, 20);
    put_shared_header_fields(out, rec);
    // The empty extra field closes the 30-byte local header; name and data follow directly.
    put_u16(out, 0);
    out += name;
    out += *packed;
    records.push_back(std::move(rec));
  }
  if (out.size() > kMax32) return fail("архив слишком велик для ZIP без ZIP64");
  const size_t dir_start = out.size();
  for (const auto& rec : records) {
    put_u32(out, kCentralSignature);
    put_u16(out, 20);
    put_u16(out, 20);
    put_shared_header_fields(out, rec);
    // Extra length, comment length, disk number and both attribute fields are zero; with the local
    // offset they complete the 46 bytes that the reader expects before the name.
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, 0);
    put_u32(out, rec.local_offset);
    out += rec.name;
  }
  if (out.size() > kMax32) return fail("архив слишком велик для ZIP без ZIP64");
  const size_t dir_size = out.size() - dir_start;
  put_u32(out, kEndSignature);
  put_u16(out, 0);
  put_u16(out, 0);
  // Entries on this disk and in total; the two are equal because the archive is one file.
  put_u16(out, static_cast<uint16_t>(records.size()));
  put_u16(out, static_cast<uint16_t>(records.size()));
  put_u32(out, static_cast<uint32_t>(dir_size));
  put_u32(out, static_cast<uint32_t>(dir_start));
  // No comment follows, so the end record is the last 22 bytes and find_end_record meets it at its
  // first probe.
  put_u16(out, 0);
  return out;
}

}  // namespace tolva::office
