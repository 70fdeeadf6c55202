// The XML tokenizer, the attribute extractor and the unescape on arbitrary text, and the sheet and
// shared-string walks built on them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "office/table_readers.h"
#include "office/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolva::office::XmlScanner scanner(text);
  tolva::office::XmlToken token;
  while (scanner.next(token)) {
    if (token.kind == tolva::office::XmlToken::Kind::Open) {
      (void)tolva::office::extract_attr(token.attrs, "r");
      (void)tolva::office::extract_attr(token.attrs, "t");
    } else if (token.kind == tolva::office::XmlToken::Kind::Text) {
      (void)tolva::office::xml_escape(tolva::office::xml_unescape(token.text));
    }
  }
  (void)tolva::office::parse_xlsx_shared_strings(text);
  return 0;
}
