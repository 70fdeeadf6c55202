// DEFLATE over zlib, in the three forms the office code needs: raw inflate with an output cap
// (ZIP entries), raw deflate at level 6 (ZIP writing) and zlib-wrapped inflate with an output cap
// (PDF streams). Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::office {

struct Inflated {
  std::string bytes;
  bool capped = false;  // the stream held more than the cap; `bytes` holds the first `cap` bytes
};

// Inflates a raw DEFLATE stream (no header). Output stops at `cap` bytes; `initial_capacity`
// is what is reserved up front (callers keep it small so a false size costs nothing).
Result<Inflated> inflate_raw(std::string_view data, size_t cap, size_t initial_capacity);

// Inflates a zlib-wrapped stream (RFC 1950); output stops at `cap` bytes.
Result<Inflated> inflate_zlib(std::string_view data, size_t cap);

// Compresses with raw DEFLATE at level 6. The error text tells which step failed.
struct DeflateError {
  bool at_finish = false;
  std::string message;
};
std::expected<std::string, DeflateError> deflate_raw(std::string_view data);

}  // namespace tolva::office
