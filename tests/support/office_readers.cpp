/*
 * Reads office documents back with independent Python libraries, so tests can compare what those
 * see with what was written. Each dump passes a short inline program and the file's path to
 * run_program, and returns the JSON text it prints. Failures are thrown, which ends the calling
 * test unless it catches them.
 */
#include "support/office_readers.h"

#include <chrono>
#include <stdexcept>

#include "common/process.h"

namespace tolva::testing {

namespace {
constexpr auto kProgramLimit = std::chrono::seconds(120);
}  // namespace

// Returns standard output alone. A program that cannot start and one that exits badly give
// different messages, the second with its error output.
std::string run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  proc::Command command(program, args);
  command.stdin_mode = proc::Stdio::Null;
  command.total_timeout = kProgramLimit;
  auto out = proc::run(command);
  if (!out) throw std::runtime_error("cannot start " + program.string() + ": " + out.error());
  if (!out->status.success()) {
    throw std::runtime_error(program.string() + " failed (" + out->status.describe() + "): " + out->stderr_text);
  }
  return out->stdout_text;
}

std::string python_docx_dump(const std::filesystem::path& docx) {
  // With -c, sys.argv[0] is "-c" itself, so the document's path is sys.argv[1].
  return run_program("/usr/bin/python3", {"-c",
                                          "import sys, json, docx\n"
                                          "d = docx.Document(sys.argv[1])\n"
                                          "print(json.dumps({'paragraphs': [[p.style.name, p.text] for p in d.paragraphs],\n"
                                          "  'tables': [[[c.text for c in r.cells] for r in t.rows] for t in d.tables]},\n"
                                          "  ensure_ascii=False))\n",
                                          docx.string()});
}

std::string python_xlsx_dump(const std::filesystem::path& xlsx) {
  // The workbook is loaded twice because openpyxl gives either formulas or stored values. A cell
  // with =1+1 shows "=1+1" under rows and, under cached, 2 if a result was saved or null if not.
  // Values JSON lacks, such as dates, are written as strings.
  return run_program("/usr/bin/python3", {"-c",
                                          "import sys, json, openpyxl\n"
                                          "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                          "cached = openpyxl.load_workbook(sys.argv[1], data_only=True)\n"
                                          "print(json.dumps([{'title': ws.title,\n"
                                          "  'rows': [list(r) for r in ws.iter_rows(values_only=True)],\n"
                                          "  'cached': [list(r) for r in cached[ws.title].iter_rows(values_only=True)]}\n"
                                          "  for ws in wb.worksheets], ensure_ascii=False, default=str))\n",
                                          xlsx.string()});
}

}  // namespace tolva::testing
