// The ZIP reader on arbitrary archives: central directory, local headers, stored and deflated
// entries, and the size limits. Then the entries as a workbook and as a Word document, the two
// readers that take ZIP input from outside.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "office/document_reader.h"
#include "office/table_readers.h"
#include "office/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tolva::office::zip_read_entries(bytes);
  (void)tolva::office::read_xlsx_bytes(bytes, tolva::office::TableLimits{.text_budget = 1 << 20});
  (void)tolva::office::read_docx_bytes(bytes);
  return 0;
}
