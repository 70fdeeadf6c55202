// The markdown graph reader on arbitrary documents: front matter, headings, typed relations,
// wiki links and categorised observations with tags.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vemora/mdgraph/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tolva::vemora::md::parse_markdown(text);
  (void)tolva::vemora::md::heading_of(text.substr(0, text.find('\n')));
  return 0;
}
