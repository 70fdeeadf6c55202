// The byte stream that the vector side's hashes (index generations, query cache keys) are taken
// over: texts end with 0xFF, integers are 8 bytes little-endian, fed to SipHash-1-3 with zero
// keys. One value per hash; not shared between threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/crypto.h"

namespace tolva::vemora::vec {

class HashItems {
 public:
  HashItems& text(std::string_view t) {
    hash_.update(t);
    hash_.update("\xFF");
    return *this;
  }
  HashItems& integer(uint64_t v) {
    char bytes[8];
    std::memcpy(bytes, &v, 8);
    hash_.update(std::string_view(bytes, 8));
    return *this;
  }
  HashItems& raw(std::string_view bytes) {
    hash_.update(bytes);
    return *this;
  }
  uint64_t finish() const { return hash_.finish(); }

 private:
  SipHash13 hash_;
};

}  // namespace tolva::vemora::vec
