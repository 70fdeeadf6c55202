// Office readers under load, in one run: a workbook whose sheet part is about 60 MiB (time and
// peak memory of the read), the refusal of one whose sheet is over the 64 MiB entry limit, and
// the built-in PDF extractor against pdftotext on the same file, reported as ratios; the Word
// preview and find edit of a part whose paragraphs never close, and a find edit that rewrites
// every paragraph of a long document.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/find_binary.h"
#include "office/converter.h"
#include "office/document_preview.h"
#include "office/docx_patch.h"
#include "office/pdf_text.h"
#include "office/table_readers.h"
#include "office/zip.h"
#include "peak_memory.h"
#include "support/pdf_maker.h"

namespace {

using namespace tolva::office;
namespace fs = std::filesystem;

std::string sheet_xml(size_t target_bytes) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
  xml.reserve(target_bytes + 4096);
  for (size_t row = 1; xml.size() < target_bytes; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(row % 3) + "</v></c><c r=\"B" + r +
           "\"><v>" + std::to_string(row * 7 % 100000) + ".25</v></c><c r=\"C" + r +
           "\" t=\"inlineStr\"><is><t>Оплата по счёту " + r + "</t></is></c></row>";
  }
  return xml + "</sheetData></worksheet>";
}

std::string workbook_with_sheet(size_t sheet_bytes) {
  EntryMap parts = {
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Выписка\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", "<sst><si><t>Приход</t></si><si><t>Расход</t></si><si><t>Перевод</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", sheet_xml(sheet_bytes)}};
  return *zip_write_entries(parts);
}

// One read of the workbook under the timer, with the peak memory it added measured outside it.
struct MeasuredRead {
  tolva::Result<std::vector<SheetData>> sheets;
  double peak_bytes;
};

MeasuredRead measured_read(benchmark::State& state, const std::string& archive) {
  state.PauseTiming();
  reset_peak_memory();
  const double before = peak_memory_bytes();
  state.ResumeTiming();
  auto sheets = read_xlsx_bytes(archive);
  benchmark::DoNotOptimize(sheets);
  state.PauseTiming();
  const double peak = peak_memory_bytes() - before;
  state.ResumeTiming();
  return {std::move(sheets), peak};
}

void BM_ReadLargeWorkbook(benchmark::State& state) {
  const size_t sheet_bytes = 60u << 20;
  const std::string archive = workbook_with_sheet(sheet_bytes);
  double peak = 0;
  size_t rows = 0;
  for (auto _ : state) {
    auto read = measured_read(state, archive);
    if (!read.sheets) {
      state.SkipWithError(read.sheets.error().c_str());
      return;
    }
    rows = read.sheets->front().rows.size();
    peak = std::max(peak, read.peak_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sheet_bytes));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["archive_MiB"] = archive.size() / 1048576.0;
  state.counters["peak_MiB"] = peak / 1048576.0;
  state.counters["peak_per_sheet_byte"] = peak / static_cast<double>(sheet_bytes);
}
BENCHMARK(BM_ReadLargeWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RefuseOversizedWorkbook(benchmark::State& state) {
  const std::string archive = workbook_with_sheet(66u << 20);
  double peak = 0;
  for (auto _ : state) {
    auto read = measured_read(state, archive);
    if (read.sheets) {
      state.SkipWithError("an oversized sheet was read");
      return;
    }
    peak = std::max(peak, read.peak_bytes);
  }
  state.counters["peak_MiB"] = peak / 1048576.0;
}
BENCHMARK(BM_RefuseOversizedWorkbook)->Unit(benchmark::kMicrosecond);

// The preview answer of a sheet with one formula per row (a column of totals down a long
// table): the formulas map grows with the sheet, so its JSON must stay linear in the rows.
void BM_PreviewJsonOfFormulaColumn(benchmark::State& state) {
  DocumentPreview preview;
  preview.path = "/tmp/book.xlsx";
  preview.format = "xlsx";
  preview.editable = true;
  XlsxSheetPreview& sheet = preview.sheets.emplace_back();
  sheet.name = "Данные";
  for (int64_t row = 1; row <= state.range(0); ++row) {
    const std::string n = std::to_string(row);
    sheet.rows.push_back({n, "=A" + n + "*2"});
    sheet.formulas["B" + n] = "=A" + n + "*2";
  }
  for (auto _ : state) {
    auto json = to_json(preview);
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreviewJsonOfFormulaColumn)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();

// A Word package whose body opens `unclosed` paragraphs that never close (a few hundred bytes
// once packed) before three ordinary ones; the preview and a find edit must stay linear in it.
std::string docx_with_unclosed_paragraphs(int64_t unclosed) {
  std::string body = "<w:document><w:body>";
  for (int64_t i = 0; i < unclosed; ++i) body += "<w:p>";
  for (const char* text : {"один", "два", "три"}) body += std::string("<w:p><w:r><w:t>") + text + "</w:t></w:r></w:p>";
  body += "</w:body></w:document>";
  auto package = zip_write_entries({{"word/document.xml", body}});
  return package ? *package : std::string();
}

void BM_PreviewDocxUnclosedParagraphs(benchmark::State& state) {
  const std::string package = docx_with_unclosed_paragraphs(state.range(0));
  for (auto _ : state) {
    auto blocks = preview_docx_bytes(package);
    if (!blocks || blocks->size() != 3) state.SkipWithError("the three closed paragraphs were not shown");
    benchmark::DoNotOptimize(blocks);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreviewDocxUnclosedParagraphs)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_FindEditDocxUnclosedParagraphs(benchmark::State& state) {
  const std::string package = docx_with_unclosed_paragraphs(state.range(0));
  DocxEdit edit;
  edit.find = "два";
  edit.replace = "2";
  for (auto _ : state) {
    auto patched = patch_docx_bytes(package, {edit});
    if (!patched || patched->applied != 1) state.SkipWithError("the find edit was not applied");
    benchmark::DoNotOptimize(patched);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindEditDocxUnclosedParagraphs)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->Complexity();

// A find edit that matches every one of `paragraphs` ordinary paragraphs (a company renamed
// throughout a long contract): rewriting them must stay linear in the document.
void BM_FindEditDocxMatchingEveryParagraph(benchmark::State& state) {
  std::string body = "<w:document><w:body>";
  for (int64_t i = 0; i < state.range(0); ++i) {
    body += "<w:p><w:r><w:t>Поставщик ООО «Ромашка» обязуется, пункт " + std::to_string(i) + "</w:t></w:r></w:p>";
  }
  auto package = zip_write_entries({{"word/document.xml", body + "<w:sectPr/></w:body></w:document>"}});
  DocxEdit edit;
  edit.find = "ООО «Ромашка»";
  edit.replace = "АО «Ромашка»";
  for (auto _ : state) {
    auto patched = patch_docx_bytes(package ? *package : std::string(), {edit});
    if (!patched || patched->applied != static_cast<uint64_t>(state.range(0))) {
      state.SkipWithError("not every paragraph was rewritten");
    }
    benchmark::DoNotOptimize(patched);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindEditDocxMatchingEveryParagraph)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();

// An index edit of a paragraph whose content opens `unclosed` run properties before its one
// closed set: finding the formatting the rewritten paragraph keeps must stay linear.
void BM_IndexEditParagraphWithUnclosedRunProperties(benchmark::State& state) {
  std::string paragraph = "<w:p>";
  for (int64_t i = 0; i < state.range(0); ++i) paragraph += "<w:rPr>";
  paragraph += "<w:r><w:rPr><w:b/></w:rPr><w:t>текст</w:t></w:r></w:p>";
  auto package = zip_write_entries({{"word/document.xml", "<w:document><w:body>" + paragraph + "</w:body></w:document>"}});
  DocxEdit edit;
  edit.paragraph_index = 0;
  edit.replace = "новый";
  if (!package) {
    state.SkipWithError("the package was not written");
    return;
  }
  for (auto _ : state) {
    auto patched = patch_docx_bytes(*package, {edit});
    if (!patched || patched->applied != 1) state.SkipWithError("the index edit was not applied");
    benchmark::DoNotOptimize(patched);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IndexEditParagraphWithUnclosedRunProperties)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Complexity();

// A standard-font PDF of `pages` pages, 45 lines each, its streams deflated.
std::string text_pdf(int pages) {
  std::vector<std::string> streams;
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 10 Tf 50 780 Td 14 TL";
    for (int line = 0; line < 45; ++line) {
      content += " (Page " + std::to_string(p + 1) + " line " + std::to_string(line + 1) +
                 ": quarterly totals 1234.56 and 789.00 reconciled) Tj T*";
    }
    content += " ET";
    streams.push_back(std::move(content));
  }
  return tolva::testing::build_pdf(streams, true);
}

// Times the built-in extractor; pdftotext on the same file is timed alongside and the ratio of
// the two is reported.
void BM_PdfBuiltinAgainstPdftotext(benchmark::State& state) {
  const std::string pdf = text_pdf(static_cast<int>(state.range(0)));
  const fs::path file = fs::temp_directory_path() / ("tolva-office-bench-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(file, std::ios::binary) << pdf;
  auto pdftotext = tolva::find_binary("pdftotext");
  double builtin_seconds = 0, external_seconds = 0;
  size_t builtin_chars = 0, external_chars = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto text = extract_pdf_text_bytes(pdf);
    benchmark::DoNotOptimize(text);
    builtin_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    builtin_chars = text ? text->size() : 0;
    state.PauseTiming();
    if (pdftotext) {
      start = std::chrono::steady_clock::now();
      auto run = run_converter(*pdftotext, {"-layout", file.string(), "-"}, kConverterTimeLimit, SIZE_MAX);
      external_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      external_chars = run ? run->stdout_bytes.size() : 0;
    }
    state.ResumeTiming();
  }
  fs::remove(file);
  const double n = static_cast<double>(state.iterations());
  state.counters["builtin_ms"] = builtin_seconds / n * 1000;
  state.counters["builtin_bytes"] = static_cast<double>(builtin_chars);
  if (pdftotext) {
    state.counters["pdftotext_ms"] = external_seconds / n * 1000;
    state.counters["pdftotext_bytes"] = static_cast<double>(external_chars);
    state.counters["builtin_vs_pdftotext_time"] = builtin_seconds / external_seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pdf.size()));
}
BENCHMARK(BM_PdfBuiltinAgainstPdftotext)->Arg(10)->Arg(200)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
