// The CSV/TSV reader on arbitrary text (UTF-8 or Windows-1251, quotes over lines, the separator
// vote, the table limits), its Markdown rendering under a cap, and the amount reader on each cell.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "office/markdown_table.h"
#include "office/table_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto table = tolva::office::read_delimited_bytes(bytes, tolva::office::TableLimits{.text_budget = 1 << 20});
  if (!table) return 0;
  (void)tolva::office::format_markdown_table(*table, 1 << 20);
  for (const auto& row : *table) {
    for (const auto& cell : row) (void)tolva::office::parse_ru_number(cell);
    (void)tolva::office::detect_col_index(row, {"сумма", "amount"}, 1);
  }
  return 0;
}
