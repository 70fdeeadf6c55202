// The date parser of questions on arbitrary text, with and without an as-of day (the first eight
// bytes pick one, so far-off days are reached too), and its word readers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "vemora/recall/date_windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<int64_t> as_of;
  if (size >= 8 && (data[0] & 1)) {
    int64_t key = 0;
    std::memcpy(&key, data, sizeof key);
    as_of = key;
    data += 8;
    size -= 8;
  } else if (size >= 1) {
    as_of = 20240315;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tolva::vemora::recall::parse_query_date_windows(text, as_of);
  (void)tolva::vemora::recall::parse_query_date_windows(text, std::nullopt);
  (void)tolva::vemora::recall::month_num_word(text);
  (void)tolva::vemora::recall::small_count_word(text);
  (void)tolva::vemora::recall::weekday_word(text);
  return 0;
}
