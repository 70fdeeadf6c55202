// Office files made by other programs (LibreOffice headless, python-docx, openpyxl), built once
// per test program into a temporary folder that lives until the program ends, plus helpers to
// run those programs from a test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/office_readers.h"

namespace tolva::office::testing {

namespace fs = std::filesystem;

struct OfficeFixtures {
  fs::path dir;
  fs::path lo_docx;     // LibreOffice Writer, from HTML: two paragraphs and a 2x2 table
  fs::path lo_doc;      // the same as Word 97
  fs::path lo_rtf;      // the same as RTF (characters as \u escapes)
  fs::path lo_pdf;      // the LibreOffice .docx printed to PDF
  fs::path lo_xlsx;     // LibreOffice Calc, from a UTF-8 CSV with Russian amounts
  fs::path py_docx;     // python-docx: heading, paragraphs, a table, a line break
  fs::path py_xlsx;     // openpyxl: two sheets, numbers, a boolean, a formula, a gap row
  fs::path py_merged_docx;  // python-docx: a 3-column table with cells merged across and down
  fs::path cp1251_rtf;  // hand-written RTF with Windows-1251 bytes
};

// Made on first use; the programs run in parallel, each with its own LibreOffice profile.
const OfficeFixtures& office_fixtures();

// Running python-docx, openpyxl and other programs from a test.
using tolva::testing::python_docx_dump;
using tolva::testing::python_xlsx_dump;
using tolva::testing::run_program;

// Converts every input with LibreOffice in parallel: inputs[i] to `formats[i]` into `out_dir`.
void libreoffice_convert(const std::vector<fs::path>& inputs, const std::vector<std::string>& formats,
                         const fs::path& out_dir, const std::vector<std::string>& infilters = {});

// Texts the fixtures hold.
inline constexpr const char* kParagraphRu = "Привет, мир! Отчёт за квартал.";
inline constexpr const char* kParagraphEn = "Second paragraph with English text.";

}  // namespace tolva::office::testing
