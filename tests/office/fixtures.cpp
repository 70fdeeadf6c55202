/*
 * Builds sample office documents with LibreOffice and Python scripts and hands tests their paths.
 * The first office_fixtures() call in a process runs make_fixtures(), which takes a file lock and
 * looks for a finished folder. If there is none, make_fixtures_in() builds one under a .partial
 * name, and it is renamed into place once its marker is written. The paths then go into
 * g_fixtures, which later calls return as it stands. Tests can also call libreoffice_convert()
 * directly for conversions of their own.
 */
#include "fixtures.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/crypto.h"
#include "common/files.h"
#include "common/process.h"
#include "support/temp_workspace.h"

namespace tolva::office::testing {
namespace {

// Applies to each soffice process by itself, not to a whole batch.
constexpr auto kToolLimit = std::chrono::seconds(120);

// Binary mode keeps the UTF-8 bytes and the \n line ends exactly as given; an existing file is
// replaced.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The two paragraphs repeat kParagraphRu and kParagraphEn from the header, so a change here must
// be made there too.
const char* kHtml =
    "<html><head><meta charset=\"utf-8\"></head><body>\n"
    "<p>Привет, мир! Отчёт за квартал.</p>\n"
    "<p>Second paragraph with English text.</p>\n"
    "<table border=\"1\"><tr><td>Дата</td><td>Сумма</td></tr>"
    "<tr><td>01.02.2024</td><td>1 234,56</td></tr></table>\n"
    "</body></html>\n";

// The amount is quoted because its decimal comma would otherwise split it into two fields.
const char* kCsv =
    "Дата,Сумма,Назначение\n"
    "01.02.2024,\"1 234,56\",Оплата\n"
    "02.02.2024,-500,Возврат\n";

// Holds cases a reader can trip over: a line break inside a paragraph, a paragraph of blanks only,
// and a cell with two paragraphs.
const char* kPythonDocx = R"PY(
import sys, docx
d = docx.Document()
d.add_heading('Заголовок отчёта', level=1)
d.add_paragraph('Первый абзац с текстом.')
p = d.add_paragraph('Строка один')
p.add_run().add_break()
p.add_run('строка два')
d.add_paragraph('   ')
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = 'Ключ'
t.cell(0, 1).text = 'Значение'
t.cell(1, 0).text = 'a'
c = t.cell(1, 1)
c.text = 'первый'
c.add_paragraph('второй')
d.add_paragraph('После таблицы.')
d.save(sys.argv[1])
)PY";

// Rows 3 and 4 hold no values: the first is appended as Nones, the second is skipped by writing to
// A5. openpyxl stores the formula text without a computed result.
const char* kPythonXlsx = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Выписка'
ws.append(['Дата', 'Сумма', 'Назначение'])
ws.append(['01.02.2024', 1234.56, 'Оплата услуг'])
ws.append([None, None, None])
ws['A5'] = 'Итого'
ws['B5'] = '=SUM(B2:B3)'
ws['D5'] = True
ws2 = wb.create_sheet('Second')
ws2['C1'] = 'only C'
ws2['A2'] = 42
wb.save(sys.argv[1])
)PY";

// A statement table whose cells are merged across columns and down rows, as Word users make them.
const char* kPythonMergedDocx = R"PY(
import sys, docx
d = docx.Document()
t = d.add_table(rows=4, cols=3)
for i, h in enumerate(['Дата', 'Описание', 'Сумма']):
    t.cell(0, i).text = h
t.cell(1, 0).merge(t.cell(1, 1)).text = '01.02 Оплата'
t.cell(1, 2).text = '100'
t.cell(2, 0).text = '02.02'
t.cell(2, 1).merge(t.cell(3, 1)).text = 'Возврат'
t.cell(2, 2).text = '50'
t.cell(3, 0).text = '03.02'
t.cell(3, 2).text = '25'
d.save(sys.argv[1])
)PY";

OfficeFixtures g_fixtures;

