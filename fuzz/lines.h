// The fuzz targets' split of an input into lines: each line without its line feed, the text after
// the last line feed counting as a line too. Header-only; no state.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolva::fuzz {

template <class OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    on_line(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace tolva::fuzz
