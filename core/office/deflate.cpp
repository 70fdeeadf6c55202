// zlib glue. Inflation works in bounded output chunks so that a stream can be cut at its cap
// without ever holding more than the cap in memory.
#include "office/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tolva::office {
namespace {

std::string zlib_error(int rc, const z_stream& zs) {
  if (zs.msg != nullptr) return zs.msg;
  return zError(rc);
}

// Hands zlib the next slice of the input once it has used up the last one: avail_in is 32 bits,
// so inputs above 4 GiB go in slices. `fed` counts the bytes handed over so far.
void feed_next_slice(z_stream& zs, std::string_view data, size_t& fed) {
  if (zs.avail_in != 0 || fed >= data.size()) return;
  size_t slice = std::min<size_t>(data.size() - fed, UINT_MAX);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
  zs.avail_in = static_cast<uInt>(slice);
  fed += slice;
}

Result<Inflated> run_inflate(std::string_view data, size_t cap, size_t initial_capacity, int window_bits) {
  z_stream zs{};
  int rc = inflateInit2(&zs, window_bits);
  if (rc != Z_OK) return fail(zlib_error(rc, zs));
  Inflated out;
  out.bytes.reserve(std::min(initial_capacity, cap));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  size_t fed = 0;
  char chunk[65536];
  for (;;) {
    feed_next_slice(zs, data, fed);
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof chunk - zs.avail_out;
    size_t room = cap - out.bytes.size();
    if (produced > room) {
      out.bytes.append(chunk, room);
      out.capped = true;
      inflateEnd(&zs);
      return out;
    }
    out.bytes.append(chunk, produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= data.size()) {
      inflateEnd(&zs);
      return fail("unexpected end of compressed data");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string message = zlib_error(rc, zs);
      inflateEnd(&zs);
      return fail(message);
    }
    if (produced == 0 && zs.avail_in == 0 && fed >= data.size()) {
      inflateEnd(&zs);
      return fail("unexpected end of compressed data");
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

Result<Inflated> inflate_raw(std::string_view data, size_t cap, size_t initial_capacity) {
  return run_inflate(data, cap, initial_capacity, -MAX_WBITS);
}

Result<Inflated> inflate_zlib(std::string_view data, size_t cap) {
  return run_inflate(data, cap, std::min<size_t>(data.size() * 4, 1 << 20), MAX_WBITS);
}

std::expected<std::string, DeflateError> deflate_raw(std::string_view data) {
  z_stream zs{};
  int rc = deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return std::unexpected(DeflateError{false, zlib_error(rc, zs)});
  std::string out;
  out.reserve(deflateBound(&zs, static_cast<uLong>(std::min<size_t>(data.size(), ULONG_MAX))) + 16);
  size_t fed = 0;
  char chunk[65536];
  for (;;) {
    feed_next_slice(zs, data, fed);
    const bool last = fed >= data.size();
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      DeflateError err{last, zlib_error(rc, zs)};
      deflateEnd(&zs);
      return std::unexpected(err);
    }
  }
  deflateEnd(&zs);
  return out;
}

}  // namespace tolva::office