void make_fixtures_in(const fs::path& dir) {
  const fs::path src = dir / "src";
  fs::create_directories(src);
  write_text(src / "doc.html", kHtml);
  write_text(src / "bank.csv", kCsv);
  write_text(src / "py_docx.py", kPythonDocx);
  write_text(src / "py_xlsx.py", kPythonXlsx);
  write_text(src / "py_merged_docx.py", kPythonMergedDocx);

  // The lists run in parallel: entry 3 pairs bank.csv with xlsx and its import filter. soffice
  // names each output after its input's stem, giving doc.docx, doc.doc, doc.rtf and bank.xlsx.
  libreoffice_convert({src / "doc.html", src / "doc.html", src / "doc.html", src / "bank.csv"},
                      {"docx:MS Word 2007 XML", "doc:MS Word 97", "rtf:Rich Text Format", "xlsx"}, dir,
                      {"", "", "", "CSV:44,34,76,1"});
  fs::create_directories(dir / "pdf");
  // Needs a second call, because its input doc.docx exists only once the first call has waited for
  // its processes.
  libreoffice_convert({dir / "doc.docx"}, {"pdf"}, dir / "pdf");
  run_program("/usr/bin/python3", {(src / "py_docx.py").string(), (dir / "python.docx").string()});
  run_program("/usr/bin/python3", {(src / "py_xlsx.py").string(), (dir / "python.xlsx").string()});
  run_program("/usr/bin/python3", {(src / "py_merged_docx.py").string(), (dir / "merged.docx").string()});
  write_text(dir / "cp1251.rtf",
             "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 "
             "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\'ec\\'e8\\'f0!\\par Second line\\par}");
}

}  // namespace

// Starts one soffice per input and then waits for them in turn. formats needs an entry for each
// input, while infilters may be shorter or hold empty strings. Throws if a process cannot start or
// does not succeed.
void libreoffice_convert(const std::vector<fs::path>& inputs, const std::vector<std::string>& formats,
                         const fs::path& out_dir, const std::vector<std::string>& infilters) {
  // Declared before children, so even on a throw the Child objects are destroyed before the folder
  // that holds their profiles.
  tolva::testing::TempWorkspace profiles;
  std::vector<proc::Child> children;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Each run its own profile folder, so parallel runs never meet.
    const fs::path profile = profiles.root() / ("profile" + std::to_string(i));
    std::vector<std::string> args = {"-env:UserInstallation=file://" + profile.string(), "--headless",
                                     "--convert-to", formats[i], "--outdir", out_dir.string()};
    if (i < infilters.size() && !infilters[i].empty()) args.push_back("--infilter=" + infilters[i]);
    args.push_back(inputs[i].string());
    proc::Command command("/usr/bin/soffice", args);
    command.stdin_mode = proc::Stdio::Null;
    command.stdout_mode = proc::Stdio::Null;
    command.stderr_mode = proc::Stdio::Null;
    command.total_timeout = kToolLimit;
    auto child = proc::Child::spawn(command);
    if (!child) throw std::runtime_error("cannot start soffice: " + child.error());
    children.push_back(std::move(*child));
  }
  for (auto& child : children) {
    auto status = child.wait();
    if (!status || !status->success()) throw std::runtime_error("soffice conversion failed");
  }
}

namespace {

// CTest runs every case as a process of its own, so the files are made once into the test's
// working folder (in the build tree) under a lock and reused by the later processes; the folder
// name carries a digest of the sources, so a changed fixture is made afresh.
void make_fixtures() {
  const std::string digest =
      sha256_hex(std::string(kHtml) + kCsv + kPythonDocx + kPythonXlsx + kPythonMergedDocx).substr(0, 16);
  const fs::path dir = fs::current_path() / ("office-fixtures-" + digest);
  auto lock = FileLock::acquire(dir);
  if (!lock) throw std::runtime_error("fixture lock: " + lock.error());
  // Checked under the lock, so a process that waited for another's build finds the marker and
  // skips its own.
  if (!fs::exists(dir / ".complete")) {
    const fs::path partial = dir.string() + ".partial";
    fs::remove_all(partial);
    fs::create_directories(partial);
    make_fixtures_in(partial);
    // Written last: a build that throws leaves no marker, and the next process starts again from
    // an emptied .partial folder.
    write_text(partial / ".complete", "");
    // A rename cannot replace a folder that has entries, so an unfinished one must go first.
    fs::remove_all(dir);
    fs::rename(partial, dir);
  }
  g_fixtures.dir = dir;
  g_fixtures.lo_docx = dir / "doc.docx";
  g_fixtures.lo_doc = dir / "doc.doc";
  g_fixtures.lo_rtf = dir / "doc.rtf";
  g_fixtures.lo_xlsx = dir / "bank.xlsx";
  g_fixtures.lo_pdf = dir / "pdf" / "doc.pdf";
  g_fixtures.py_docx = dir / "python.docx";
  g_fixtures.py_xlsx = dir / "python.xlsx";
  g_fixtures.py_merged_docx = dir / "merged.docx";
  g_fixtures.cp1251_rtf = dir / "cp1251.rtf";
}

}  // namespace

const OfficeFixtures& office_fixtures() {
  static std::once_flag once;
  // If make_fixtures() throws, the flag stays unset and the next call tries again.
  std::call_once(once, make_fixtures);
  return g_fixtures;
}

}  // namespace tolva::office::testing
