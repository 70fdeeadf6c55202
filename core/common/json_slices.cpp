// The brace scanner behind every reader of tags in model answers.
#include "common/json_slices.h"

namespace tolva {

std::vector<JsonSlice> collect_balanced_json_slices(std::string_view text) {
  std::vector<size_t> open;
  std::vector<JsonSlice> slices;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"' && !open.empty()) {
      in_string = true;
    } else if (c == '{') {
      open.push_back(i);
    } else if (c == '}' && !open.empty()) {
      const size_t start = open.back();
      open.pop_back();
      // Slices closed earlier and opened after this one lie inside it.
      while (!slices.empty() && slices.back().start > start) slices.pop_back();
      slices.push_back(JsonSlice{start, i + 1});
    }
  }
  return slices;
}

}  // namespace tolva
