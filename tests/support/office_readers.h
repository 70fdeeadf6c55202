// Other programs that open the office files we write: python-docx and openpyxl (under
// /usr/bin/python3), each run once with a time limit, reporting what they read as JSON text.
// They throw with a readable message when the program fails, so a test shows what went wrong.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolva::testing {

// Runs a program (no shell) with a time limit; returns its standard output.
std::string run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// What python-docx reads from a Word file, as JSON: {"paragraphs": [[style name, text], …],
// "tables": [[[cell text, …], …], …]} (body paragraphs only, tables apart).
std::string python_docx_dump(const std::filesystem::path& docx);

// What openpyxl reads from a workbook, as JSON: [{"title", "rows": [[value, …], …], "cached":
// [[value, …], …]}, …], every sheet in order; "rows" as stored (formulas as "=…"), "cached" the
// stored formula results; numbers stay JSON numbers, empty cells are null.
std::string python_xlsx_dump(const std::filesystem::path& xlsx);

}  // namespace tolva::testing
