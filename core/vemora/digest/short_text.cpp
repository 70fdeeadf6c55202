// Collapsing and cutting a quoted text.
#include "vemora/digest/short_text.h"

#include "common/unicode.h"

namespace tolva::vemora::digest {

// Collapses the text in one pass while counting characters, then cuts it only if the count exceeds
// the limit.
std::string short_text(std::string_view text, size_t max) {
  std::string joined;
  size_t chars = 0;
  bool gap = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t cp = utf8::next(text, pos);
    if (uni::is_space(cp)) {
      // Leading white space sets no gap, and a trailing gap is never written out.
      gap = !joined.empty();
      continue;
    }
    if (gap) {
      joined += ' ';
      ++chars;
      gap = false;
    }
    joined.append(text.substr(start, pos - start));
    ++chars;
  }
  if (chars <= max) return joined;
  std::string cut(utf8::prefix(joined, max));
  cut += "…";
  return cut;
}

}  // namespace tolva::vemora::digest
