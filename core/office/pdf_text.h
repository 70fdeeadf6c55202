// Plain text of PDF files. `pdftotext` is used when it is installed; otherwise, or when it
// prints nothing, a tolerant built-in scanner reads the text-showing operators of the file's
// content streams (no object structure, fonts or character maps). Thread-safe; `read_pdf_file`
// blocks while the converter runs (at most kConverterTimeLimit).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "office/file_read.h"

namespace tolva::office {

inline constexpr size_t kPdfStreamInflateCap = 8 * 1024 * 1024;
// Inflated bytes of all streams of one file together; compressed streams beyond it are skipped,
// so a file of many small compressed bombs cannot keep the scanner busy for minutes.
inline constexpr size_t kPdfTotalInflateBudget = 256 * 1024 * 1024;
inline constexpr size_t kUnlimitedText = static_cast<size_t>(-1);

// `text_cap` bounds the text kept, in bytes: extraction stops once it is passed. The file is
// opened once (open_office_file) and both pdftotext and the scanner read that descriptor.
Result<std::string> read_pdf_file(const std::filesystem::path& path, size_t text_cap = kUnlimitedText);
Result<std::string> read_pdf_document(const OfficeFile& file, size_t text_cap = kUnlimitedText);

Result<std::string> extract_pdf_text_bytes(std::string_view bytes, size_t text_cap = kUnlimitedText);

void parse_pdf_content_stream(std::string_view stream, std::string& out);

std::string decode_pdf_literal_str(std::string_view bytes);

}  // namespace tolva::office
