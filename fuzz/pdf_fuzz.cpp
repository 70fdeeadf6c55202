// The built-in PDF text scanner on arbitrary files: streams, inflating, text operators and
// literal strings, with and without a cap on the text kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "office/pdf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tolva::office::extract_pdf_text_bytes(bytes, 4096);
  (void)tolva::office::extract_pdf_text_bytes(bytes);
  std::string out;
  tolva::office::parse_pdf_content_stream(bytes, out);
  (void)tolva::office::decode_pdf_literal_str(bytes);
  return 0;
}
